/*
 * Drives the launcher's window through the download, verification and installation of a large
 * generated build from a local server, and prints how long its frames kept the thread busy beside
 * those of a bare window. make_flow_build has to write the build first; run_flow then links it
 * into a temporary catalogue, starts the server and the window, and presses the button. Pacer runs
 * the flow, the idle periods and the bare window at the same rate, and summarise turns recorded
 * frame times into the printed figures. CPU and memory are read at rest before and after the flow,
 * so a lasting cost shows.
 */
#include "window_flow.h"

#include "bench_stats.h"
#include "driver.h"
#include "game_archive.h"
#include "process_usage.h"

#include "launcher/account.h"
#include "launcher/downloader.h"
#include "launcher/installer.h"
#include "launcher/settings.h"
#include "runtime/frame_clock.h"
#include "window/main.h"
#include "window/shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

namespace {

// The build: the extraction benchmark's layout of small assets with a pack
// file large enough that the archive is a little over 1 GiB.
constexpr int SMALL_FILES = 24576;
constexpr qint64 LARGE_ENTRY = 1100LL << 20;
// Written into the catalogue and then searched for in the server's info, which is how run_flow
// sees that the build is offered.
constexpr const char* BUILD_VERSION = "0.11.0-1";

constexpr qint64 FRAME_NS = 1'000'000'000 / 60;
constexpr double SLOW_MS = 1000.0 / 60.0;    // a frame that misses the next one
constexpr double DROPPED_MS = 2000.0 / 60.0; // a frame that misses two
constexpr int FLOW_LIMIT_MS = 15 * 60 * 1000;
constexpr double SETTLE_SECONDS = 1.0;
constexpr int PEER_FRAME_LIMIT = 20 * 60;

enum Phase { DOWNLOAD, VERIFY, INSTALL, PHASES };
const char* const PHASE_NAMES[PHASES] = {"download", "verify", "install"};

// Frames at 60 a second of real time: each waits, handling events, until it
// is due, then runs its step and everything the step posted, repaints
// included. A frame that runs late pushes the next ones back.
class Pacer {
public:
    Pacer() { _wall.start(); }

    // Runs one frame; `step` gets the real time since the last one. The time
    // the frame kept the thread busy, in ms.
    double frame(const std::function<void(double delta)>& step)
    {
        // The wait lies before start is read, so events handled in it are not in the returned
        // time. The first frame is due at 0 and runs at once.
        _wait_until(_due_ns);
        const qint64 start = _wall.nsecsElapsed();
        _started_at = _monotonic_seconds();
        const double delta = _last_ns < 0 ? 1.0 / 60.0 : double(start - _last_ns) / 1e9;
        _last_ns = start;
        step(delta);
        // What the step posted is delivered before end is read, so it counts towards this frame
        // and not the next wait.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const qint64 end = _wall.nsecsElapsed();
        // Late frames are not made up for in a burst: a frame due at 100 ms that ends at 105 ms
        // puts the next at 116.7 ms, but one that ends at 130 ms puts it at 130 ms, with no wait.
        _due_ns = std::max(_due_ns + FRAME_NS, end);
        return double(end - start) / 1e6;
    }

    qint64 elapsed_ms() const { return _wall.elapsed(); }
    // When the last frame began, in seconds of CLOCK_MONOTONIC (the clock
    // `perf record -k CLOCK_MONOTONIC` stamps its samples with).
    double started_at() const { return _started_at; }

private:
    static double _monotonic_seconds()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    void _wait_until(qint64 due_ns)
    {
        const qint64 left_ns = due_ns - _wall.nsecsElapsed();
        if (left_ns <= 0)
            return;
        QEventLoop loop;
        // The timer takes whole milliseconds: 16.7 ms left becomes 16 ms, so a frame may begin
        // just before it is due. The error does not add up, as the next due time counts from
        // _due_ns and not from the actual start.
        QTimer::singleShot(int(left_ns / 1'000'000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }

    QElapsedTimer _wall;
    qint64 _due_ns = 0;
    qint64 _last_ns = -1;
    double _started_at = 0;
};

struct Summary {
    size_t count = 0;
    double longest = 0;
    double median = 0;
    double p99 = 0;
    double slow_share = 0; // over SLOW_MS
    int dropped = 0;       // over DROPPED_MS
};

Summary summarise(std::vector<double> ms)
{
    Summary s;
    s.count = ms.size();
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    s.longest = ms.back();
    s.median = median(ms);
    // The value at rank ceil(0.99 n), counted from 1: of 250 frames the 248th, at index 247. For a
    // single frame the index is 0.
    s.p99 = ms[std::min(ms.size() - 1, size_t(std::ceil(0.99 * double(ms.size()))) - 1)];
    const auto slow = std::count_if(ms.begin(), ms.end(), [](double v) { return v > SLOW_MS; });
    s.slow_share = double(slow) / double(ms.size());
    s.dropped = int(std::count_if(ms.begin(), ms.end(), [](double v) { return v > DROPPED_MS; }));
    return s;
}

void print_summary(const char* what, const Summary& s, const Summary& peer)
{
    std::printf("flow, %s, longest frame: %.1f ms (peer %.1f ms) ratio %.1f\n", what, s.longest, peer.longest,
                s.longest / peer.longest);
    std::printf("flow, %s, frames over 16.7 ms: %.2f %% of %zu (peer %.2f %%)\n", what, s.slow_share * 100, s.count,
                peer.slow_share * 100);
    std::printf("flow, %s, frames over 33.3 ms: %d (peer %d)\n", what, s.dropped, peer.dropped);
    std::printf("flow, %s, median frame: %.2f ms (peer %.2f ms) ratio %.1f; 99th percentile %.1f ms (peer %.1f ms)\n",
                what, s.median, peer.median, s.median / peer.median, s.p99, peer.p99);
}

// A catalogue folder: the demo's, with the Early Access build replaced by
// `archive` (its other files linked from the demo's folder).
QString write_catalog(const QString& folder, const QString& archive)
{
    const QString demo = QStringLiteral(VELMORA_BENCH_DEMO_CATALOG);
    QFile source(demo + QStringLiteral("/catalog.json"));
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("The demo catalogue %1 cannot be read.").arg(source.fileName());
    QJsonObject catalog = QJsonDocument::fromJson(source.readAll()).object();
    QJsonObject channels = catalog.value(QStringLiteral("channels")).toObject();
    const QJsonObject build{{QStringLiteral("kind"), QStringLiteral("zip")},
                            {QStringLiteral("file"), QFileInfo(archive).fileName()},
                            {QStringLiteral("exec"), QStringLiteral("bin/game")}};
    channels.insert(QStringLiteral("early"),
                    QJsonObject{{QStringLiteral("version"), QLatin1String(BUILD_VERSION)},
                                {QStringLiteral("builds"), QJsonObject{{QStringLiteral("linux"), build}}}});
    // toObject gave a copy, so the changed channels have to be put back.
    catalog.insert(QStringLiteral("channels"), channels);

    QDir files(folder + QStringLiteral("/files"));
    if (!files.mkpath(QStringLiteral(".")))
        return QStringLiteral("No catalogue folder could be made.");
    const QDir demo_files(demo + QStringLiteral("/files"));
    for (const QString& name : demo_files.entryList(QDir::Files))
        QFile::link(demo_files.filePath(name), files.filePath(name));
    // The target is made absolute, since a relative one would be resolved from the link's own
    // folder.
    if (!QFile::link(QFileInfo(archive).absoluteFilePath(), files.filePath(QFileInfo(archive).fileName())))
        return QStringLiteral("The build cannot be linked into the catalogue.");
    QFile out(folder + QStringLiteral("/catalog.json"));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(catalog).toJson()) < 0)
        return QStringLiteral("The catalogue cannot be written.");
    return {};
}

// The downloader is asked first; the installer counts only when the downloader is neither
// connecting, downloading nor verifying. With both at rest the answer is DOWNLOAD, so such frames
// are booked to that phase.
int current_phase(window::Shell& shell)
{
    switch (shell.downloader->phase()) {
    case downloader::Phase::Verifying:
        return VERIFY;
    case downloader::Phase::Connecting:
    case downloader::Phase::Downloading:
        return DOWNLOAD;
    default:
        return shell.installer->busy() ? INSTALL : DOWNLOAD;
    }
}

// The bare window's frames: a label and a progress bar that change every
// frame, paced like the launcher's, for as many frames (at most 20 s).
std::vector<double> peer_frames(size_t count)
{
    QWidget window;
    window.resize(1280, 720);
    auto* column = new QVBoxLayout(&window);
    auto* status = new QLabel(QStringLiteral("Downloading"), &window);
    auto* progress = new QProgressBar(&window);
    progress->setRange(0, 1000);
    column->addStretch();
    column->addWidget(status);
    column->addWidget(progress);
    window.show();
    QCoreApplication::processEvents();
    Pacer pacer;
    std::vector<double> frames;
    count = std::min<size_t>(count, PEER_FRAME_LIMIT);
    for (size_t i = 0; i < count; ++i) {
        frames.push_back(pacer.frame([&](double) {
            progress->setValue(int(i % 1000));
            status->setText(QStringLiteral("Downloading: %1 MB of 1100 MB").arg(i));
        }));
    }
    return frames;
}

// User and system time of all threads in this process; child processes are not counted.
double own_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `launch`'s frames at 60 a second for `seconds`; the CPU share of one
// core this process used meanwhile.
double idle_cpu_share(shots::Launch& launch, double seconds)
{
    Pacer pacer;
    const double cpu_before = own_cpu_seconds();
    // The launcher's clock goes on ticking while idle, so the share includes what a resting window
    // does in each frame.
    while (pacer.elapsed_ms() < qint64(seconds * 1000))
        pacer.frame([&](double delta) { launch.clock().tick(delta); });
    // Divides by the time that really passed, since the last frame can run past the limit. Work on
    // several threads can take the share above 1.
    return (own_cpu_seconds() - cpu_before) / (double(pacer.elapsed_ms()) / 1000.0);
}

} // namespace

int make_flow_build(const QString& path)
{
    // A build already at this path counts as success and is not rewritten.
    if (!make_game_archive(path, SMALL_FILES, LARGE_ENTRY)) {
        std::fprintf(stderr, "bench_window: the build %s could not be written\n", qPrintable(path));
        return 1;
    }
    std::printf("flow build: %s, %.2f GiB\n", qPrintable(path), double(QFileInfo(path).size()) / double(1 << 30));
    return 0;
}

// Gives 0 once the figures are printed and 1 as soon as a step fails. The catalogue folder,
// server, session and launch are declared in the order they build on each other, so they are
// destroyed in reverse: the server goes before the folder it was given.
int run_flow(const QString& archive, double idle_seconds)
{
    if (!QFileInfo::exists(archive)) {
        std::fprintf(stderr, "bench_window: no build at %s (bench_window make-build writes it)\n", qPrintable(archive));
        return 1;
    }
    QTemporaryDir catalog;
    if (const QString error = write_catalog(catalog.path(), archive); !error.isEmpty()) {
        std::fprintf(stderr, "bench_window: %s\n", qPrintable(error));
        return 1;
    }
    shots::Server server({QStringLiteral("--catalog"), catalog.path()});
    if (const QString error = server.start(); !error.isEmpty()) {
        std::fprintf(stderr, "bench_window: %s\n", qPrintable(error));
        return 1;
    }
    // The server hashes the build when it first reads the catalogue: before
    // the window starts, so the window's info load does not wait for it.
    for (int attempt = 0; attempt < 5 && !server.get(QStringLiteral("/launcher/info")).contains(BUILD_VERSION);
         ++attempt) {
    }
    const QString session = server.new_session(QStringLiteral("Rowan"));
    if (session.isEmpty()) {
        std::fprintf(stderr, "bench_window: the development sign-in gave no session\n");
        return 1;
    }

    shots::Launch::Options options;
    options.server = server.url();
    // Stores the session and selects the early channel, the one write_catalog pointed at the
    // build. The session is captured by reference, so it has to outlive the call.
    options.prepare = [&session](const QString&) {
        account::save(session, QStringLiteral("Rowan"));
        settings::set_value(QStringLiteral("channel"), QStringLiteral("early"));
    };
    shots::Launch launch(options);
    launch.window()->show();
    auto* action = launch.find<QPushButton>(QStringLiteral("Action"));
    auto* window = qobject_cast<LauncherWindow*>(launch.root());
    // The pointers are tested first, so run_until, which waits up to 60 s for the label, never
    // reads a null button.
    if (!action || !window
        || !launch.run_until([action] { return action->text() == QLatin1String("Download"); }, 60000)) {
        std::fprintf(stderr, "bench_window: the window did not offer the download (it shows \"%s\")\n",
                     action ? qPrintable(action->text()) : "no action button");
        return 1;
    }
    window::Shell& shell = window->shell();
    // The same window idle before the flow, for the comparison after it.
    idle_cpu_share(launch, WARM_UP_SECONDS);
    const double cpu_before = idle_cpu_share(launch, idle_seconds);
    const double rss_before = resident_mib(getpid());
    const Resident kinds_before = resident_by_kind(getpid());

    bool installed = false;
    QString failure;
    // Connected before the click, so no result can slip past. The lambdas write to the locals that
    // the flow loop tests, and a failure of either object ends it.
    QObject::connect(shell.installer, &installer::Installer::installed, [&installed] { installed = true; });
    QObject::connect(shell.installer, &installer::Installer::failed, [&failure](const QString& m) { failure = m; });
    QObject::connect(shell.downloader, &downloader::Downloader::failed, [&failure](const QString& m) { failure = m; });

    Pacer pacer;
    const auto tick = [&launch](double delta) { launch.clock().tick(delta); };
    while (pacer.elapsed_ms() < qint64(SETTLE_SECONDS * 1000))
        pacer.frame(tick);

    const bool trace = qEnvironmentVariableIsSet("VELMORA_BENCH_TRACE");
    std::vector<double> all;
    std::vector<double> by_phase[PHASES];
    qint64 phase_ms[PHASES] = {};
    // The click is handled before started is read and outside any frame, so its own time is not in
    // the flow's figures.
    action->click();
    const qint64 started = pacer.elapsed_ms();
    // The installed signal alone does not end the loop: it goes on while the installer is busy, so
    // work after the signal is measured as well. A failure message or the 15 minute limit ends it
    // too.
    while ((!installed || shell.installer->busy()) && failure.isEmpty()
           && pacer.elapsed_ms() - started < FLOW_LIMIT_MS) {
        // Read before the frame, so a frame in which the phase changes is booked to the phase it
        // began in.
        const int phase = current_phase(shell);
        const qint64 before = pacer.elapsed_ms();
        const double ms = pacer.frame(tick);
        // Wall time with the wait included, unlike ms: sixty frames of 2 ms work add about 1000 ms
        // here but only 120 ms of frame time.
        phase_ms[phase] += pacer.elapsed_ms() - before;
        all.push_back(ms);
        by_phase[phase].push_back(ms);
        if (trace && ms > SLOW_MS)
            std::fprintf(stderr, "frame %zu (%s): %.1f ms, from %.6f s\n", all.size(), PHASE_NAMES[phase], ms,
                         pacer.started_at());
    }
    const double flow_seconds = double(pacer.elapsed_ms() - started) / 1000.0;
    if (!failure.isEmpty() || !installed) {
        std::fprintf(stderr, "bench_window: the build was not installed: %s\n",
                     failure.isEmpty() ? "it took too long" : qPrintable(failure));
        return 1;
    }

    // The bare window runs after the flow, so the two do not compete, and for the same number of
    // frames up to its limit.
    const Summary peer = summarise(peer_frames(all.size()));
    std::printf("flow, a %.2f GiB build (zip of %lld entries): %.1f s, %zu frames (download %.1f s, verify %.1f s, "
                "install %.1f s)\n",
                double(QFileInfo(archive).size()) / double(1 << 30), (long long)shell.installer->zip_files().size(),
                flow_seconds, all.size(), double(phase_ms[DOWNLOAD]) / 1000.0, double(phase_ms[VERIFY]) / 1000.0,
                double(phase_ms[INSTALL]) / 1000.0);
    print_summary("whole", summarise(all), peer);
    for (int phase = 0; phase < PHASES; ++phase) {
        // A phase in which no frame was seen gives a line of zeros.
        const Summary s = summarise(by_phase[phase]);
        std::printf("flow, %s: longest frame %.1f ms, %.2f %% of %zu over 16.7 ms, %d over 33.3 ms, median %.2f ms\n",
                    PHASE_NAMES[phase], s.longest, s.slow_share * 100, s.count, s.dropped, s.median);
    }

    // After the flow: the same window resting, then its cost for `idle_seconds`.
    idle_cpu_share(launch, WARM_UP_SECONDS);
    const double cpu = idle_cpu_share(launch, idle_seconds);
    // Covers this whole process, the benchmark's recorded frame times included.
    const double rss = resident_mib(getpid());
    const Resident kinds = resident_by_kind(getpid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The bare window runs as a program of its own, which has to lie beside this one; measure_idle
    // warms it up for the same 5 s. If it cannot be started, both its figures stay at -1.
    const Idle bare = measure_idle(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_paint_peer"),
                                   {QStringLiteral("--idle")}, environment, idle_seconds);
    std::printf("after the flow, idle %.0f s, CPU: %.2f %% of one core (peer %.2f %%; before the flow %.2f %%)\n",
                idle_seconds, cpu * 100, bare.cpu_share * 100, cpu_before * 100);
    std::printf("after the flow, idle %.0f s, resident memory: %.1f MiB (peer %.1f MiB) ratio %.2f; before the flow "
                "%.1f MiB\n",
                idle_seconds, rss, bare.rss_mib, rss / bare.rss_mib, rss_before);
    std::printf("after the flow, resident memory by kind: own %.1f MiB, files %.1f MiB, shared %.1f MiB; before the "
                "flow %.1f, %.1f, %.1f MiB\n",
                kinds.anonymous, kinds.files, kinds.shared, kinds_before.anonymous, kinds_before.files,
                kinds_before.shared);
    return 0;
}

} // namespace bench
