// bench_window idle [seconds] | frames [rounds] | make-build <zip> | flow <zip> [idle seconds]
//
// idle: the real launcher (velmora-launcher beside this program), signed in
// against the reference server and resting on the announcements page, for
// `seconds` (30) after a 5 s warm-up: the CPU time it used as a share of one
// core and its resident memory, next to the bare Qt Widgets window of
// bench_paint_peer --idle measured the same way in the same run.
//
// frames: the launcher window in this process; the longest frame (the
// reaction and the repaint it causes) while a popup opens and closes, a
// toast shows and the page switches, `rounds` (20) times each, next to a
// bare Qt Widgets window that shows an overlay, changes a label and
// switches pages.
//
// make-build and flow: see window_flow.h.
//
// All run on whatever platform QT_QPA_PLATFORM names (offscreen, or xcb
// under Xvfb). Every figure line reads "<figure>: <value> (peer <value>)".
#include "bench_stats.h"
#include "driver.h"
#include "process_usage.h"
#include "window_flow.h"

#include "launcher/account.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "window/main.h"
#include "window/shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

int run_idle(double seconds)
{
    shots::Server server;
    if (const QString error = server.start(); !error.isEmpty()) {
        std::fprintf(stderr, "bench_window: %s\n", qPrintable(error));
        return 1;
    }
    const QString session = server.new_session(QStringLiteral("Rowan"));
    if (session.isEmpty()) {
        std::fprintf(stderr, "bench_window: the development sign-in gave no session\n");
        return 1;
    }
    // The launcher starts signed in: its account file holds the session
    // (no secret service answers for this user data folder).
    QTemporaryDir user_data;
    const QByteArray no_bus = "unix:path=/nonexistent/velmora-bench";
    qputenv("DBUS_SESSION_BUS_ADDRESS", no_bus);
    qputenv("VELMORA_USER_DATA", user_data.path().toUtf8());
    account::save(session, QStringLiteral("Rowan"));
    if (account::session() != session) {
        std::fprintf(stderr, "bench_window: the session could not be stored\n");
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_USER_DATA"), user_data.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(no_bus));

    const QString bin = QCoreApplication::applicationDirPath();
    const bench::Idle launcher = bench::measure_idle(bin + QStringLiteral("/velmora-launcher"),
                                                     {QStringLiteral("--"), QStringLiteral("--server=") + server.url()},
                                                     environment, seconds);
    const bench::Idle peer = bench::measure_idle(bin + QStringLiteral("/bench_paint_peer"), {QStringLiteral("--idle")},
                                                 environment, seconds);
    if (launcher.cpu_share < 0 || peer.cpu_share < 0) {
        std::fprintf(stderr, "bench_window: a measured program stopped early\n");
        return 1;
    }
    std::printf("idle %.0f s, CPU: %.2f %% of one core (peer %.2f %%)\n", seconds, launcher.cpu_share * 100,
                peer.cpu_share * 100);
    std::printf("idle %.0f s, resident memory: %.1f MiB (peer %.1f MiB) ratio %.2f\n", seconds, launcher.rss_mib,
                peer.rss_mib, launcher.rss_mib / peer.rss_mib);
    return 0;
}

// One frame as the window lives it: the reaction to an input, one frame
// step, and the repaint of what changed.
double frame_ms(runtime::FrameClock* clock, const std::function<void()>& reaction)
{
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    reaction();
    if (clock)
        clock->tick(1.0 / 60.0);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The reactions of one round, in order.
const char* const REACTIONS[] = {"popup opens",           "popup closes", "page to settings",
                                 "page to announcements", "toast",        "second toast"};
constexpr int REACTION_COUNT = int(std::size(REACTIONS));

struct Frames {
    std::vector<double> longest_per_round;
    std::vector<std::vector<double>> by_reaction = std::vector<std::vector<double>>(REACTION_COUNT);
    double longest = 0;
};

void record(Frames& frames, const std::vector<double>& round)
{
    const double longest = *std::max_element(round.begin(), round.end());
    frames.longest_per_round.push_back(longest);
    frames.longest = std::max(frames.longest, longest);
    for (int i = 0; i < REACTION_COUNT && i < int(round.size()); ++i)
        frames.by_reaction[i].push_back(round[i]);
}

QAbstractButton* button(shots::Launch& launch, const char* name)
{
    auto* found = launch.find<QAbstractButton>(QLatin1String(name));
    if (!found)
        std::fprintf(stderr, "bench_window: the window has no button %s\n", name);
    return found;
}

Frames launcher_frames(int rounds, shots::Server& server)
{
    Frames frames;
    shots::Launch::Options options;
    options.server = server.url();
    shots::Launch launch(options);
    launch.window()->show();
    launch.run_until([&launch] { return launch.find<QWidget>(QStringLiteral("Tab_settings")) != nullptr; }, 3000);
    launch.run(0.5);
    auto* account = qobject_cast<account::Account*>(launch.find_object(QStringLiteral("Account")));
    if (account)
        account->open_url = [](const QString&) { return QString(); };
    auto* window = qobject_cast<LauncherWindow*>(launch.root());
    if (!window) {
        std::fprintf(stderr, "bench_window: the scene is not the launcher window\n");
        return frames;
    }
    window::Shell& shell = window->shell();
    QAbstractButton* settings = button(launch, "Tab_settings");
    QAbstractButton* announcements = button(launch, "Tab_announcements");
    QAbstractButton* sign_in = button(launch, "SignIn");
    if (!settings || !announcements || !sign_in)
        return frames;
    runtime::FrameClock* clock = &launch.clock();
    for (int i = 0; i < rounds; ++i) {
        std::vector<double> round;
        round.push_back(frame_ms(clock, [&] {
            shell._popup(QStringLiteral("Install failed"), QStringLiteral("The download is not a valid archive."));
        }));
        round.push_back(frame_ms(clock, [&] { shell._close_popup(); }));
        round.push_back(frame_ms(clock, [&] { settings->click(); }));
        round.push_back(frame_ms(clock, [&] { announcements->click(); }));
        // A sign-in started and cancelled: two toasts on the status line.
        round.push_back(frame_ms(clock, [&] { sign_in->click(); }));
        round.push_back(frame_ms(clock, [&] { sign_in->click(); }));
        record(frames, round);
    }
    return frames;
}

Frames peer_frames(int rounds)
{
    Frames frames;
    QWidget window;
    window.resize(1280, 720);
    auto* column = new QVBoxLayout(&window);
    auto* pages = new QStackedWidget(&window);
    pages->addWidget(new QLabel(QStringLiteral("Announcements")));
    pages->addWidget(new QLabel(QStringLiteral("Settings")));
    auto* status = new QLabel(QStringLiteral("Ready"), &window);
    column->addWidget(pages);
    column->addWidget(status);
    window.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < rounds; ++i) {
        std::vector<double> round;
        QWidget* overlay = nullptr;
        round.push_back(frame_ms(nullptr, [&] {
            overlay = new QLabel(QStringLiteral("The download is not a valid archive."), &window);
            overlay->setGeometry(window.rect());
            overlay->show();
        }));
        round.push_back(frame_ms(nullptr, [&] { delete overlay; }));
        round.push_back(frame_ms(nullptr, [&] { pages->setCurrentIndex(1); }));
        round.push_back(frame_ms(nullptr, [&] { pages->setCurrentIndex(0); }));
        round.push_back(frame_ms(nullptr, [&] { status->setText(QStringLiteral("Finish signing in")); }));
        round.push_back(frame_ms(nullptr, [&] { status->setText(QStringLiteral("Sign-in cancelled.")); }));
        record(frames, round);
    }
    return frames;
}

int run_frames(int rounds)
{
    shots::Server server;
    if (const QString error = server.start(); !error.isEmpty()) {
        std::fprintf(stderr, "bench_window: %s\n", qPrintable(error));
        return 1;
    }
    const Frames launcher = launcher_frames(rounds, server);
    const Frames peer = peer_frames(rounds);
    if (launcher.longest_per_round.empty())
        return 1;
    const double median = bench::median(launcher.longest_per_round);
    const double peer_median = bench::median(peer.longest_per_round);
    std::printf("longest frame, median of %d rounds: %.2f ms (peer %.2f ms) ratio %.1f\n", rounds, median, peer_median,
                median / peer_median);
    std::printf("longest frame of all rounds: %.2f ms (peer %.2f ms)\n", launcher.longest, peer.longest);
    for (int i = 0; i < REACTION_COUNT; ++i) {
        std::printf("frame, %s, median: %.2f ms (peer %.2f ms)\n", REACTIONS[i], bench::median(launcher.by_reaction[i]),
                    bench::median(peer.by_reaction[i]));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // As the launcher's own start does: the time zone is read once, not at
    // every time conversion (an archive's listing makes thousands).
    runtime::read_local_time_zone_once();
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("idle"))
        return run_idle(arguments.value(2, QStringLiteral("30")).toDouble());
    if (mode == QLatin1String("frames"))
        return run_frames(arguments.value(2, QStringLiteral("20")).toInt());
    if (mode == QLatin1String("make-build") && arguments.size() > 2)
        return bench::make_flow_build(arguments.at(2));
    if (mode == QLatin1String("flow") && arguments.size() > 2)
        return bench::run_flow(arguments.at(2), arguments.value(3, QStringLiteral("30")).toDouble());
    std::fprintf(stderr, "usage: bench_window idle [seconds] | frames [rounds] | make-build <zip> | flow <zip> "
                         "[idle seconds]\n");
    return 2;
}
