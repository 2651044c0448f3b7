// Version texts from the server and from packs: three lines, each a version.
// `newer` must order them strictly (never both ways, never a text over
// itself, and transitively), and the two written forms must undo each other.

#include "../fuzz_support.h"

#include "launcher/package.h"

#include <QStringList>

VELMORA_FUZZ_TARGET()
{
    const QStringList lines = QString::fromUtf8(fuzz::bytes(data, size)).split(QLatin1Char('\n'));
    const QString a = lines.value(0);
    const QString b = lines.value(1);
    const QString c = lines.value(2);

    FUZZ_CHECK(!package::newer(a, a));
    FUZZ_CHECK(!(package::newer(a, b) && package::newer(b, a)));
    if (package::newer(a, b) && package::newer(b, c))
        FUZZ_CHECK(package::newer(a, c));

    const QList<qint64> parts = package::_parts(a);
    FUZZ_CHECK(parts.isEmpty() || parts.size() == 3);
    for (const qint64 part : parts)
        FUZZ_CHECK(part >= 0);

    const QString release = package::release_version(a);
    if (release != a.trimmed())
        FUZZ_CHECK(package::display_version(release) == a.trimmed());
    return 0;
}
