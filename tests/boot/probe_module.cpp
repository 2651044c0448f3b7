// Test-only hooks for builds of the launcher module (see module.cpp): they
// run just before the window sets itself up.

#include "boot/boot.h"
#include "launcher/version.h"

#include "runtime/app.h"
#include "runtime/resources.h"
#include "runtime/state_file.h"

#include <QFile>

#include <cstdlib>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

// Appends one line to `probe.log` in the user data folder:
//   window=<VERSION> attempts=<attempts in the state file, or none> version_resource=<launcher/version>
// so a test sees which launcher's window came up, with which resources, and
// what the state said while it set itself up.
// A start finds `probe_crash_once` in the user data folder: it removes the
// file and dies before its window, as a broken build would once.
void record_window_start(runtime::App& app)
{
    if (QFile::remove(runtime::user_data_dir() + QStringLiteral("/probe_crash_once"))) {
#if defined(Q_OS_UNIX)
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
#endif
        std::abort();
    }
    runtime::StateFile state;
    QString attempts = QStringLiteral("none");
    if (state.load(boot::state_path()))
        attempts = QString::number(state.value(QStringLiteral("overlay"), QStringLiteral("attempts"), 0).toLongLong());
    const std::optional<QByteArray> resource = app.resources().read(QLatin1String(boot::VERSION_RESOURCE));
    const QByteArray line = "window=" + QByteArray(version::VERSION) + " attempts=" + attempts.toUtf8()
                            + " version_resource=" + (resource ? resource->trimmed() : QByteArray("none")) + '\n';
    QFile log(runtime::user_data_dir() + QStringLiteral("/probe.log"));
    if (log.open(QIODevice::Append))
        log.write(line);
}

// A launcher that dies before its window starts.
void abort_before_window(runtime::App&)
{
#if defined(Q_OS_UNIX)
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#endif
    std::abort();
}
