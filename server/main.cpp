// velmora-server: the Quintar Velmora game server.
#include "core/admin.h"
#include "core/config.h"
#include "core/server.h"
#include "runtime/event_dispatcher.h"
#include "runtime/frame_clock.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Thousands of social connections: a loop whose passes cost what happened,
    // not what is open. Where it is not installed, Qt's own loop without GLib
    // (GLib's keeps its socket notifiers in a list searched linearly).
    runtime::install_event_dispatcher();
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-server"));

    server::Config config;
    bool help = false;
    QString help_text;
    const QString error = server::config::parse(app.arguments(), QProcessEnvironment::systemEnvironment(), config, help,
                                                help_text);
    if (help) {
        std::fputs(qPrintable(help_text), stdout);
        return 0;
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "velmora-server: %s\n", qPrintable(error));
        return 2;
    }

    if (config.admin.kind != server::AdminCommand::Kind::None) {
        QString done;
        if (const QString failure = server::admin::run(config, done); !failure.isEmpty()) {
            std::fprintf(stderr, "velmora-server: %s\n", qPrintable(failure));
            return 1;
        }
        std::printf("%s\n", qPrintable(done));
        return 0;
    }

    runtime::FrameClock clock(runtime::FrameClock::Mode::Real);
    server::Server velmora(config, clock);
    if (const QString failure = velmora.start(); !failure.isEmpty()) {
        std::fprintf(stderr, "velmora-server: %s\n", qPrintable(failure));
        return 1;
    }
    clock.start();
    std::printf("Velmora server on %s (sign-in: %s%s)\n", qPrintable(velmora.base_url()),
                config.dev_login ? "development" : "",
                config.oauth.enabled() ? (config.dev_login ? " and Discord" : "Discord") : "");
    std::fflush(stdout);
    return app.exec();
}
