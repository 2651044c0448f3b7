// Extraction benchmark: the installer unpacking a ZIP of about 1 GiB (many
// small files and one large entry) on a real 60 Hz frame clock, against
// `unzip -q` of the same archive on the same disk.
//
//   bench_extract [--work DIR] [--runs N]
//
// Prints one line per figure. Each side runs in a process of its own, so
// peak memory is that process's alone.

#include "launcher/installer.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"

#include "bench_stats.h"
#include "game_archive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int SMALL_FILES = 24576;
constexpr qint64 LARGE_ENTRY = 512LL << 20;
constexpr qint64 SMALL_SINGLE_ENTRY = 64LL << 20;
constexpr double MIB = 1024.0 * 1024.0;
constexpr qint64 LONG_STEP_NS = 20'000'000;

qint64 _uncompressed_bytes(const QString& path)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return 0;
    qint64 total = 0;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &stat) == 0)
            total += qint64(stat.size);
    }
    zip_discard(zip);
    return total;
}

qint64 _status_kib_of(const QString& path, const char* field)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

qint64 _status_kib(const char* field)
{
    return _status_kib_of(QStringLiteral("/proc/self/status"), field);
}

// Child side: installs `archive` through the installer on a real frame clock,
// reading in slices of `slice_bytes`, and prints "<seconds> <longest step ms>
// <install call ms> <peak KiB> <peak above idle KiB> <steps> <steps over
// 20 ms> <longest step after the last entry ms> <steps after the last entry>
// <of those, over 20 ms>" (after the last entry: finishing when it gets a frame of
// its own, and the removal of a replaced version's folder). With `replace`, an
// earlier version is installed first (unmeasured), so the measured install
// also removes that version's folder. VELMORA_BENCH_TRACE=1 prints every
// step over 20 ms to the standard error.
int _run_installer(const QString& archive, const QString& user_data, qint64 slice_bytes, bool replace,
                   bool remove_in_frames)
{
    qputenv("VELMORA_USER_DATA", QFile::encodeName(user_data));
    runtime::FrameClock clock(runtime::FrameClock::Mode::Real);
    const bool trace = qEnvironmentVariableIsSet("VELMORA_BENCH_TRACE");
    QElapsedTimer step;
    qint64 longest_ns = 0;
    qint64 steps = 0;
    qint64 long_steps = 0;
    qint64 tail_longest_ns = 0;
    qint64 tail_steps = 0;
    qint64 tail_long_steps = 0;
    qint64 index_before = 0;
    bool measuring = false;
    installer::Installer* service = nullptr;
    // Connected around the installer's own frame slot, so the gap is its step.
    QObject::connect(&clock, &runtime::FrameClock::frame, &clock, [&](double) {
        step.start();
        index_before = service->zip_index();
    });
    installer::Installer installer_service(clock);
    service = &installer_service;
    installer_service.slice_bytes = slice_bytes;
    if (remove_in_frames)
        installer_service.removal_helper.clear();
    QObject::connect(&clock, &runtime::FrameClock::frame, &clock, [&](double) {
        const qint64 spent = step.nsecsElapsed();
        if (measuring) {
            longest_ns = std::max(longest_ns, spent);
            ++steps;
            if (spent > LONG_STEP_NS)
                ++long_steps;
            if (index_before >= service->zip_files().size()) {
                tail_longest_ns = std::max(tail_longest_ns, spent);
                ++tail_steps;
                if (spent > LONG_STEP_NS)
                    ++tail_long_steps;
            }
            if (trace && spent > LONG_STEP_NS)
                fprintf(stderr, "step %.1f ms, entries %lld..%lld\n", double(spent) / 1e6, (long long)index_before,
                        (long long)service->zip_index());
        }
        measuring = measuring && service->busy();
    });
    bool ok = false;
    QObject::connect(&installer_service, &installer::Installer::installed, &clock, [&] {
        ok = true;
        QCoreApplication::quit();
    });
    QObject::connect(&installer_service, &installer::Installer::failed, &clock, [&](const QString& message) {
        fprintf(stderr, "install failed: %s\n", qPrintable(message));
        QCoreApplication::quit();
    });

    const QString download = installer::downloads_dir() + QStringLiteral("/build.zip");
    QDir().mkpath(installer::downloads_dir());
    const auto install = [&](const QString& version, bool measured, qint64* install_ns) {
        QFile::remove(download);
        // A second name for the archive: the installer deletes the download it extracted.
        if (::link(QFile::encodeName(archive).constData(), QFile::encodeName(download).constData()) != 0)
            return false;
        ok = false;
        QElapsedTimer call;
        call.start();
        service->install(download, {{QStringLiteral("channel"), QStringLiteral("stable")},
                                    {QStringLiteral("version"), version},
                                    {QStringLiteral("kind"), QStringLiteral("zip")},
                                    {QStringLiteral("exec"), QStringLiteral("bin/game")}});
        if (install_ns)
            *install_ns = call.nsecsElapsed();
        measuring = measured && service->busy();
        QCoreApplication::exec();
        return ok;
    };
    clock.start();
    if (replace && !install(QStringLiteral("0.9.0"), false, nullptr))
        return 1;
    ::sync();

    const qint64 idle_kib = _status_kib("VmRSS:");
    QElapsedTimer wall;
    wall.start();
    qint64 install_ns = 0;
    if (!install(QStringLiteral("1.0.0"), true, &install_ns))
        return 1;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const qint64 peak_kib = _status_kib("VmHWM:");
    printf("%.6f %.3f %.3f %lld %lld %lld %lld %.3f %lld %lld\n", seconds, double(longest_ns) / 1e6,
           double(install_ns) / 1e6, (long long)peak_kib, (long long)(peak_kib - idle_kib), (long long)steps,
           (long long)long_steps, double(tail_longest_ns) / 1e6, (long long)tail_steps, (long long)tail_long_steps);
    return 0;
}

struct Measured {
    bool ok = false;
    double seconds = 0;
    double cpu_seconds = 0;
    double peak_mib = 0;
    QByteArray output;
};

// Runs `arguments` with its standard output in `output_path`; wall time and
// the resources of that one child.
Measured _measure(const QStringList& arguments, const QString& output_path)
{
    Measured result;
    std::vector<QByteArray> texts;
    for (const QString& argument : arguments)
        texts.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const QByteArray out = QFile::encodeName(output_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Every run starts with nothing left to write back from the one before.
    ::sync();
    QElapsedTimer wall;
    wall.start();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return result;
    // The child's own high-water mark, read until it ends: the kernel's
    // maximum for a spawned child also counts the spawning process.
    qint64 peak_kib = 0;
    const QString status_path = QStringLiteral("/proc/%1/status").arg(pid);
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            break;
        if (info.si_pid == pid)
            break;
        peak_kib = std::max(peak_kib, _status_kib_of(status_path, "VmHWM:"));
        usleep(2000);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.seconds = double(wall.nsecsElapsed()) / 1e9;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peak_mib = double(peak_kib) / 1024.0;
    QFile file(output_path);
    if (file.open(QIODevice::ReadOnly))
        result.output = file.readAll();
    return result;
}

struct InstallerRun {
    Measured process;
    double seconds = 0;
    double longest_ms = 0;
    double install_ms = 0;
    double peak_mib = 0;
    double growth_mib = 0;
    qint64 steps = 0;
    qint64 long_steps = 0;
    double tail_longest_ms = 0;
    qint64 tail_steps = 0;
    qint64 tail_long_steps = 0;
};

bool _installer_run(const QString& self, const QString& archive, const QString& work, InstallerRun& run,
                    qint64 slice_bytes = installer::Installer::SLICE_BYTES, bool replace = false,
                    bool remove_in_frames = false)
{
    const QString user_data = work + QStringLiteral("/installer");
    QDir(user_data).removeRecursively();
    run.process = _measure({self, QStringLiteral("--extract"), archive, user_data, QString::number(slice_bytes),
                            remove_in_frames ? QStringLiteral("replace-in-frames")
                            : replace        ? QStringLiteral("replace")
                                             : QStringLiteral("fresh")},
                           work + QStringLiteral("/installer.out"));
    const QList<QByteArray> fields = run.process.output.trimmed().split(' ');
    QDir(user_data).removeRecursively();
    if (!run.process.ok || fields.size() != 10)
        return false;
    run.seconds = fields[0].toDouble();
    run.longest_ms = fields[1].toDouble();
    run.install_ms = fields[2].toDouble();
    run.peak_mib = fields[3].toDouble() / 1024.0;
    run.growth_mib = fields[4].toDouble() / 1024.0;
    run.steps = fields[5].toLongLong();
    run.long_steps = fields[6].toLongLong();
    run.tail_longest_ms = fields[7].toDouble();
    run.tail_steps = fields[8].toLongLong();
    run.tail_long_steps = fields[9].toLongLong();
    return true;
}

void _line(const char* figure, double value, const char* unit)
{
    printf("%s: %.2f %s\n", figure, value, unit);
}

void _line(const char* figure, double value, const char* unit, double peer, const char* peer_unit)
{
    printf("%s: %.2f %s (peer %.2f %s) ratio %.2f\n", figure, value, unit, peer, peer_unit,
           peer > 0 ? value / peer : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    runtime::read_local_time_zone_once(); // as the launcher does
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QLatin1String("--extract"))
        return _run_installer(args[2], args[3], args[4].toLongLong(), args[5].startsWith(QLatin1String("replace")),
                              args[5] == QLatin1String("replace-in-frames"));

    QString work = QDir::currentPath() + QStringLiteral("/bench-extract");
    int runs = 1;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--work"))
            work = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
    }
    work = QDir(work).absolutePath();
    QDir().mkpath(work);
    const QString self = QCoreApplication::applicationFilePath();
    const QString archive = work + QStringLiteral("/mixed-v2.zip");
    const QString small_single = work + QStringLiteral("/single-64-v2.zip");
    const QString large_single = work + QStringLiteral("/single-512-v2.zip");
    if (!bench::make_game_archive(archive, SMALL_FILES, LARGE_ENTRY)
        || !bench::make_game_archive(small_single, 0, SMALL_SINGLE_ENTRY)
        || !bench::make_game_archive(large_single, 0, LARGE_ENTRY)) {
        fprintf(stderr, "could not make the archives in %s\n", qPrintable(work));
        return 1;
    }
    const double mib = double(_uncompressed_bytes(archive)) / MIB;

    std::vector<double> ours, theirs, steps, opening, our_peak, their_peak, our_cpu, their_cpu;
    qint64 all_steps = 0;
    qint64 long_steps = 0;
    for (int run = 0; run < runs; ++run) {
        InstallerRun installer_run;
        if (!_installer_run(self, archive, work, installer_run)) {
            fprintf(stderr, "the installer run failed\n");
            return 1;
        }
        ours.push_back(mib / installer_run.seconds);
        steps.push_back(installer_run.longest_ms);
        all_steps += installer_run.steps;
        long_steps += installer_run.long_steps;
        opening.push_back(installer_run.install_ms);
        our_peak.push_back(installer_run.peak_mib);
        our_cpu.push_back(installer_run.process.cpu_seconds);

        const QString out = work + QStringLiteral("/unzip");
        QDir(out).removeRecursively();
        const Measured peer = _measure(
            {QStringLiteral("unzip"), QStringLiteral("-q"), QStringLiteral("-o"), archive, QStringLiteral("-d"), out},
            work + QStringLiteral("/unzip.out"));
        if (!peer.ok) {
            fprintf(stderr, "unzip failed\n");
            return 1;
        }
        theirs.push_back(mib / peer.seconds);
        their_peak.push_back(peer.peak_mib);
        their_cpu.push_back(peer.cpu_seconds);
        QDir(out).removeRecursively();
    }
    // Memory with one entry of 64 MiB against one of 512 MiB: the same when
    // no entry is ever held whole.
    InstallerRun small_run;
    InstallerRun large_run;
    // Replacing an installed version: the finishing step also removes the
    // folder of the version before.
    InstallerRun replace_run;
    // The same with the folder removed by the frames themselves, within their budget.
    InstallerRun in_frames_run;
    if (!_installer_run(self, small_single, work, small_run) || !_installer_run(self, large_single, work, large_run)
        || !_installer_run(self, archive, work, replace_run, installer::Installer::SLICE_BYTES, true)
        || !_installer_run(self, archive, work, in_frames_run, installer::Installer::SLICE_BYTES, true, true)) {
        fprintf(stderr, "the installer run failed\n");
        return 1;
    }
    // The slice size: the budget is tested between slices, so a frame runs
    // over by up to one slice; smaller slices cost calls.
    struct SliceRun {
        qint64 bytes;
        InstallerRun run;
    };
    std::vector<SliceRun> slices{{64 << 10, {}}, {256 << 10, {}}, {1 << 20, {}}, {4 << 20, {}}};
    for (SliceRun& slice : slices) {
        if (!_installer_run(self, large_single, work, slice.run, slice.bytes)) {
            fprintf(stderr, "the installer run failed\n");
            return 1;
        }
    }
    const double large_mib = double(_uncompressed_bytes(large_single)) / MIB;

    _line("extraction throughput", bench::median(ours), "MiB/s", bench::median(theirs), "MiB/s");
    _line("extraction CPU time", bench::median(our_cpu), "s", bench::median(their_cpu), "s");
    _line("extraction longest frame step", *std::max_element(steps.begin(), steps.end()), "ms");
    printf("extraction frame steps over 20 ms: %lld of %lld\n", (long long)long_steps, (long long)all_steps);
    _line("extraction longest frame step, replacing an installed version", replace_run.longest_ms, "ms");
    printf("extraction frame steps over 20 ms, replacing an installed version: %lld of %lld\n",
           (long long)replace_run.long_steps, (long long)replace_run.steps);
    _line("replacing an installed version: longest step after the last entry (the removal of the old folder)",
          replace_run.tail_longest_ms, "ms", in_frames_run.tail_longest_ms, "ms with the frames removing it");
    printf("replacing an installed version: steps over 20 ms after the last entry: %lld of %lld (frames removing it: "
           "%lld of %lld)\n",
           (long long)replace_run.tail_long_steps, (long long)replace_run.tail_steps,
           (long long)in_frames_run.tail_long_steps, (long long)in_frames_run.tail_steps);
    _line("extraction archive opening inside install", bench::median(opening), "ms");
    _line("extraction peak memory", bench::median(our_peak), "MiB", bench::median(their_peak), "MiB");
    _line("extraction memory above idle, one entry of 512 MiB", large_run.growth_mib, "MiB", small_run.growth_mib,
          "MiB for one entry of 64 MiB");
    for (const SliceRun& slice : slices) {
        const QByteArray name =
            QStringLiteral("extraction of one 512 MiB entry, slices of %1 KiB").arg(slice.bytes >> 10).toUtf8();
        _line((name + " throughput").constData(), large_mib / slice.run.seconds, "MiB/s");
        _line((name + " longest frame step").constData(), slice.run.longest_ms, "ms");
    }
    return 0;
}
