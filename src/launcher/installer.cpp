#include "installer.h"

#include "launcher/account.h"
#include "launcher/byte_size.h"
#include "launcher/disk_writes.h"
#include "launcher/package.h"
#include "runtime/app.h"
#include "runtime/crypto.h"
#include "runtime/frame_clock.h"
#include "runtime/state_file.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSet>

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace installer {

QString registry_path;
QString root;

namespace {

Q_LOGGING_CATEGORY(lc_install, "velmora.install", QtWarningMsg)

const QString APPIMAGE_NAME = QStringLiteral("QuintarVelmora.AppImage");
const QString PACK_NAME = QStringLiteral("game.pck");
const QString SESSION_VARIABLE = QStringLiteral("VELMORA_LAUNCHER_SESSION");
const QString NAME_VARIABLE = QStringLiteral("VELMORA_LAUNCHER_NAME");

QString _registry_in_use()
{
    return registry_path.isEmpty() ? default_registry() : registry_path;
}

QString _absolute(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

QString _root_in_use()
{
    return _absolute(root.isEmpty() ? default_root() : root);
}

QString _text(const QVariant& value)
{
    return value.isValid() ? value.toString() : QString();
}

std::optional<runtime::StateFile> _load_registry()
{
    runtime::StateFile registry;
    if (!registry.load(_registry_in_use()))
        return std::nullopt;
    return registry;
}

QString _registry_text(const QString& channel, const QString& key)
{
    const std::optional<runtime::StateFile> registry = _load_registry();
    return registry ? _text(registry->value(channel, key)) : QString();
}

// A version names a folder, so it must be a plain file name. A name ending
// in "." is refused: "." and ".." name the channel folder or the games root,
// and Windows drops trailing dots, so "..." would be the channel folder and
// "1.0." the folder of "1.0".
bool _valid_version(const QString& version)
{
    static const QString FORBIDDEN = QStringLiteral("\":/\\?*|%<>");
    if (version.isEmpty() || version.front().isSpace() || version.back().isSpace()
        || version.back() == QLatin1Char('.'))
        return false;
    for (const QChar c : version) {
        if (FORBIDDEN.contains(c))
            return false;
    }
    return true;
}

// The folder the channel's section names for removal: its `folder`, else the
// version folder of its `version`; "" when there is none. Only a folder laid
// out as a version folder of that channel and version qualifies, under
// whichever games root it was installed: a registry edited by hand could
// name any folder at all.
QString _registered_folder(const runtime::StateFile& registry, const QString& channel)
{
    const QString version = _text(registry.value(channel, QStringLiteral("version")));
    const QString dir = QDir::cleanPath(registry.has_key(channel, QStringLiteral("folder"))
                                            ? _text(registry.value(channel, QStringLiteral("folder")))
                                            : (version.isEmpty() ? QString() : folder(channel, version)));
    const QFileInfo info(dir);
    if (!QDir::isAbsolutePath(dir) || !_valid_version(version) || info.fileName() != version
        || QFileInfo(info.path()).fileName() != channel)
        return {};
    return dir;
}

const QString REMOVING = QStringLiteral("removing");

// Whether `dir` is laid out as a version folder of `channel`
// (<games root>/<channel>/<version>) and no channel has it installed now:
// only such a folder is removed as the leftover of a replaced version.
bool _vouched_removal(const runtime::StateFile& registry, const QString& channel, const QString& dir);

// The folders of replaced versions that the registry records as still to be
// removed, in the order recorded; those it cannot vouch for are left out.
QStringList _recorded_removals(const runtime::StateFile& registry)
{
    QStringList folders;
    for (const QString& channel : registry.sections()) {
        for (const QVariant& item : registry.value(channel, REMOVING).toList()) {
            const QString dir = QDir::cleanPath(_text(item));
            if (_vouched_removal(registry, channel, dir) && !folders.contains(dir))
                folders << dir;
        }
    }
    return folders;
}

void _record_removal(runtime::StateFile& registry, const QString& channel, const QString& dir)
{
    QVariantList folders = registry.value(channel, REMOVING).toList();
    if (!folders.contains(dir))
        folders << dir;
    registry.set_value(channel, REMOVING, folders);
}

// Drops `dir` from every channel's list of folders still to be removed.
void _forget_removal(const QString& dir)
{
    runtime::StateFile registry;
    const QString path = _registry_in_use();
    if (!registry.load(path))
        return;
    bool changed = false;
    for (const QString& channel : registry.sections()) {
        if (!registry.has_key(channel, REMOVING))
            continue;
        QVariantList folders = registry.value(channel, REMOVING).toList();
        if (folders.removeAll(dir) == 0)
            continue;
        changed = true;
        if (folders.isEmpty())
            registry.erase_key(channel, REMOVING);
        else
            registry.set_value(channel, REMOVING, folders);
    }
    // The record only speeds up a later clean-up; the log keeps a failure.
    if (changed && !registry.save(path))
        qCWarning(lc_install).noquote() << "The install registry could not record the folders left to remove in"
                                        << path;
}

// Whether two paths name the same folder, also when one reaches it through a
// link or by another spelling the file system takes for the same name.
bool _same_folder(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(a.toStdU16String()),
                                       std::filesystem::path(b.toStdU16String()), error);
}

bool _vouched_removal(const runtime::StateFile& registry, const QString& channel, const QString& dir)
{
    const QFileInfo info(dir);
    if (!QDir::isAbsolutePath(dir) || !_valid_version(info.fileName()) || QFileInfo(info.path()).fileName() != channel)
        return false;
    for (const QString& section : registry.sections()) {
        const QString installed = _registered_folder(registry, section);
        if (!installed.isEmpty() && _same_folder(installed, dir))
            return false;
    }
    return true;
}

bool _on_windows()
{
    return runtime::os_name() == QLatin1String("Windows");
}

void _make_executable(const QString& path)
{
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup
                                    | QFile::ExeOther);
}

// The files directly inside a bundle's "Contents/MacOS", visible ones only,
// in alphabetical order.
QStringList _bundle_programs(const QString& bundle)
{
    const QDir macos(bundle + QStringLiteral("/Contents/MacOS"));
    QStringList paths;
    for (const QString& name : macos.entryList(QDir::Files, QDir::Name))
        paths << macos.filePath(name);
    return paths;
}

} // namespace

// `dir` joined with `name`, or "" when the result would not lie strictly
// inside `dir`.
QString _join_inside(const QString& dir, const QString& name)
{
    if (!_safe_relative(name))
        return {};
    const QString base = QDir::cleanPath(dir);
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + name);
    if (!joined.startsWith(base + QLatin1Char('/')) || joined.size() <= base.size() + 1)
        return {};
    return joined;
}

QString default_registry()
{
    return runtime::user_data_dir() + QStringLiteral("/installed.cfg");
}

QString default_root()
{
    return runtime::user_data_dir() + QStringLiteral("/games");
}

QString folder(const QString& channel, const QString& version)
{
    return QDir::cleanPath(_root_in_use() + QLatin1Char('/') + channel + QLatin1Char('/') + version);
}

QString downloads_dir()
{
    const QString games = _root_in_use();
    if (games == _absolute(default_root()))
        return _absolute(runtime::user_data_dir() + QStringLiteral("/downloads"));
    return games + QStringLiteral("/.downloads");
}

void use_root(const QString& path)
{
    root = !path.isEmpty() && writable(path) ? _absolute(path) : QString();
}

bool writable(const QString& path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    QFile probe(QDir(path).filePath(QStringLiteral(".velmora-write-test")));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

QString version_of(const QString& channel)
{
    const std::optional<runtime::StateFile> registry = _load_registry();
    if (!registry)
        return {};
    const QString program_path = _text(registry->value(channel, QStringLiteral("program")));
    if (program_path.isEmpty() || !QFileInfo::exists(program_path))
        return {};
    return _text(registry->value(channel, QStringLiteral("version")));
}

QVariantMap entry(const QString& channel)
{
    QVariantMap values;
    const std::optional<runtime::StateFile> registry = _load_registry();
    if (!registry)
        return values;
    for (const QString& key : registry->keys(channel))
        values.insert(key, registry->value(channel, key));
    return values;
}

QString program(const QString& channel)
{
    return _registry_text(channel, QStringLiteral("program"));
}

QString installed_folder(const QString& channel)
{
    return _registry_text(channel, QStringLiteral("folder"));
}

bool newer(const QString& a, const QString& b)
{
    return package::newer(a, b);
}

void _remove_tree(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        QFile::remove(path);
        return;
    }
    if (!info.isDir())
        return;
    QDir(path).removeRecursively();
}

bool _safe_relative(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    return !name.contains(QLatin1String("..")) && !name.contains(QLatin1Char(':'));
}

// ---------------------------------------------------------------------------

struct Installer::Archive {
    zip_t* zip = nullptr;
    QFile ahead;         // the archive again, for the read-ahead hints
    qint64 ahead_to = 0; // end of what the disk cache was asked to hold
    bool aside = false;  // opened outside the frame, and closed there too
    ~Archive()
    {
        if (zip)
            zip_discard(zip);
    }
};

// An opened archive and its entry names; no archive when the file is not one.
struct Installer::Listing {
    zip_t* zip = nullptr;
    QStringList names;
    qint64 declared = 0; // what the file entries say they unpack to, saturated
    // Entries whose place a later entry of the same name takes: extracted
    // one after the other the later one would win, so only it is extracted.
    std::vector<bool> superseded;
    // A file entry stands where another entry needs a folder: which of them
    // fails depends on their order, so such an archive is extracted in order.
    bool conflicting = false;

    Listing() = default;
    Listing(Listing&& other) noexcept
        : zip(std::exchange(other.zip, nullptr)), names(std::move(other.names)), declared(other.declared),
          superseded(std::move(other.superseded)), conflicting(other.conflicting)
    {}
    Listing& operator=(Listing&& other) noexcept
    {
        std::swap(zip, other.zip);
        std::swap(names, other.names);
        std::swap(declared, other.declared);
        std::swap(superseded, other.superseded);
        std::swap(conflicting, other.conflicting);
        return *this;
    }
    ~Listing()
    {
        if (zip)
            zip_discard(zip);
    }

    static Listing read(const QByteArray& path)
    {
        Listing listing;
        int error = 0;
        listing.zip = zip_open(path.constData(), ZIP_RDONLY, &error);
        if (!listing.zip)
            return listing;
        const zip_int64_t count = zip_get_num_entries(listing.zip, 0);
        listing.names.reserve(qsizetype(count));
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(listing.zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            listing.names << (name ? QString::fromUtf8(name) : QString());
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(listing.zip, zip_uint64_t(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
                const qint64 size = stat.size > zip_uint64_t(std::numeric_limits<qint64>::max())
                                        ? std::numeric_limits<qint64>::max()
                                        : qint64(stat.size);
                listing.declared = size > std::numeric_limits<qint64>::max() - listing.declared
                                       ? std::numeric_limits<qint64>::max()
                                       : listing.declared + size;
            }
        }
        listing.superseded.assign(size_t(listing.names.size()), false);
        QHash<QString, qsizetype> last;
        for (qsizetype i = listing.names.size() - 1; i >= 0; --i) {
            QString place = QDir::cleanPath(listing.names.at(i));
            if (last.contains(place))
                listing.superseded[size_t(i)] = true;
            else
                last.insert(place, i);
        }
        QSet<QString> files;
        QSet<QString> folders;
        for (const QString& name : std::as_const(listing.names)) {
            QString place = QDir::cleanPath(name);
            if (name.endsWith(QLatin1Char('/')))
                folders.insert(place);
            else
                files.insert(place);
            for (qsizetype slash = place.lastIndexOf(QLatin1Char('/')); slash > 0;
                 slash = place.lastIndexOf(QLatin1Char('/'), slash - 1))
                folders.insert(place.left(slash));
        }
        listing.conflicting = files.intersects(folders);
        return listing;
    }
};

// The extraction of a whole archive on worker threads. Entries are taken in
// archive order from a shared counter; each worker has its own reader of the
// archive and its own slice buffer, so memory stays a few slices a worker.
// The first failure (lowest entry) is kept; the others stop after the entry
// they are on. The frames only read the counters and, at the end, the result.
struct Installer::Parallel {
    struct Failure {
        qint64 index = -1;
        QString message;
        QString file;       // for a write that failed
        bool space = false; // the disk said it is full
    };

    QByteArray archive;
    QString dir;
    QStringList names;
    std::vector<bool> superseded;
    qint64 slice_bytes = 0;
    bool windows = false;

    std::atomic<qint64> next{0};
    std::atomic<qint64> handled{0};
    std::atomic<qint64> written{0};
    std::atomic<bool> stopping{false};
    std::atomic<int> running{0};
    std::mutex lock;
    std::optional<Failure> failure; // under `lock`
    QString last_file;              // under `lock`: the last file written
    qint64 last_index = -1;
    std::vector<QString> outputs; // the file each entry wrote, by entry; each slot has one writer
    std::vector<std::thread> threads;

    ~Parallel()
    {
        stopping = true;
        for (std::thread& thread : threads)
            thread.join();
    }
    bool done() const { return running == 0; }

    void fail(Failure found)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (!failure || found.index < failure->index)
            failure = std::move(found);
        stopping = true;
    }

    void work()
    {
        int error = 0;
        zip_t* zip = zip_open(archive.constData(), ZIP_RDONLY, &error);
        if (!zip) {
            fail({-1, QStringLiteral("The download is not a valid archive."), {}, false});
        } else {
            QByteArray buffer(qsizetype(std::max<qint64>(1, slice_bytes)), Qt::Uninitialized);
            for (qint64 i; !stopping && (i = next++) < names.size();) {
                if (!extract(zip, i, buffer))
                    break;
                ++handled;
            }
            zip_discard(zip);
        }
        --running;
    }

    bool extract(zip_t* zip, qint64 index, QByteArray& buffer)
    {
        const QString& name = names.at(index);
        const QString out = _join_inside(dir, name);
        if (out.isEmpty() || superseded[size_t(index)])
            return true;
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(out);
            return true;
        }
        const auto invalid = [&] {
            fail({index, QStringLiteral("The download is not a valid archive."), {}, false});
            return false;
        };
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(index), 0);
        if (!file)
            return invalid();
        const auto done_with = qScopeGuard([file] { zip_fclose(file); });
        qint64 size = -1;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            size = qint64(stat.size);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        const bool executable = zip_file_get_external_attributes(zip, zip_uint64_t(index), 0, &system, &attributes) == 0
                                && system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0100) != 0;
        QDir().mkpath(QFileInfo(out).path());
        // Always a regular file: a link entry's target text becomes its content.
        QFile output(out);
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            fail({index, QStringLiteral("Could not write %1.").arg(out), out,
                  output.error() == QFileDevice::ResourceError});
            return false;
        }
        qint64 taken = 0;
        for (;;) {
            if (stopping)
                return false;
            const zip_int64_t read = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
            // More than the archive states for the entry is refused before it is written.
            if (read < 0 || (size >= 0 && taken + read > size))
                return invalid();
            if (read == 0)
                break;
            if (output.write(buffer.constData(), read) != read) {
                fail({index, QStringLiteral("Could not write %1.").arg(out), out,
                      output.error() == QFileDevice::ResourceError});
                return false;
            }
            taken += read;
            written += read;
        }
        if (size >= 0 && taken != size)
            return invalid();
        output.close();
        if (executable && !windows)
            _make_executable(out);
        outputs[size_t(index)] = out;
        const std::lock_guard<std::mutex> hold(lock);
        if (index > last_index) {
            last_index = index;
            last_file = out;
        }
        return true;
    }
};

// A listing read on a thread of its own, which does nothing else: the frames
// only look whether it is ready and then take it. Going away, it waits for
// the thread.
struct Installer::Opening {
    std::future<Listing> listing;

    // Null when no thread could be had.
    static std::unique_ptr<Opening> start(const QString& path)
    {
        auto opening = std::make_unique<Opening>();
        try {
            opening->listing = std::async(std::launch::async, &Listing::read, QFile::encodeName(path));
        } catch (const std::system_error&) {
            return nullptr;
        }
        return opening;
    }

    bool ready() const { return listing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

// The entry being extracted: read from the archive and written out a slice
// at a time.
struct Installer::OpenEntry {
    zip_file_t* file = nullptr;
    QFile out;
    qint64 size = -1; // uncompressed size when the archive states it
    qint64 packed = 0; // compressed size, 0 when unknown
    qint64 written = 0;
    qint64 written_back = 0; // what the disk was asked to write out
    quint64 reserving = 0;   // the space being set aside for it, until disk_writes::finished()
    bool executable = false;
    ~OpenEntry()
    {
        if (file)
            zip_fclose(file);
        // An entry cut short gives back the space set aside past its data;
        // one still being set aside stays until its folder goes.
        if (reserving != 0 && out.isOpen() && written < size && disk_writes::finished(reserving))
            out.resize(written);
    }
};

// The removal of a folder tree spread over frames: files and links as they
// are found, then the folders, deepest first. Links are removed, never
// followed; whatever cannot be deleted stays. Freeing a large file's blocks
// can take longer than a frame, so a file of our own (no other link to it) is
// shrunk by `shrink_bytes` at a time before it is deleted.
struct Installer::Removal {
    Removal(const QString& path, qint64 shrink)
        : dir(path), entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories),
          shrink_bytes(std::max<qint64>(1, shrink))
    {}
    ~Removal() { _close(); }
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;

    const QString& path() const { return dir; }
    bool done() const { return finished; }

    // Removes entries until `budget_ms` of `spent` have passed, at least one;
    // true once the tree is gone.
    bool step(const QElapsedTimer& spent, int budget_ms)
    {
        bool worked = false;
        const auto out_of_time = [&] {
            const bool out = worked && spent.elapsed() >= budget_ms;
            worked = true;
            return out;
        };
        while (!shrinking.isEmpty() || entries.hasNext()) {
            if (out_of_time())
                return false;
            if (!shrinking.isEmpty()) {
                _shrink();
                continue;
            }
            const QString path = entries.next();
            const QFileInfo info = entries.fileInfo();
            if (info.isDir() && !info.isSymLink())
                folders << path;
            else if (!_start_shrinking(path, info))
                QFile::remove(path);
        }
        while (!folders.isEmpty()) {
            if (out_of_time())
                return false;
            QDir().rmdir(folders.takeLast());
        }
        QDir().rmdir(dir);
        finished = true;
        return true;
    }

private:
    bool _start_shrinking(const QString& path, const QFileInfo& info)
    {
#if defined(Q_OS_UNIX)
        if (info.isSymLink() || !info.isFile() || info.size() <= shrink_bytes)
            return false;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat status {};
        // A second link keeps the content alive: only the name goes.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
            ::close(fd);
            return false;
        }
        shrinking = path;
        shrinking_fd = fd;
        shrinking_size = qint64(status.st_size);
        return true;
#else
        Q_UNUSED(path);
        Q_UNUSED(info);
        return false;
#endif
    }

    void _shrink()
    {
#if defined(Q_OS_UNIX)
        shrinking_size = std::max<qint64>(0, shrinking_size - shrink_bytes);
        if (shrinking_size > 0 && ::ftruncate(shrinking_fd, off_t(shrinking_size)) == 0)
            return;
#endif
        _close();
        QFile::remove(shrinking);
        shrinking.clear();
    }

    void _close()
    {
#if defined(Q_OS_UNIX)
        if (shrinking_fd >= 0)
            ::close(shrinking_fd);
#endif
        shrinking_fd = -1;
    }

    QString dir;
    QDirIterator entries;
    QStringList folders;
    qint64 shrink_bytes;
    bool finished = false;
    QString shrinking; // the file being shrunk, or ""
    int shrinking_fd = -1;
    qint64 shrinking_size = 0;
};

Installer::Installer(runtime::FrameClock& clock, QObject* parent) : QObject(parent), _clock(clock)
{
    setObjectName(QStringLiteral("Installer"));
    connect(&_clock, &runtime::FrameClock::frame, this, [this](double) { _step(); });
    connect(this, &Installer::failed, this,
            [](const QString& message) { qCWarning(lc_install).noquote() << "install failed:" << message; });
    connect(this, &Installer::installed, this, [](const QString& channel, const QString& version) {
        qCDebug(lc_install).noquote() << "installed" << channel << version;
    });
}

Installer::~Installer() = default;

int Installer::default_workers()
{
    // Beside the window's thread; a few are enough to keep a disk busy.
    return std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 4);
}

QString Installer::default_removal_helper()
{
#if defined(Q_OS_UNIX)
    // A fixed place, never one found through PATH.
    const QString rm = QStringLiteral("/bin/rm");
    if (QFileInfo(rm).isExecutable())
        return rm;
#endif
    return {};
}

void Installer::install(const QString& download, const QVariantMap& release)
{
    const QString channel = _text(release.value(QStringLiteral("channel")));
    const QString version = _text(release.value(QStringLiteral("version")));
    const QString kind = _text(release.value(QStringLiteral("kind")));
    if (channel.isEmpty() || !_valid_version(version)) {
        Q_EMIT failed(QStringLiteral("The server sent an invalid release."));
        return;
    }

    const QString dir = folder(channel, version);
    qCDebug(lc_install).noquote() << "installing" << channel << version << kind << "into" << dir;
    _remove_tree(dir);
    QDir().mkpath(dir);

    if (kind == QLatin1String("appimage") || kind == QLatin1String("pck")) {
        const bool appimage = kind == QLatin1String("appimage");
        const QString target = dir + QLatin1Char('/') + (appimage ? APPIMAGE_NAME : PACK_NAME);
        if (!QFile::rename(download, target)) {
            Q_EMIT failed(QStringLiteral("Could not move the game into place."));
            return;
        }
        if (appimage)
            _make_executable(target);
        _register(channel, version, kind, target, release);
        return;
    }

    if (kind == QLatin1String("zip")) {
        _close_archive();
        // A removal under way stays recorded and is taken up again when this install ends.
        _removal.reset();
        _removals.clear();
        _helped.clear();
        _job.reset();
        _zip_files.clear();
        _zip_index = 0;
        _zip_consumed = 0;
        _made_dir.clear();
        const Job job{download, dir, release, _clock.frame_count(), 0, {}, 0, false};
        if (QFileInfo(download).size() >= open_aside_bytes && (_opening = Opening::start(download))) {
            _job = job;
            return;
        }
        if (!_take_listing(Listing::read(QFile::encodeName(download)), download)) {
            Q_EMIT failed(QStringLiteral("The download is not a valid archive."));
            return;
        }
        _job = job;
        _fits(_zip_declared);
        return;
    }

    Q_EMIT failed(QStringLiteral("This launcher cannot install \"%1\" builds. Update the launcher.").arg(kind));
}

void Installer::uninstall(const QString& channel)
{
    runtime::StateFile registry;
    const QString path = _registry_in_use();
    if (!registry.load(path))
        return;
    if (const QString dir = _registered_folder(registry, channel); !dir.isEmpty())
        _remove_tree(dir);
    // Folders of replaced versions still to be removed stay recorded.
    const QVariant leftovers = registry.value(channel, REMOVING);
    registry.erase_section(channel);
    if (!leftovers.toList().isEmpty())
        registry.set_value(channel, REMOVING, leftovers);
    // The build's folder is gone, so the channel reads as not installed
    // either way; the log says why its section stayed.
    if (!registry.save(path))
        qCWarning(lc_install).noquote() << "The install registry could not be saved after uninstalling" << channel;
}

// Unlinking a file of a GiB whose pages the disk cache still holds keeps the
// kernel busy for up to a second in the call. A large download is therefore
// renamed out of the way (instant: the same folder) and unlinked by the
// removal helper, outside the frame; a small one, or one without a helper,
// is removed at once.
void Installer::_discard(const QString& path)
{
    if (!removal_helper.isEmpty() && QFileInfo(path).size() > shrink_bytes) {
        const QString doomed = path + QStringLiteral(".removing-")
                               + QString::fromLatin1(runtime::crypto::random_bytes(6).toHex());
        if (QFile::rename(path, doomed)) {
            runtime::processes::ProcessHandle helper = runtime::processes::ProcessHandle::start(
                removal_helper, {QStringLiteral("-f"), QStringLiteral("--"), doomed},
                QProcessEnvironment::systemEnvironment());
            if (helper.pid() > 0) {
                _discards.push_back(std::move(helper));
                return;
            }
            QFile::remove(doomed);
            return;
        }
    }
    QFile::remove(path);
}

void Installer::_step()
{
    // Helpers that have finished are let go of (and reaped).
    std::erase_if(_discards, [](runtime::processes::ProcessHandle& helper) { return !helper.running(); });
    if (!_removals_checked) {
        _removals_checked = true;
        if (!busy()) {
            runtime::StateFile registry;
            if (registry.load(_registry_in_use()))
                _removals = _recorded_removals(registry);
            _start_next_removal();
        }
    }
    // Extraction starts in the frame after install(), never in the frame that called it.
    if ((!_job && !busy()) || (_job && _clock.frame_count() == _job->started_in_frame))
        return;
    if (_opening) {
        if (!_opening->ready())
            return;
        const bool opened = _take_listing(_opening->listing.get(), _job->download);
        _opening.reset();
        if (!opened) {
            _abort(QStringLiteral("The download is not a valid archive."));
            return;
        }
        _zip->aside = true;
        if (!_fits(_zip_declared))
            return;
    }
    QElapsedTimer spent;
    spent.start();
    if (_removal || !_helped.isEmpty()) {
        if (!_removal_step(spent))
            return;
        if (_job) {
            const QVariantMap release = _job->release;
            _job.reset();
            Q_EMIT installed(_text(release.value(QStringLiteral("channel"))),
                             _text(release.value(QStringLiteral("version"))));
        }
        return;
    }
    // Like the frames' own extraction, the workers begin in the frame after install().
    if (_job && !_job->parallel_tried) {
        _job->parallel_tried = true;
        _start_parallel();
    }
    if (_parallel && !_parallel_step())
        return;
    const qint64 total = _zip_files.size();
    bool worked = false;
    while (_zip_index < total) {
        if (worked && spent.elapsed() >= budget_ms)
            break;
        // An entry waiting for its disk space: a later frame writes it.
        if (_entry && !disk_writes::finished(_entry->reserving))
            break;
        worked = true;
        if (!_extract_slice())
            return;
    }
    _read_ahead();
    Q_EMIT progressed(_zip_index, total);
    // Finishing (closing the archive, saving the registry, removing the old
    // folder) gets a frame of its own when this one's budget is spent.
    if (_job && _zip_index >= total && (!worked || spent.elapsed() < budget_ms) && _settled())
        _finish();
}

// One frame of the removals; true once none is left. A removed folder is
// dropped from the registry only once the disk has settled: the save waits
// for the disk, and right after thousands of unlinks that wait is long. If
// the launcher quits first, the next start finds the folder gone and drops it.
bool Installer::_removal_step(const QElapsedTimer& spent)
{
    if (!_helped.isEmpty()) {
        if (_helper.running())
            return false;
        // Whatever the helper could not remove is removed here, in the budget.
        const QString helped = std::exchange(_helped, QString());
        _removal = std::make_unique<Removal>(helped, shrink_bytes);
        return false;
    }
    if (!_removal->done()) {
        _removal->step(spent, budget_ms);
        return false;
    }
    const QString removed = _removal->path();
    _removal.reset();
    _clock.after(FORGET_REMOVAL_SECONDS, this, [removed] { _forget_removal(removed); });
    return !_start_next_removal();
}

// Starts removing the next folder of the list; false when none is left.
// A link or file in a folder's place is removed at once.
bool Installer::_start_next_removal()
{
    while (!_removals.isEmpty()) {
        const QString next = _removals.takeFirst();
        const QFileInfo info(next);
        qCDebug(lc_install).noquote() << "removing the replaced folder" << next;
        if (info.isDir() && !info.isSymLink()) {
            if (!removal_helper.isEmpty()) {
                // Never into another file system mounted inside, never through a link.
                _helper = runtime::processes::ProcessHandle::start(
                    removal_helper,
                    {QStringLiteral("-rf"), QStringLiteral("--one-file-system"), QStringLiteral("--"), next},
                    QProcessEnvironment::systemEnvironment());
                if (_helper.pid() > 0) {
                    _helped = next;
                    return true;
                }
            }
            _removal = std::make_unique<Removal>(next, shrink_bytes);
            return true;
        }
        _remove_tree(next);
        _forget_removal(next);
    }
    return false;
}

// One unit of work: skips an entry, creates a folder, or moves one slice of
// a file entry. False when the extraction was aborted.
bool Installer::_extract_slice()
{
    if (!_entry) {
        const QString& name = _zip_files.at(_zip_index);
        const QString out = _join_inside(_job->dir, name);
        if (out.isEmpty()) {
            ++_zip_index;
            return true;
        }
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(out);
            ++_zip_index;
            return true;
        }
        if (!_open_entry(out))
            return false;
        if (_entry->reserving != 0)
            return true;
    }
    return _read_slice();
}

bool Installer::_open_entry(const QString& out)
{
    const zip_uint64_t index = zip_uint64_t(_zip_index);
    auto opened = std::make_unique<OpenEntry>();
    opened->file = zip_fopen_index(_zip->zip, index, 0);
    if (!opened->file) {
        _abort(QStringLiteral("The download is not a valid archive."));
        return false;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(_zip->zip, index, 0, &stat) == 0) {
        if (stat.valid & ZIP_STAT_SIZE)
            opened->size = qint64(stat.size);
        if (stat.valid & ZIP_STAT_COMP_SIZE)
            opened->packed = qint64(stat.comp_size);
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(_zip->zip, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
        opened->executable = ((attributes >> 16) & 0100) != 0;

    const QString parent = QFileInfo(out).path();
    if (parent != _made_dir) {
        QDir().mkpath(parent);
        _made_dir = parent;
    }
    // Always a regular file: a link entry's target text becomes its content.
    opened->out.setFileName(out);
    if (!opened->out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        _abort(QStringLiteral("Could not write %1.").arg(out));
        return false;
    }
    // A large file is written into space set aside first: allocated as it
    // is written out, the disk's free space is read meanwhile, and writes to
    // the file wait for that, a frame at a time.
    if (reserve_bytes > 0 && opened->size >= reserve_bytes)
        opened->reserving = disk_writes::start_reserve(opened->out.handle(), 0, opened->size);
    _entry = std::move(opened);
    return true;
}

bool Installer::_read_slice()
{
    if (_buffer.size() != slice_bytes)
        _buffer.resize(qsizetype(std::max<qint64>(1, slice_bytes)));
    OpenEntry& current = *_entry;
    // -1 after an abort, 0 at the end of the entry, else the bytes moved.
    const auto move = [&]() -> qint64 {
        const zip_int64_t read = zip_fread(current.file, _buffer.data(), zip_uint64_t(_buffer.size()));
        // More than the archive states for the entry is refused before it is
        // written: the reader does not hold an entry to its stated size.
        if (read < 0 || (current.size >= 0 && current.written + read > current.size)) {
            _abort(QStringLiteral("The download is not a valid archive."));
            return -1;
        }
        if (read > 0 && current.out.write(_buffer.constData(), read) != read) {
            _write_failed(current.out);
            return -1;
        }
        current.written += read;
        _job->written += read;
        if (current.written - current.written_back >= disk_writes::WRITEBACK_STEP) {
            if (disk_writes::start_writeback(current.out.handle(), current.written_back,
                                             current.written - current.written_back))
                current.written_back = current.written;
        }
        return read;
    };
    qint64 moved = move();
    if (moved < 0)
        return false;
    if (moved > 0 && (current.size < 0 || current.written < current.size))
        return true;
    // The stated size is reached: read on to the end, where the checksum is tested.
    if (moved > 0) {
        moved = move();
        if (moved < 0)
            return false;
        if (moved > 0)
            return true;
    }
    if (current.size >= 0 && current.written != current.size) {
        _abort(QStringLiteral("The download is not a valid archive."));
        return false;
    }
    current.out.close();
    if (current.executable && !_on_windows())
        _make_executable(current.out.fileName());
    _zip_consumed += current.packed;
    _job->last_file = current.out.fileName();
    _entry.reset();
    ++_zip_index;
    return true;
}

// Entries are read in the archive's order, so about where the reading is
// follows from the compressed sizes handled. The part of the archive the
// next frames read is asked into the disk cache ahead of them: a download
// that left the cache (on a machine short of memory) would otherwise be read
// in small pieces in the frames, each waiting for the disk.
void Installer::_read_ahead()
{
    if (!_zip || !_zip->ahead.isOpen())
        return;
    qint64 reading = _zip_consumed;
    if (_entry && _entry->packed > 0 && _entry->size > 0)
        reading += qint64(double(_entry->packed) * double(_entry->written) / double(_entry->size));
    if (reading + READ_AHEAD_BYTES / 2 <= _zip->ahead_to)
        return;
    const qint64 from = std::max(_zip->ahead_to, reading);
    const qint64 to = reading + READ_AHEAD_BYTES;
    if (disk_writes::start_readahead(_zip->ahead.handle(), from, to - from))
        _zip->ahead_to = to;
}

// Saving the registry waits for the disk to take the file system's record
// of everything the extraction did (tens of thousands of files: on a busy
// disk a second, in one frame). After a large extraction the kernel's
// workers make it safe first, with a flush of the file written last, and
// the frames go on until they have; the registry's own save then waits only
// for itself.
bool Installer::_settled()
{
    if (_job->settled)
        return true;
    if (_job->settling == 0) {
        QFile last(_job->last_file);
        if (_job->written < settle_bytes || _job->last_file.isEmpty() || !last.open(QIODevice::ReadOnly)
            || (_job->settling = disk_writes::start_flush(last.handle())) == 0) {
            _job->settled = true;
            return true;
        }
        return false;
    }
    _job->settled = disk_writes::finished(_job->settling);
    return _job->settled;
}

void Installer::_finish()
{
    const Job job = *_job;
    _close_archive();
    _discard(job.download);

    const QString exec = _text(job.release.value(QStringLiteral("exec")));
    const QString program_path = _join_inside(job.dir, exec);
    if (program_path.isEmpty() || !QFileInfo::exists(program_path)) {
        _job.reset();
        Q_EMIT failed(QStringLiteral("The game program (%1) is missing from the download.").arg(exec));
        return;
    }
    if (!_on_windows()) {
        if (program_path.endsWith(QLatin1String(".app"))) {
            for (const QString& file : _bundle_programs(program_path))
                _make_executable(file);
        } else {
            _make_executable(program_path);
        }
    }
    const QString channel = _text(job.release.value(QStringLiteral("channel")));
    const QString version = _text(job.release.value(QStringLiteral("version")));
    const std::optional<QString> saved = _save_registration(channel, version, QStringLiteral("zip"), program_path,
                                                            job.release);
    if (!saved) {
        _job.reset();
        Q_EMIT failed(QStringLiteral("Could not write %1.").arg(_registry_in_use()));
        return;
    }
    // A replaced build may hold thousands of files: its folder goes in the
    // frames that follow, with any the registry still records from a removal
    // cut short, and the install is done when they are gone.
    runtime::StateFile registry;
    _removals = registry.load(_registry_in_use()) ? _recorded_removals(registry) : QStringList();
    if (_start_next_removal())
        return;
    _job.reset();
    Q_EMIT installed(channel, version);
}

void Installer::_abort(const QString& message)
{
    _close_archive();
    _removal.reset();
    _job.reset();
    Q_EMIT failed(message);
}

// Whether the archive's stated content can be unpacked here: it must fit
// on the disk, and must not be far more than any build's archive holds.
// Refused otherwise, before anything is written.
bool Installer::_fits(qint64 declared)
{
    const qint64 archive = QFileInfo(_job->download).size();
    const qint64 bound = std::max(EXPANSION_FLOOR, archive > std::numeric_limits<qint64>::max() / MAX_EXPANSION
                                                       ? std::numeric_limits<qint64>::max()
                                                       : archive * MAX_EXPANSION);
    const qint64 free = free_space ? free_space(_job->dir) : -1;
    if (free >= 0 && declared > free) {
        _refuse(disk_space::not_enough(_job->dir, declared - free));
        return false;
    }
    if (declared > bound) {
        _refuse(QStringLiteral("The download is not a valid archive: it says it unpacks to %1 from %2.")
                    .arg(byte_size::text(declared), byte_size::text(archive)));
        return false;
    }
    return true;
}

// An archive that cannot be unpacked here: what this install put in the
// version folder goes, and so does the download, which no later step uses
// (a new press downloads the build again).
void Installer::_refuse(const QString& message)
{
    const Job job = *_job;
    _close_archive();
    _job.reset();
    _remove_tree(job.dir);
    QDir().mkpath(job.dir);
    QFile::remove(job.download);
    Q_EMIT failed(message);
}

// A write that failed on a full disk tells the player it is the space, with
// how much more the rest of the build needs, and leaves nothing of itself;
// any other write failure keeps what was written, as before.
void Installer::_write_failed(const QFile& out)
{
    const qint64 left = std::max<qint64>(0, _zip_declared - _job->written);
    const qint64 free = free_space ? free_space(_job->dir) : -1;
    if (out.error() != QFileDevice::ResourceError && !(free >= 0 && free < left)) {
        _abort(QStringLiteral("Could not write %1.").arg(out.fileName()));
        return;
    }
    _refuse(disk_space::not_enough(_job->dir, left - std::max<qint64>(0, free)));
}

// Starts the worker threads of an extraction; without any (none asked for,
// or none to be had) the frames extract as before.
void Installer::_start_parallel()
{
    if (workers <= 0 || _zip_files.isEmpty() || _conflicting)
        return;
    auto parallel = std::make_unique<Parallel>();
    parallel->archive = QFile::encodeName(_job->download);
    parallel->dir = _job->dir;
    parallel->names = _zip_files;
    parallel->superseded = _superseded;
    parallel->outputs.resize(size_t(_zip_files.size()));
    parallel->slice_bytes = slice_bytes;
    parallel->windows = _on_windows();
    for (int i = 0; i < workers; ++i) {
        ++parallel->running;
        try {
            parallel->threads.emplace_back([raw = parallel.get()] { raw->work(); });
        } catch (const std::system_error&) {
            --parallel->running;
            break;
        }
    }
    if (parallel->threads.empty())
        return;
    _parallel = std::move(parallel);
}

// One frame of an extraction on worker threads: the count of entries
// handled, and at the end the result. True once every entry is handled and
// the finishing steps may go on; false while the workers run or after the
// extraction failed (reported with the sentence of the first failure).
bool Installer::_parallel_step()
{
    const qint64 total = _zip_files.size();
    _zip_index = std::min<qint64>(_parallel->handled, total);
    if (!_parallel->done()) {
        Q_EMIT progressed(_zip_index, total);
        return false;
    }
    const std::unique_ptr<Parallel> ended = std::move(_parallel);
    _job->written = ended->written;
    _job->last_file = ended->last_file;
    if (ended->failure) {
        const Parallel::Failure& failure = *ended->failure;
        // What stays is what an extraction in order leaves: the entries
        // before the one that failed.
        for (size_t i = size_t(std::max<qint64>(0, failure.index + 1)); i < ended->outputs.size(); ++i) {
            if (!ended->outputs[i].isEmpty())
                QFile::remove(ended->outputs[i]);
        }
        if (failure.file.isEmpty()) {
            _abort(failure.message);
            return false;
        }
        const qint64 left = std::max<qint64>(0, _zip_declared - _job->written);
        const qint64 free = free_space ? free_space(_job->dir) : -1;
        if (!failure.space && !(free >= 0 && free < left)) {
            _abort(failure.message);
            return false;
        }
        _refuse(disk_space::not_enough(_job->dir, left - std::max<qint64>(0, free)));
        return false;
    }
    _zip_index = total;
    return true;
}

void Installer::_close_archive()
{
    _parallel.reset();
    _opening.reset();
    _entry.reset();
    if (_zip && _zip->aside) {
        // Freeing the listing of tens of thousands of entries takes
        // milliseconds, in the frame that also saves the registry. An
        // earlier closing is long done; replacing it waits for it.
        zip_t* zip = std::exchange(_zip->zip, nullptr);
        try {
            _closing = std::async(std::launch::async, [zip] { zip_discard(zip); });
        } catch (const std::system_error&) {
            zip_discard(zip);
        }
    }
    _zip.reset();
}

// Makes `listing` the archive being extracted; false when it holds none.
bool Installer::_take_listing(Listing listing, const QString& download)
{
    if (!listing.zip)
        return false;
    _zip = std::make_unique<Archive>();
    _zip->zip = std::exchange(listing.zip, nullptr);
    _zip->ahead.setFileName(download);
    if (!_zip->ahead.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        qCDebug(lc_install) << "no read-ahead for the archive";
    _zip_files = std::move(listing.names);
    _zip_declared = listing.declared;
    _superseded = std::move(listing.superseded);
    _conflicting = listing.conflicting;
    return true;
}

void Installer::_register(const QString& channel, const QString& version, const QString& kind,
                          const QString& program_path, const QVariantMap& release)
{
    const std::optional<QString> replaced = _save_registration(channel, version, kind, program_path, release);
    if (!replaced) {
        Q_EMIT failed(QStringLiteral("Could not write %1.").arg(_registry_in_use()));
        return;
    }
    if (!replaced->isEmpty()) {
        _remove_tree(*replaced);
        _forget_removal(*replaced);
    }
    Q_EMIT installed(channel, version);
}

// Saves the channel's new section; returns the folder of the version it
// replaced, still to be removed, or "". None when the registry could not be
// saved: it still names the old version, whose folder must then stay.
std::optional<QString> Installer::_save_registration(const QString& channel, const QString& version,
                                                     const QString& kind, const QString& program_path,
                                                     const QVariantMap& release)
{
    runtime::StateFile registry;
    const QString path = _registry_in_use();
    registry.load(path);

    const QString old_folder = _registered_folder(registry, channel);
    const QString dir = folder(channel, version);
    registry.set_value(channel, QStringLiteral("version"), version);
    registry.set_value(channel, QStringLiteral("kind"), kind);
    registry.set_value(channel, QStringLiteral("folder"), dir);
    registry.set_value(channel, QStringLiteral("program"), program_path);
    registry.set_value(channel, QStringLiteral("main_scene"), _text(release.value(QStringLiteral("main_scene"))));
    registry.set_value(channel, QStringLiteral("installed_at"), qint64(_clock.unix_time_ms() / 1000));
    const bool replaces = !old_folder.isEmpty() && !_same_folder(old_folder, dir);
    // Recorded with the new version, so a removal cut short is finished later.
    if (replaces)
        _record_removal(registry, channel, old_folder);
    if (!registry.save(path))
        return std::nullopt;
    return replaces ? old_folder : QString();
}

// ---------------------------------------------------------------------------

QString Installer::launch(const QString& channel, const QString& session, bool rich_presence, const QString& join_code)
{
    const QVariantMap section = entry(channel);
    const QString program_path = _text(section.value(QStringLiteral("program")));
    if (program_path.isEmpty())
        return QStringLiteral("This version is not installed.");

    QStringList arguments{QStringLiteral("--"), QStringLiteral("--from-launcher"),
                          QStringLiteral("--channel=") + channel};
    if (!rich_presence)
        arguments << QStringLiteral("--no-discord");
    if (!join_code.isEmpty())
        arguments << QStringLiteral("--join=") + join_code;

    if (_text(section.value(QStringLiteral("kind"))) == QLatin1String("pck"))
        return QStringLiteral("in_process");

    QString file = program_path;
    if (program_path.endsWith(QLatin1String(".app"))) {
        const QStringList programs = _bundle_programs(program_path);
        if (programs.isEmpty())
            return QStringLiteral("The game app is damaged. Uninstall it in Settings and download it again.");
        file = programs.front();
    }
    if (!QFileInfo(file).isFile())
        return QStringLiteral("The game is missing. Download it again.");

    // The variables go to the game only: its environment is built here,
    // the launcher's own is never touched. A room's join code reaches only
    // the start it was given to, never through what the launcher inherited.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(SESSION_VARIABLE, session);
    environment.insert(NAME_VARIABLE, account::saved_name());
    environment.remove(JOIN_CODE_VARIABLE);
    if (!join_code.isEmpty())
        environment.insert(JOIN_CODE_VARIABLE, join_code);
    runtime::processes::ProcessHandle started = runtime::processes::ProcessHandle::start(
        file, arguments, environment, QFileInfo(program_path).absolutePath());
    if (started.pid() <= 0) {
        _game = {};
        return QStringLiteral("The game could not start.");
    }
    _game = std::move(started);
    return {};
}

bool Installer::game_running()
{
    return _game.running();
}

} // namespace installer
