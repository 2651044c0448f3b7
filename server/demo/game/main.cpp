// velmora-demo-game: a stand-in for the game that the demo server offers. It
// shows what the launcher handed it and quits.
//
// With a session from the launcher it also connects to the social service
// as the player's game (see GameLink).
//
// VELMORA_DEMO_REPORT=<file> makes it write what its window shows to that
// file as a JSON object, once the window is up, and then press its own Quit
// button: the tests run it this way, headless. With VELMORA_DEMO_STAY=1 as
// well it stays, and writes the file again whenever its connection or join
// code changes (the report also names its process id, to end it by).
#include "game_link.h"
#include "game_window.h"
#include "launch_options.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

#ifndef VELMORA_DEMO_VERSION
#define VELMORA_DEMO_VERSION "0.0.0"
#endif
#ifndef VELMORA_DEMO_KIND
#define VELMORA_DEMO_KIND "program"
#endif
#ifndef VELMORA_DEMO_SERVER
#define VELMORA_DEMO_SERVER "http://127.0.0.1:8787"
#endif

namespace {

bool _write_report(const GameWindow& window, const QString& path)
{
    QJsonObject shown;
    for (const QString& name : GameWindow::value_names())
        shown.insert(name, window.value(name)->text());
    shown.insert(QStringLiteral("visible"), window.isVisible());
    shown.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(shown).toJson());
    return file.commit();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora-demo-game"));

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const LaunchOptions options = LaunchOptions::read(QApplication::arguments(), environment);
    GameWindow window(options, QStringLiteral(VELMORA_DEMO_VERSION), QStringLiteral(VELMORA_DEMO_KIND));
    // The launcher does not say which server it uses: the game has its own
    // (a build setting), which VELMORA_GAME_SERVER replaces.
    const QString server = environment.value(QStringLiteral("VELMORA_GAME_SERVER"),
                                             QStringLiteral(VELMORA_DEMO_SERVER));
    auto* link = new GameLink(GameLink::social_url(server), options.session, &window);
    window.attach(link);
    window.show();

    const QString report = environment.value(QStringLiteral("VELMORA_DEMO_REPORT"));
    const bool stays = environment.value(QStringLiteral("VELMORA_DEMO_STAY")) == QLatin1String("1");
    const auto write_report = [&window, report] {
        if (!_write_report(window, report))
            std::fprintf(stderr, "velmora-demo-game: could not write %s\n", qPrintable(report));
    };
    if (!report.isEmpty()) {
        // Queued, so it runs once the event loop has shown the window.
        QTimer::singleShot(0, &window, [&window, write_report, stays] {
            write_report();
            if (!stays)
                window.quit_button()->click();
        });
        // After the window's own handlers: the report has what it shows.
        if (stays) {
            QObject::connect(link, &GameLink::state_changed, &window, write_report);
            QObject::connect(link, &GameLink::join_received, &window, write_report);
        }
    }
    return app.exec();
}
