#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The action bar's decisions, as plain functions of what the bar looks at:
// which state the bar is in, how that state is drawn, and the text forms it
// uses. The bar gathers the inputs from the services; tests fill them in.
namespace window {

// Everything the state depends on, for the chosen channel.
struct ActionInputs {
    bool game_running = false;
    bool installing = false;                // the installer is extracting a build
    QString phase = QStringLiteral("idle"); // the downloader's phase name
    bool downloader_busy = false;
    QString pending_channel; // "" when there is no pending record
    QString chosen;          // the chosen channel
    bool signing_in = false;
    bool signed_in = false;
    bool info_loaded = false; // the info document was loaded once
    bool available = false;   // the chosen channel has a build for this device
    QString installed;        // installed version of the chosen channel, "" when none
    QString latest;           // the release record's version, "" when none
};

// One of "running", "installing", "verifying", "pause", "resume",
// "other_download", "signing_in", "sign_in", "offline", "unavailable",
// "download", "update", "play": the first rule that applies.
QString action_state(const ActionInputs& in);

// How a state shows on the button and the progress bar.
struct StateLook {
    QString caption;
    bool enabled = true;
    bool progress_shown = false;
};
StateLook state_look(const QString& state);

// What the status line and the progress bar show besides the state.
struct LineInputs {
    QString state;
    QString name;      // the chosen channel's name
    QString shown;     // display form of the pending version, else of the latest
    QString installed; // display form of the installed version
    QString latest;    // display form of the latest version
    qint64 done = 0;   // the downloader's counters
    qint64 total = 0;
    double speed = 0.0;
    qint64 entries_done = 0; // the installer's extraction counters
    qint64 entries = 0;
    QString device;           // the device name
    qint64 size = 0;          // the release's size for this platform
    QString pending_name;     // name of the pending record's channel
    bool interrupted = false; // the chosen channel's download failed
    QString failure;          // then the downloader's sentence for it, "" when none
    int reconnect_attempt = 0; // the attempt the downloader reconnects with, 0 when it does not
    int attempts = 0;          // of how many
};
struct BarLine {
    std::optional<double> progress; // nothing: the bar keeps its value
    QString text;
};
BarLine status_line(const LineInputs& in);

// "1023 B", "1 KB", "1.0 MB", "1.00 GB".
QString _size(qint64 bytes);
// "59 s", "1 min", "1 h 0 min".
QString _duration(double seconds);

// The release record of `key` in the info document, empty when absent.
QJsonObject release(const QJsonObject& info, const QString& key);
// Whether `record` offers a version for `platform`.
bool _available(const QJsonObject& record, const QString& platform);
// The release's size for `platform`, 0 when not given.
qint64 release_size(const QJsonObject& record, const QString& platform);

// A ticket's `file_name` is used only when it names a plain file in the
// downloads folder: not empty, not padded, no separator or reserved
// character, and not starting with "." (which also keeps "." and "..").
bool valid_file_name(const QString& name);
// The downloaded file's name for a ticket of `channel`.
QString download_file_name(const QJsonObject& ticket, const QString& channel);

// The most a download of a build of `kind` may bring when its ticket states
// no size: an archive of a whole build may be large, a single program or
// pack file is far smaller, and anything else smaller still.
qint64 size_limit(const QString& kind);

} // namespace window
