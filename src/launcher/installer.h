#pragma once

#include "launcher/disk_space.h"
#include "runtime/processes.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <future>
#include <memory>
#include <optional>
#include <vector>

class QElapsedTimer;

namespace runtime {
class FrameClock;
}

// Where game builds live and which are installed.
//
// Below the games root each channel has a folder holding one folder per
// version; the install registry (a state file) names, per channel, the
// installed version, its folder and the program to start. Nothing is cached:
// every query reads the registry anew, every change rewrites it whole. A
// missing or unreadable registry counts as empty.
namespace installer {

// "installed.cfg" in the user data folder.
QString default_registry();
// The "games" folder in the user data folder.
QString default_root();

// The registry file in use; default_registry() while empty.
extern QString registry_path;
// The games root in use; default_root() while empty. Set through use_root().
extern QString root;

// The room join code a game finds in its environment: set for the one start
// that joins a room, never left behind for a later one.
inline const QString JOIN_CODE_VARIABLE = QStringLiteral("VELMORA_JOIN_CODE");

// The folder of `version` of `channel`, absolute.
QString folder(const QString& channel, const QString& version);
// Where game downloads go: "downloads" in the user data folder for the
// default root, else the hidden ".downloads" inside the root. Absolute.
QString downloads_dir();
// Makes `path` the games root when it is not empty and writable(); otherwise
// the default root.
void use_root(const QString& path);
// Whether files can be created in `path`: creates the folder (and its
// parents), then creates and deletes a probe file in it. The folder stays.
[[nodiscard]] bool writable(const QString& path);

// The installed version of `channel`, or "" when it is not installed (also
// when its program has gone from the disk).
QString version_of(const QString& channel);
// Every key of the channel's registry section; empty when there is none.
QVariantMap entry(const QString& channel);
// The channel's installed program, or "".
QString program(const QString& channel);
// The channel's version folder, or "".
QString installed_folder(const QString& channel);
// Whether version text `a` is newer than `b`.
bool newer(const QString& a, const QString& b);

// Removes the folder tree at `path`, hidden entries included. A link inside
// it is removed, never followed. Whatever cannot be deleted stays.
void _remove_tree(const QString& path);

// Whether `name` (an archive entry or a build's program path) stays inside
// the folder it is joined to: not absolute, no drive, no "..", no ":".
bool _safe_relative(const QString& name);
// `dir` joined with `name` (an archive entry or a build's program path), or
// "" when the result would not lie strictly inside `dir`.
QString _join_inside(const QString& dir, const QString& name);

// Installs downloaded builds, uninstalls them and starts installed games.
//
// install() of an "appimage" or "pck" build completes inside the call; a
// "zip" build is extracted in the frames that follow, for at most
// `budget_ms` of each frame, reading each entry in slices of `slice_bytes`
// so that no entry is ever held whole in memory and a large one continues
// in the next frame. Results: `installed` once after the registry was saved
// and the previous version's folder removed, or `failed` with a sentence.
// After a "zip" build the previous folder is removed in the frames that
// follow, within the same budget, and busy() holds until it is gone.
// Where the system has one, a helper process (the system's `rm`) removes a
// replaced folder, so that no single unlink of thousands (slow on a busy or
// discarding disk) ever stalls a frame; the frames only wait for it, then
// remove in their budget whatever it left.
// The registry records a replaced folder until it is gone, so a removal cut
// short by a quit is finished in the frames after the next start (or by the
// next "zip" install); only folders laid out as version folders that no
// channel has installed are ever removed that way.
//
// launch() starts an installed game as a process of its own with the
// session and the player's name in its environment (never in the
// launcher's); game_running() follows it.
class Installer : public QObject {
    Q_OBJECT
public:
    static constexpr int BUDGET_MS = 8;
    static constexpr qint64 SLICE_BYTES = 256 * 1024;
    // Entries at least this large are written into disk space set aside for
    // them first; the extraction waits, frame by frame, until it is.
    static constexpr qint64 RESERVE_BYTES = 64 << 20;
    // After an extraction of at least this much, the disk takes what was
    // written before the registry is saved; the frames go on meanwhile.
    static constexpr qint64 SETTLE_BYTES = 64 << 20;
    // How far ahead of the extraction the archive is asked into the disk cache.
    // A download that left the cache is read back at the disk's pace, shared
    // with the extraction's own writes: the lead is a few seconds of reading.
    static constexpr qint64 READ_AHEAD_BYTES = 256 << 20;
    // Archives at least this large are opened outside the frame: reading the
    // listing of tens of thousands of entries is one call of tens of
    // milliseconds. The extraction then begins in the first frame that finds
    // the listing ready, and an archive that cannot be opened fails there.
    static constexpr qint64 OPEN_ASIDE_BYTES = 1 << 20;
    // How much of a large file of a replaced build one unit of its removal frees.
    static constexpr qint64 SHRINK_BYTES = 4 << 20;
    // How long after a replaced folder is gone the registry stops recording it.
    static constexpr double FORGET_REMOVAL_SECONDS = 10.0;
    // An archive that says it unpacks to more than this many times its own
    // size (and more than the floor below) is refused before it is unpacked:
    // game builds shrink a few times at most, a bomb a thousand times.
    static constexpr qint64 MAX_EXPANSION = 40;
    static constexpr qint64 EXPANSION_FLOOR = 256 << 20;

    explicit Installer(runtime::FrameClock& clock, QObject* parent = nullptr);
    ~Installer() override;

    // Installs the file at `download` as the build the pending record
    // `release` describes (`channel`, `version`, `kind`, `exec`,
    // `main_scene`). Not to be called while busy().
    void install(const QString& download, const QVariantMap& release);
    // Removes the channel's installed build and its registry section.
    void uninstall(const QString& channel);
    // Whether an archive is being extracted, or the folder of a replaced
    // version removed.
    bool busy() const { return _job.has_value() || _removal != nullptr || !_helped.isEmpty(); }

    // Entry names of the archive being extracted (folders end in "/"), and
    // how many of them are handled.
    const QStringList& zip_files() const { return _zip_files; }
    qint64 zip_index() const { return _zip_index; }

    // "" when the game was started as a process of its own, "in_process"
    // when the build must run inside the launcher, else a sentence.
    [[nodiscard]] QString launch(const QString& channel, const QString& session, bool rich_presence,
                                 const QString& join_code = {});
    // Whether the game started last still runs.
    bool game_running();
    // Its process id, or -1 when no game is followed.
    qint64 game_pid() const { return _game.pid() > 0 ? _game.pid() : -1; }

    // Tuning of the extraction step (benchmarks and tests).
    int budget_ms = BUDGET_MS;
    qint64 slice_bytes = SLICE_BYTES;
    qint64 shrink_bytes = SHRINK_BYTES;
    qint64 reserve_bytes = RESERVE_BYTES;       // 0: no entry waits for its space
    qint64 settle_bytes = SETTLE_BYTES;         // 0: every extraction settles first
    qint64 open_aside_bytes = OPEN_ASIDE_BYTES; // 0: every archive is opened outside the frame
    // The program that removes replaced folders outside the frame ("" for
    // none: the frames remove them within their budget).
    QString removal_helper = default_removal_helper();
    // Threads that extract a ZIP's entries side by side, each with an
    // archive reader of its own; 0 extracts in the frames, within the budget.
    int workers = default_workers();
    static int default_workers();
    // How much the games root's disk can take (tests give a disk of any size).
    disk_space::FreeSpace free_space = disk_space::free_bytes;

    // The system's `rm` where the system has one at a fixed place, else "".
    static QString default_removal_helper();

Q_SIGNALS:
    void progressed(qint64 done, qint64 total);
    void installed(const QString& channel, const QString& version);
    void failed(const QString& message);

private:
    struct Job {
        QString download;
        QString dir;
        QVariantMap release;
        qint64 started_in_frame = 0;
        qint64 written = 0;   // bytes extracted
        QString last_file;    // the file extracted last
        quint64 settling = 0; // the flush under way before the registry is saved
        bool settled = false;
        bool parallel_tried = false; // the workers were asked for (at the first frame)
    };
    struct Archive;
    struct Listing;
    struct Opening;
    struct OpenEntry;
    struct Removal;
    struct Parallel;

    void _step();
    bool _removal_step(const QElapsedTimer& spent);
    bool _start_next_removal();
    bool _extract_slice();
    bool _open_entry(const QString& name);
    bool _read_slice();
    void _read_ahead();
    bool _settled();
    void _finish();
    void _discard(const QString& path);
    void _abort(const QString& message);
    bool _fits(qint64 declared);
    void _start_parallel();
    bool _parallel_step();
    void _refuse(const QString& message);
    void _write_failed(const QFile& out);
    void _close_archive();
    bool _take_listing(Listing listing, const QString& download);
    void _register(const QString& channel, const QString& version, const QString& kind, const QString& program_path,
                   const QVariantMap& release);
    std::optional<QString> _save_registration(const QString& channel, const QString& version, const QString& kind,
                                              const QString& program_path, const QVariantMap& release);

    runtime::FrameClock& _clock;
    std::unique_ptr<Archive> _zip;
    std::unique_ptr<Opening> _opening; // the archive of the job while it is opened outside the frame
    std::future<void> _closing;        // the archive last opened outside the frame, closed there
    std::unique_ptr<OpenEntry> _entry;
    std::unique_ptr<Parallel> _parallel; // the extraction on worker threads, while it runs
    std::vector<bool> _superseded;       // entries a later entry of the same name replaces
    bool _conflicting = false;           // the archive is extracted in order (see Listing)
    std::unique_ptr<Removal> _removal; // of a replaced version's folder, after the registry was saved
    QStringList _removals;             // folders still to be removed after the current one
    QString _helped;                   // the folder the helper process is removing, or ""
    runtime::processes::ProcessHandle _helper;
    bool _removals_checked = false; // the registry's leftovers were looked for, at the first frame
    QStringList _zip_files;
    qint64 _zip_declared = 0; // bytes the archive's file entries say they hold
    qint64 _zip_index = 0;
    qint64 _zip_consumed = 0; // compressed bytes of the entries handled, about where the reading is
    std::optional<Job> _job;
    QByteArray _buffer;
    QString _made_dir; // the last folder created, so a run of files in one folder checks it once
    runtime::processes::ProcessHandle _game;
    std::vector<runtime::processes::ProcessHandle> _discards; // helpers removing finished downloads
};

} // namespace installer
