// Download links and redirect locations from the server: a link, then (after
// a line break) a location. A link taken apart keeps its scheme and a path;
// a redirect in a chain that began on TLS never leads to a link that could be
// fetched without it.

#include "../fuzz_support.h"

#include "launcher/downloader.h"

VELMORA_FUZZ_TARGET()
{
    const QString input = QString::fromUtf8(fuzz::bytes(data, size));
    const qsizetype split = input.indexOf(QLatin1Char('\n'));
    const QString link = split < 0 ? input : input.left(split);
    const QString location = split < 0 ? QString() : input.mid(split + 1);

    const auto parsed = downloader::_parse(link);
    if (parsed) {
        FUZZ_CHECK(parsed->tls == link.startsWith(QLatin1String("https://")));
        FUZZ_CHECK(parsed->path.startsWith(QLatin1Char('/')));
    }
    if (const auto target = downloader::_redirect_target(link, location); target && parsed && parsed->tls) {
        const auto next = downloader::_parse(*target);
        FUZZ_CHECK(!next || next->tls);
    }
    return 0;
}
