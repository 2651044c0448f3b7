// A build manifest's body as a server could sign it: the input is signed
// with a key of this target's own (it signs nothing else), so the reading of the body is what is
// fuzzed. A body that is taken names only files strictly inside the
// install folder, each once, with its bytes inside the archive.

#include "../fuzz_support.h"

#include "launcher/installer.h"
#include "launcher/manifest.h"
#include "runtime/crypto.h"

#include <QSet>

VELMORA_FUZZ_TARGET()
{
    static const QByteArray PRIVATE_PEM = QByteArrayLiteral(
        "-----BEGIN PRIVATE KEY-----\n"
        "MC4CAQAwBQYDK2VwBCIEIMvR5HamtY+0QOANwv6uN3YMmtfKXI59rDQyB6iJEzj3\n"
        "-----END PRIVATE KEY-----\n");
    static const QByteArray PUBLIC_RAW = QByteArray::fromHex(
        "77751ced53c50bec94d133a87e488fba9c5860b4335b6d88f3ca94a9175864e0");
    static const QString DIR = QStringLiteral("/games/stable/1.0.0");
    const QByteArray body = fuzz::bytes(data, size);
    const auto signature = runtime::crypto::ed25519_sign(runtime::build_manifest::signed_message(body), PRIVATE_PEM);
    FUZZ_CHECK(signature.has_value());
    const manifest::Reading reading = manifest::read(runtime::build_manifest::envelope(body, *signature), PUBLIC_RAW,
                                                     {QStringLiteral("stable"), QStringLiteral("1.0.0"), 0, {}});
    if (reading.problem != manifest::Problem::none) {
        FUZZ_CHECK(reading.manifest.entries.isEmpty());
        return 0;
    }
    QSet<QString> paths;
    for (const manifest::Entry& entry : reading.manifest.entries) {
        const QString joined = installer::_join_inside(DIR, entry.path);
        FUZZ_CHECK(joined.startsWith(DIR + QLatin1Char('/')));
        FUZZ_CHECK(!entry.path.endsWith(QLatin1Char('/')));
        FUZZ_CHECK(!paths.contains(entry.path));
        paths.insert(entry.path);
        FUZZ_CHECK(entry.data_offset > entry.header_offset);
        FUZZ_CHECK(entry.data_offset + entry.stored_size <= reading.manifest.size);
        FUZZ_CHECK(entry.sha256.size() == 64);
    }
    return 0;
}
