// Archive entry names and a build's program path (`exec`), as the server's
// release and the archive give them: joined to the install folder, a name
// either stays strictly inside it or is refused.

#include "../fuzz_support.h"

#include "launcher/installer.h"

#include <QDir>

VELMORA_FUZZ_TARGET()
{
    const QString name = QString::fromUtf8(fuzz::bytes(data, size));
    static const QString DIR = QStringLiteral("/games/stable/1.0.0");
    const QString joined = installer::_join_inside(DIR, name);
    if (joined.isEmpty())
        return 0;
    FUZZ_CHECK(installer::_safe_relative(name));
    FUZZ_CHECK(joined.startsWith(DIR + QLatin1Char('/')));
    FUZZ_CHECK(joined.size() > DIR.size() + 1);
    FUZZ_CHECK(QDir::cleanPath(joined) == joined);
    return 0;
}
