// Download and verification of a large file from a loopback HTTP server: the
// real Downloader on a real 60 Hz frame clock against curl fetching the same
// file from the same server to the same folder, and the frame-budgeted
// verification against sha256sum over the same file.
//
//   build/bin/bench_download --work DIR [--mib N] [--runs N]
//   build/bin/bench_download --work DIR --build-zip 1 [--runs N]
//
// With --build-zip, one figure instead: a ZIP laid out like a game build of
// about 1 GiB, from the ticket (the download's start) to the build
// installed, through the Downloader and the Installer on one real frame
// clock, against curl, sha256sum and unzip run one after the other on the
// same archive from the same server.
//
// The server is a small process of this program's own that answers with
// sendfile(2), so it is never what limits a transfer. Prints medians over the
// runs; each ratio is the median of the ratios measured in the same run.
#include "launcher/downloader.h"
#include "launcher/installer.h"

#include "runtime/frame_clock.h"

#include "bench_stats.h"
#include "game_archive.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr double MIB = 1024.0 * 1024.0;

// ---- the loopback server (a child process) --------------------------------

bool _send_all(int fd, const std::string& text)
{
    // send may take just part of the text, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would end
    // the server process.
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// One request per connection: GET /file, with "Range: bytes=N-" honoured.
void _serve_one(int client, const char* path)
{
    std::string head;
    char buffer[4096];
    // A request head can arrive in several pieces, so reading goes on to the blank line that ends
    // it. The 64 KiB bound stops a head that never ends.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, size_t(n));
    }
    const int file = ::open(path, O_RDONLY);
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0 || head.rfind("GET /file ", 0) != 0) {
        _send_all(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        if (file >= 0)
            ::close(file);
        return;
    }
    const off_t size = info.st_size;
    off_t from = 0;
    // Header names may come in any case, so the search runs on a lowercase copy. That copy has the
    // same length, which makes the position found in it valid in head as well.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const size_t range = lower.find("\r\nrange: bytes=");
    // The number ends at the dash, so "bytes=1048576-" gives 1048576. An end position after the
    // dash is not read: the reply runs to the end of the file.
    if (range != std::string::npos)
        from = off_t(std::strtoll(head.c_str() + range + std::strlen("\r\nrange: bytes="), nullptr, 10));
    std::string reply;
    // For a file of 100 bytes and a start of 40 the range is "bytes 40-99/100" and the length 60.
    // A start of zero, or one at or past the end, gets the whole file with status 200.
    if (from > 0 && from < size) {
        reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-"
                + std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n";
    } else {
        from = 0;
        reply = "HTTP/1.1 200 OK\r\n";
    }
    reply += "Content-Length: " + std::to_string(size - from)
             + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    if (_send_all(client, reply)) {
        // sendfile advances the offset itself, so the loop needs no count of its own. It can send
        // less than asked, and one call asks for 1 GiB at most. An error ends the body early,
        // which the client sees as a transfer shorter than Content-Length.
        off_t at = from;
        while (at < size) {
            const ssize_t n = ::sendfile(client, file, &at, size_t(std::min<off_t>(size - at, 1 << 30)));
            if (n <= 0)
                break;
        }
    }
    ::close(file);
}

// Forks the server before any thread exists; returns its pid and port.
std::optional<std::pair<pid_t, int>> _start_server(const std::string& path)
{
    // The socket is already listening before the fork, so the parent can connect as soon as this
    // returns: early connections wait in the queue. Port 0 lets the kernel choose a free port, and
    // getsockname reads back which one it was.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    // The child never leaves this loop and serves one connection at a time. It asks for SIGTERM
    // when its parent dies, so a bench that ends early leaves no server behind. In a normal run
    // the caller kills it and waits for it.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            _serve_one(client, path.c_str());
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }
    ::close(listener);
    return std::make_pair(pid, int(ntohs(address.sin_port)));
}

// ---- measuring -------------------------------------------------------------

double _cpu_seconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Covers all threads of this process, including any the Downloader may use, but not the server or
// the peer programs, which are separate processes.
double _own_cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return _cpu_seconds(usage);
}

// ok stays false if the pipe or the spawn fails, or if the program ends by a signal or with a
// nonzero code. The times mean something only when ok is true.
struct Child {
    bool ok = false;
    double seconds = 0.0;
    double cpu_seconds = 0.0;
    std::string out;
};

// Runs a program to its end; its standard output is kept.
Child _run(const std::vector<std::string>& args)
{
    Child result;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes to the pipe; error messages of the program still reach the bench's
    // own stderr.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent must close its own write end before reading. While that end stays open the pipe
    // never reports its end, and the read loop below would not finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return result;
    }
    char buffer[4096];
    // The pipe is drained before the wait: a program whose output fills the pipe would block on
    // writing and never exit. wait4 then gives the CPU time of this one child, while the wall time
    // also includes starting it.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        result.out.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.cpu_seconds = _cpu_seconds(usage);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// A file of pseudo-random bytes and its SHA-256, kept for the next run.
QString _make_source(const QString& path, qint64 size)
{
    // An existing file of the right size is reused with its stored digest, without hashing it
    // again. Changing how the bytes are made therefore needs the old files removed. An empty
    // result means failure to the caller.
    QFile digest_file(path + QStringLiteral(".sha256"));
    if (QFileInfo(path).size() == size && digest_file.open(QIODevice::ReadOnly))
        return QString::fromLatin1(digest_file.readAll().trimmed());

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<quint64> block((4 << 20) / sizeof(quint64));
    // The start value is fixed, so a given size always yields the same bytes. It must not be zero,
    // since shifts and exclusive-ors would then give zero forever.
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 left = size; left > 0;) {
        for (quint64& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // The last block may be cut short: 5 MiB are written as 4 MiB and then 1 MiB. The hash
        // takes exactly the bytes written.
        const qint64 bytes = std::min<qint64>(left, qint64(block.size() * sizeof(quint64)));
        const char* data = reinterpret_cast<const char*>(block.data());
        if (file.write(data, bytes) != bytes)
            return {};
        hash.addData(QByteArrayView(data, bytes));
        left -= bytes;
    }
    file.close();
    const QString digest = QString::fromLatin1(hash.result().toHex());
    // The digest is stored last, after the data file is complete and closed.
    if (!digest_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    digest_file.write(digest.toLatin1());
    return digest;
}

// The figures of one round, ours and the peers' side by side, so that ratios compare measurements
// taken close together. _run_downloader fills the download, verify and step fields; main adds the
// curl, sha256sum and resumed ones, the latter copied from two further Runs.
struct Run {
    double resumed_s = 0.0;        // a resumed download that kept all but its last MiB, hash aside
    double resumed_frames_s = 0.0; // the same, hashed in the frames after the body
    double resumed_longest_step_ms = 0.0;
    int resumed_steps_over_8ms = 0;
    double resumed_sha256sum_s = 0.0;
    double download_s = 0.0;
    double download_cpu_s = 0.0;
    double verify_s = 0.0;
    double longest_step_ms = 0.0;
    double step_p99_ms = 0.0;
    int steps = 0;
    int steps_over_8ms = 0;
    double curl_s = 0.0;
    double curl_cpu_s = 0.0;
    double sha256sum_s = 0.0;
};

// One download through the Downloader on a real frame clock; the timing of
// each of its frame steps is taken around its own handler of the frame.
// With `kept` > 0 the partial file already holds the first `kept` bytes of
// `source`: the download resumes, and its verification is what is measured.
std::optional<Run> _run_downloader(const QString& url, const QString& target, qint64 size, const QString& sha,
                                   bool hash_aside = true, const QString& source = {}, qint64 kept = 0)
{
    runtime::FrameClock clock(runtime::FrameClock::Mode::Real);
    QElapsedTimer step;
    // Connected before the downloader's handler, and the next one after it.
    QObject::connect(&clock, &runtime::FrameClock::frame, &clock, [&](double) { step.start(); });
    downloader::Downloader service(clock);
    service.hash_aside = hash_aside;
    Run run;
    std::vector<double> steps;
    QElapsedTimer wall;
    double cpu_at_start = 0.0;
    double verify_from = -1.0;
    QEventLoop loop;
    QObject::connect(&clock, &runtime::FrameClock::frame, &clock, [&](double) {
        steps.push_back(double(step.nsecsElapsed()) / 1e6);
        const downloader::Phase phase = service.phase();
        // The first frame that sees the body complete marks the end of the download. The negative
        // start value makes this happen once. Done is accepted too, because verification may
        // finish between two frames and Verifying is then never seen here.
        if (verify_from < 0.0 && (phase == downloader::Phase::Verifying || phase == downloader::Phase::Done)) {
            verify_from = double(wall.nsecsElapsed()) / 1e9;
            run.download_s = verify_from;
            run.download_cpu_s = _own_cpu_seconds() - cpu_at_start;
        }
        if (phase == downloader::Phase::Done || phase == downloader::Phase::Failed)
            loop.quit();
    });
    // Ends the wait after ten minutes; the phase check after the loop then turns an unfinished
    // download into a failure.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);

    // Both files go, so that a leftover of an earlier run cannot shorten this download.
    QFile::remove(target);
    QFile::remove(target + QStringLiteral(".part"));
    if (kept > 0) {
        // The partial file is made from the source and cut to the kept length, all before the
        // clocks start, so the copying is not in the figures.
        if (!QFile::copy(source, target + QStringLiteral(".part"))
            || !QFile::resize(target + QStringLiteral(".part"), kept))
            return std::nullopt;
    }
    cpu_at_start = _own_cpu_seconds();
    wall.start();
    service.start(url, target, size, sha);
    clock.start();
    loop.exec();
    clock.stop();
    if (service.phase() != downloader::Phase::Done || QFileInfo(target).size() != size) {
        std::fprintf(stderr, "bench_download: the download did not finish (%s)\n",
                     qPrintable(downloader::phase_name(service.phase())));
        return std::nullopt;
    }
    // In a full download this is the time after the body: a total of 3.0 s with the body done at
    // 2.2 s gives 0.8 s. In a resumed one nothing is subtracted, so it is the whole time from the
    // start.
    run.verify_s = double(wall.nsecsElapsed()) / 1e9 - (kept > 0 ? 0.0 : verify_from);
    std::sort(steps.begin(), steps.end());
    run.longest_step_ms = steps.back();
    // With 200 steps this is element 198 of the sorted list. The index stays below the size for
    // any list that is not empty, and the frame handler adds a step before it ends the loop.
    run.step_p99_ms = steps[steps.size() * 99 / 100];
    run.steps = int(steps.size());
    run.steps_over_8ms = int(std::count_if(steps.begin(), steps.end(), [](double ms) { return ms > 8.0; }));
    return run;
}

double _sum(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double value : values)
        sum += value;
    return sum;
}

// Keeps the order of the runs and gives one value for each, so a ratio is formed within a run
// before any median is taken.
template <typename Fn> std::vector<double> _each(const std::vector<Run>& runs, Fn fn)
{
    std::vector<double> values;
    for (const Run& run : runs)
        values.push_back(fn(run));
    return values;
}

// From the download's start to the build installed, on one real frame clock.
std::optional<double> _ticket_to_installed(const QString& url, const QString& user_data, qint64 size,
                                           const QString& sha)
{
    // The folder is emptied and named in the environment before the Downloader and Installer are
    // made, so each round begins without files of the last one.
    qputenv("VELMORA_USER_DATA", QFile::encodeName(user_data));
    QDir(user_data).removeRecursively();
    QDir().mkpath(user_data);
    runtime::FrameClock clock(runtime::FrameClock::Mode::Real);
    downloader::Downloader download(clock);
    installer::Installer install(clock);
    QEventLoop loop;
    bool ok = false;
    const QVariantMap release{{QStringLiteral("channel"), QStringLiteral("stable")},
                              {QStringLiteral("version"), QStringLiteral("1.0.0")},
                              {QStringLiteral("kind"), QStringLiteral("zip")},
                              {QStringLiteral("exec"), QStringLiteral("bin/game")}};
    // Control passes through signals: a finished download starts the install, and the installed
    // signal ends the loop with ok set. A failure on either side, or the time limit, ends it with
    // ok still false, and the caller gets no figure.
    QObject::connect(&download, &downloader::Downloader::finished, &clock,
                     [&](const QString& path) { install.install(path, release); });
    QObject::connect(&download, &downloader::Downloader::failed, &clock, [&](const QString& message) {
        std::fprintf(stderr, "bench_download: %s\n", qPrintable(message));
        loop.quit();
    });
    QObject::connect(&install, &installer::Installer::installed, &clock, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&install, &installer::Installer::failed, &clock, [&](const QString& message) {
        std::fprintf(stderr, "bench_download: %s\n", qPrintable(message));
        loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    // The timer runs from just before this call until the loop has ended, so it spans the
    // download, its check and the unpacking, with the waits for frames in between.
    download.start(url, installer::downloads_dir() + QStringLiteral("/build.zip"), size, sha);
    clock.start();
    loop.exec();
    clock.stop();
    if (!ok)
        return std::nullopt;
    return double(wall.nsecsElapsed()) / 1e9;
}

int _build_zip_figure(const QString& work, int rounds, int argc, char** argv)
{
    const QString archive = QDir(work).filePath(QStringLiteral("build.zip"));
    if (!bench::make_game_archive(archive, 24576, 512LL << 20)) {
        std::fprintf(stderr, "bench_download: cannot write %s\n", qPrintable(archive));
        return 1;
    }
    const qint64 size = QFileInfo(archive).size();
    const Child digest = _run({"sha256sum", QFile::encodeName(archive).toStdString()});
    if (!digest.ok || digest.out.size() < 64)
        return 1;
    // sha256sum prints the digest as 64 hex digits followed by the file name, hence the length
    // check above and the cut here.
    const QString sha = QString::fromLatin1(digest.out.substr(0, 64).c_str());
    // The server is forked before the QCoreApplication exists, as _start_server needs a process
    // without other threads.
    const auto server = _start_server(QFile::encodeName(archive).toStdString());
    if (!server)
        return 1;
    QCoreApplication app(argc, argv);
    const QString url = QStringLiteral("http://127.0.0.1:%1/file").arg(server->second);
    const std::string fetched = QFile::encodeName(QDir(work).filePath(QStringLiteral("peer.zip"))).toStdString();
    const QString unpacked = QDir(work).filePath(QStringLiteral("peer"));
    std::vector<double> ours;
    std::vector<double> peers;
    std::vector<double> ratios;
    int status = 0;
    for (int i = 0; i < rounds; ++i) {
        const std::optional<double> seconds = _ticket_to_installed(url, QDir(work).filePath(QStringLiteral("user")),
                                                                   size, sha);
        // Our installed build is deleted before the peers run, and theirs before the next round,
        // so the rounds start alike.
        QDir(QDir(work).filePath(QStringLiteral("user"))).removeRecursively();
        QDir(unpacked).removeRecursively();
        const Child curl = _run({"curl", "--silent", "--show-error", "--fail", "--output", fetched, url.toStdString()});
        const Child summed = _run({"sha256sum", fetched});
        const Child unzipped = _run({"unzip", "-q", "-o", fetched, "-d", QFile::encodeName(unpacked).toStdString()});
        QFile::remove(QString::fromStdString(fetched));
        QDir(unpacked).removeRecursively();
        if (!seconds || !curl.ok || !summed.ok || !unzipped.ok) {
            std::fprintf(stderr, "bench_download: a ticket-to-installed round failed\n");
            // A failed round leaves the loop instead of returning, so that the server is still
            // killed and waited for below.
            status = 1;
            break;
        }
        const double peer = curl.seconds + summed.seconds + unzipped.seconds;
        ours.push_back(*seconds);
        peers.push_back(peer);
        // Above 1 means our path was faster: 12 s for the three peers against 8 s for ours gives
        // 1.5.
        ratios.push_back(peer / *seconds);
    }
    ::kill(server->first, SIGTERM);
    ::waitpid(server->first, nullptr, 0);
    if (status != 0)
        return status;
    std::printf("ticket to installed, %.0f MiB ZIP build: %.2f s (peer curl + sha256sum + unzip %.2f s) ratio %.2f\n",
                double(size) / MIB, bench::median(ours), bench::median(peers), bench::median(ratios));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QString work;
    qint64 mib = 1024;
    int rounds = 3;
    bool build_zip = false;
    // Arguments are read as pairs of name and value. A last name without a value is ignored, and
    // so is an unknown pair. Sizes and run counts below 1 are raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--build-zip")
            build_zip = std::atoi(argv[i + 1]) != 0;
        else if (name == "--work")
            work = QString::fromLocal8Bit(argv[i + 1]);
        else if (name == "--mib")
            mib = std::max(1LL, std::atoll(argv[i + 1]));
        else if (name == "--runs")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (work.isEmpty()) {
        std::fprintf(stderr, "usage: bench_download --work DIR [--mib N] [--runs N]\n");
        return 2;
    }
    QDir().mkpath(work);
    if (build_zip)
        return _build_zip_figure(work, rounds, argc, argv);
    const qint64 size = mib << 20;
    const QString source = QDir(work).filePath(QStringLiteral("source.bin"));
    const QString sha = _make_source(source, size);
    if (sha.isEmpty()) {
        std::fprintf(stderr, "bench_download: cannot write %s\n", qPrintable(source));
        return 1;
    }

    // As in the ZIP case, the fork comes before the QCoreApplication. From here on failures set
    // status and leave the loop, so that the server is always stopped.
    const auto server = _start_server(QFile::encodeName(source).toStdString());
    if (!server) {
        std::fprintf(stderr, "bench_download: cannot start the loopback server\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QString url = QStringLiteral("http://127.0.0.1:%1/file").arg(server->second);
    const QString by_downloader = QDir(work).filePath(QStringLiteral("downloaded.bin"));
    const QString by_curl = QDir(work).filePath(QStringLiteral("curl.bin"));

    std::vector<Run> runs;
    int status = 0;
    for (int i = 0; i < rounds && status == 0; ++i) {
        QFile::remove(by_curl);
        std::optional<Run> run = _run_downloader(url, by_downloader, size, sha);
        if (!run) {
            status = 1;
            break;
        }
        // The same bytes, just written, are read back by both hashers.
        const Child summed = _run({"sha256sum", QFile::encodeName(by_downloader).toStdString()});
        QFile::remove(by_downloader);
        const Child fetched = _run({"curl", "--silent", "--show-error", "--fail", "--output",
                                    QFile::encodeName(by_curl).toStdString(), url.toStdString()});
        QFile::remove(by_curl);
        // The sha256sum output must begin with the expected digest. This checks the downloaded
        // bytes with a second program, apart from the Downloader's own verification.
        if (!fetched.ok || !summed.ok || summed.out.rfind(sha.toStdString(), 0) != 0) {
            std::fprintf(stderr, "bench_download: curl or sha256sum failed\n");
            status = 1;
            break;
        }
        run->curl_s = fetched.seconds;
        run->curl_cpu_s = fetched.cpu_seconds;
        run->sha256sum_s = summed.seconds;

        // A resumed download that kept all but its last MiB: its time, from
        // the start to the file in place, is nearly all verification.
        const qint64 kept = size - std::min<qint64>(size / 2, 1 << 20);
        const std::optional<Run> resumed = _run_downloader(url, by_downloader, size, sha, true, source, kept);
        // This has to come before the next download, which deletes the same target file at its
        // start.
        const Child resumed_sum = _run({"sha256sum", QFile::encodeName(by_downloader).toStdString()});
        const std::optional<Run> in_frames = _run_downloader(url, by_downloader, size, sha, false, source, kept);
        QFile::remove(by_downloader);
        if (!resumed || !in_frames || !resumed_sum.ok) {
            std::fprintf(stderr, "bench_download: the resumed download or its sha256sum failed\n");
            status = 1;
            break;
        }
        // For a resumed run verify_s holds the whole time from start to finish, so the last MiB
        // fetched is part of it.
        run->resumed_s = resumed->verify_s;
        run->resumed_longest_step_ms = resumed->longest_step_ms;
        run->resumed_steps_over_8ms = resumed->steps_over_8ms;
        run->resumed_frames_s = in_frames->verify_s;
        run->resumed_sha256sum_s = resumed_sum.seconds;
        runs.push_back(*run);
    }
    ::kill(server->first, SIGTERM);
    ::waitpid(server->first, nullptr, 0);
    if (status != 0)
        return status;

    const double mibs = double(size) / MIB;
    // The ratio divides the peer's time by ours, which equals our throughput over the peer's: 2.0
    // s for curl and 1.6 s for the Downloader give 1.25, and higher is better.
    std::printf("download throughput: %.1f MiB/s (peer %.1f MiB/s) ratio %.2f\n",
                bench::median(_each(runs, [&](const Run& r) { return mibs / r.download_s; })),
                bench::median(_each(runs, [&](const Run& r) { return mibs / r.curl_s; })),
                bench::median(_each(runs, [](const Run& r) { return r.curl_s / r.download_s; })));
    // Here the ratio is turned round, ours over the peer's, so lower is better. Our side counts
    // this whole process up to the end of the body, the peer's side the curl process from start to
    // exit.
    std::printf("download CPU time: %.2f s (peer %.2f s) ratio %.2f\n",
                bench::median(_each(runs, [](const Run& r) { return r.download_cpu_s; })),
                bench::median(_each(runs, [](const Run& r) { return r.curl_cpu_s; })),
                bench::median(_each(runs, [](const Run& r) { return r.download_cpu_s / r.curl_cpu_s; })));
    std::printf("verification throughput: %.1f MiB/s (peer %.1f MiB/s) ratio %.2f\n",
                bench::median(_each(runs, [&](const Run& r) { return mibs / r.verify_s; })),
                bench::median(_each(runs, [&](const Run& r) { return mibs / r.sha256sum_s; })),
                bench::median(_each(runs, [](const Run& r) { return r.sha256sum_s / r.verify_s; })));
    std::printf("resumed verification throughput: %.1f MiB/s (peer sha256sum %.1f MiB/s) ratio %.2f\n",
                bench::median(_each(runs, [&](const Run& r) { return mibs / r.resumed_s; })),
                bench::median(_each(runs, [&](const Run& r) { return mibs / r.resumed_sha256sum_s; })),
                bench::median(_each(runs, [](const Run& r) { return r.resumed_sha256sum_s / r.resumed_s; })));
    std::printf("resumed verification hashed in the frames: %.1f MiB/s (peer sha256sum %.1f MiB/s) ratio %.2f\n",
                bench::median(_each(runs, [&](const Run& r) { return mibs / r.resumed_frames_s; })),
                bench::median(_each(runs, [&](const Run& r) { return mibs / r.resumed_sha256sum_s; })),
                bench::median(_each(runs, [](const Run& r) { return r.resumed_sha256sum_s / r.resumed_frames_s; })));
    // The longest step is a median over the runs, but the slow steps are added up, so that a
    // single bad run still shows.
    std::printf("resumed download: longest frame step %.2f ms, steps over 8 ms in all runs %.0f\n",
                bench::median(_each(runs, [](const Run& r) { return r.resumed_longest_step_ms; })),
                _sum(_each(runs, [](const Run& r) { return double(r.resumed_steps_over_8ms); })));
    // Kept in a variable because it is used twice: the median shows the usual run, the maximum the
    // worst one. The maximum needs at least one run, which the lower bound on the run count
    // ensures.
    const std::vector<double> longest = _each(runs, [](const Run& r) { return r.longest_step_ms; });
    std::printf("longest downloader frame step: %.2f ms\n", bench::median(longest));
    std::printf("longest downloader frame step, worst run: %.2f ms\n",
                *std::max_element(longest.begin(), longest.end()));
    std::printf("99th percentile downloader frame step: %.2f ms\n",
                bench::median(_each(runs, [](const Run& r) { return r.step_p99_ms; })));
    std::printf("downloader frame steps over 8 ms, all runs: %.0f of %.0f\n",
                _sum(_each(runs, [](const Run& r) { return double(r.steps_over_8ms); })),
                _sum(_each(runs, [](const Run& r) { return double(r.steps); })));
    return 0;
}
