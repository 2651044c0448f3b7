/*
 * Runs the bar that downloads, installs and starts the game: a channel list, a status line with
 * progress, and one button whose meaning follows the current state. A redraw takes one reading of
 * the services, turns it into a state name, and draws button, progress and line from that; a press
 * works the state out afresh and acts on it. A download goes from a posted request to the ticket
 * in the reply, then to the downloader and the installer, with `pending` carrying the ticket's
 * fields until the install is reported. The chosen channel and the line's override live in the
 * shell, shared with these steps.
 */
#include "action_bar.h"

#include "accessibility.h"
#include "outside_text.h"
#include "player_text.h"
#include "shell.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/downloader.h"
#include "launcher/installer.h"
#include "launcher/manifest_keeper.h"
#include "launcher/package.h"
#include "launcher/pck_runner.h"
#include "launcher/platform.h"
#include "launcher/settings.h"
#include "launcher/social.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "style/aero.h"
#include "style/glass.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace window {

namespace {

// The progress bar moves in fine steps, so it looks continuous.
constexpr int PROGRESS_STEPS = 1000;
// Counted from a successful launch. The game is looked at again when the time has passed, so one
// that has ended by then leaves the window as it is.
constexpr double MINIMIZE_AFTER_START_SECONDS = 1.5;

// Works on a copy of the widget's own font, so family, weight and the other attributes stay and
// the size alone changes.
void set_pixel_size(QWidget* widget, int size)
{
    QFont font = widget->font();
    font.setPixelSize(size);
    widget->setFont(font);
}

// Keeps "no version" an empty string instead of passing it to the formatter, so a channel without
// a version still reads as empty in the line's inputs.
QString display(const QString& version)
{
    return version.isEmpty() ? QString() : package::display_version(version);
}

} // namespace

ActionBar::ActionBar(Shell& shell, QObject* parent) : QObject(parent), _shell(shell) {}

// Made on first use and then kept: what `_on_ticket` tells it to expect and what `_on_installed`
// reports must reach the same object. The shell's `api` has to be set by that time, as it is
// dereferenced here.
ManifestKeeper& ActionBar::_manifest_keeper()
{
    if (!_manifests)
        _manifests = new ManifestKeeper(*_shell.api, this);
    return *_manifests;
}

// Builds the widgets the other methods draw on. The bar is returned without a parent, so the
// caller has to place it in a layout or otherwise own it.
QWidget* ActionBar::_bottom_bar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("BottomBar"));
    accessibility::name_group(bar, QStringLiteral("Download and play"));
    auto* bar_layout = new QVBoxLayout(bar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = aero::glass(bar, 12, 14.0, native_ui::Tint{0.02f, 0.08f, 0.13f, 0.72f},
                                   QStringLiteral("BottomGlass"));
    auto* row = new QWidget(content);
    row->setMinimumHeight(66);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(22);
    content->layout()->addWidget(row);

    _version_select = new QComboBox(row);
    _version_select->setObjectName(QStringLiteral("VersionSelect"));
    _version_select->setMinimumSize(320, 54);
    set_pixel_size(_version_select, 21);
    // Items go in by the order of CHANNELS, and the row number is their one link to a key:
    // `_refresh_versions` and `_channel_picked` use it as an index into that list. Sorting or
    // inserting rows here alone would make a pick choose the wrong channel.
    for (const QString& key : CHANNELS)
        _version_select->addItem(channel_name(key));
    // `activated` comes from the user's choice alone, so the `setCurrentIndex` in
    // `_refresh_versions` does not come back as a pick, with its sound and its saved setting.
    connect(_version_select, &QComboBox::activated, this, &ActionBar::_channel_picked);
    row_layout->addWidget(_version_select, 0, Qt::AlignVCenter);

    auto* middle = new QWidget(row);
    auto* middle_layout = new QVBoxLayout(middle);
    middle_layout->setContentsMargins(0, 0, 0, 0);
    middle_layout->setSpacing(6);
    // This stretch and its twin below the progress bar keep the contents in the middle of the
    // reserved height while the progress bar is hidden.
    middle_layout->addStretch(1);
    _status_label = new QLabel(middle);
    _status_label->setObjectName(QStringLiteral("Status"));
    // Versions and sentences from the server end up here; as plain text, any markup in them shows
    // as typed.
    _status_label->setTextFormat(Qt::PlainText);
    _status_label->setWordWrap(true);
    accessibility::announce_changes(_status_label);
    set_pixel_size(_status_label, 17);
    // The update line's arrow is not in the shipped font: this line may take
    // such a glyph from the system's fonts rather than show a blank.
    QFont status_font = _status_label->font();
    // Setting the strategy replaces all its flags, including a NoFontMerging that would keep other
    // fonts' glyphs out.
    status_font.setStyleStrategy(QFont::PreferAntialias);
    _status_label->setFont(status_font);
    middle_layout->addWidget(_status_label);
    _progress = new QProgressBar(middle);
    _progress->setObjectName(QStringLiteral("Progress"));
    _progress->setAccessibleName(QStringLiteral("Download progress"));
    _progress->setMinimumHeight(20);
    _progress->setRange(0, PROGRESS_STEPS);
    _progress->setTextVisible(false);
    _progress->hide();
    middle_layout->addWidget(_progress);
    middle_layout->addStretch(1);
    _middle = middle;
    row_layout->addWidget(middle, 1);

    _action_button = new QPushButton(QStringLiteral("Play"), row);
    _action_button->setObjectName(QStringLiteral("Action"));
    _action_button->setMinimumSize(270, 62);
    aero::action(_action_button);
    set_pixel_size(_action_button, 30);
    connect(_action_button, &QPushButton::clicked, this, &ActionBar::_action_pressed);
    row_layout->addWidget(_action_button, 0, Qt::AlignVCenter);
    _shell.action_button = _action_button;
    return bar;
}

// One reading of every service the bar is drawn from: the state's inputs
// and the status line's figures together.
ActionBar::Reading ActionBar::_read() const
{
    Reading now;
    ActionInputs& in = now.state;
    in.game_running = _shell.installer->game_running();
    in.installing = _shell.installer->busy();
    in.phase = downloader::phase_name(_shell.downloader->phase());
    in.downloader_busy = _shell.downloader->busy();
    // With nothing pending the map is empty, and this and the version read below give empty
    // strings.
    in.pending_channel = pending.value(QStringLiteral("channel")).toString();
    in.chosen = _shell.channel;
    in.signing_in = _shell.account->signing_in();
    in.signed_in = _shell.account->signed_in_now();
    in.info_loaded = !_shell.info.isEmpty();
    const QJsonObject record = release(_shell.info, _shell.channel);
    in.available = _available(record, platform::key());
    in.installed = installer::version_of(_shell.channel);
    in.latest = record.value(QStringLiteral("version")).toString();

    LineInputs& line = now.line;
    const QString pending_version = pending.value(QStringLiteral("version")).toString();
    line.name = channel_name(_shell.channel);
    // The pending ticket's version goes before the record's: if 1.3 is being fetched when the
    // record moves on to 1.4, the line still shows 1.3.
    line.shown = display(pending_version.isEmpty() ? in.latest : pending_version);
    line.installed = display(in.installed);
    line.latest = display(in.latest);
    line.done = _shell.downloader->done_bytes();
    line.total = _shell.downloader->total_bytes();
    line.speed = _shell.downloader->speed();
    line.entries_done = _shell.installer->zip_index();
    line.entries = _shell.installer->zip_files().size();
    line.device = platform::device_name();
    line.size = release_size(record, platform::key());
    // The key is checked first, so an empty or unknown pending channel gives an empty name and is
    // not looked up.
    line.pending_name = CHANNELS.contains(in.pending_channel) ? channel_name(in.pending_channel) : QString();
    // A failure belongs on the line when it struck the chosen channel and no override covers the
    // line. After a failed download on one channel, picking another makes this false.
    line.interrupted = in.phase == QLatin1String("failed") && in.pending_channel == _shell.channel
                       && _shell.status_override.isEmpty();
    line.failure = _shell.downloader->failure();
    line.reconnect_attempt = _shell.downloader->reconnect_attempt();
    // The first try counts as well as the retries: a limit of 5 retries makes 6 attempts.
    line.attempts = downloader::Downloader::MAX_RETRIES + 1;
    return now;
}

ActionInputs ActionBar::inputs() const
{
    return _read().state;
}

// Worked out anew at each call, so a press acts on the services as they are now, not on the
// caption last drawn.
QString ActionBar::action_state() const
{
    return window::action_state(inputs());
}

// Button and line are drawn from the same reading, so they cannot disagree when a service changes
// between two questions. Does nothing until the bar has been built.
void ActionBar::_refresh_action()
{
    if (!_action_button)
        return;
    Reading now = _read();
    const QString state = window::action_state(now.state);
    const StateLook look = state_look(state);
    _action_button->setText(look.caption);
    _action_button->setEnabled(look.enabled);
    _progress->setVisible(look.progress_shown);
    _keep_height();

    // The line depends on the state, which is derived from the other half of the reading, so this
    // field can be filled no earlier.
    now.line.state = state;
    const BarLine bar = status_line(now.line);
    // A fraction of 1 is turned into steps by cutting off the rest: 0.4567 gives 456 of 1000.
    // Without a fraction the bar keeps its last value.
    if (bar.progress)
        _progress->setValue(int(*bar.progress * PROGRESS_STEPS));
    // The line names versions and sentences from the server.
    _status_label->setText(
        bounded(_shell.status_override.isEmpty() ? bar.text : _shell.status_override, LINE_MAX_CHARS));
    // A screen reader hears the line when the bar's state or the toast on
    // it changes, not at every new figure of a download (the progress bar
    // tells its own steps).
    if (state != _announced_state || _shell.status_override != _announced_toast) {
        // Both are stored before the announcement, so a refresh set off by one of its listeners
        // finds nothing new to tell. A toast that goes away counts as a change too, and the line
        // it covered is then read out.
        _announced_state = state;
        _announced_toast = _shell.status_override;
        accessibility::announce(_status_label, _status_label->text());
    }
}

// Room for the tallest content (two lines and the progress bar), so the bar
// keeps its height when a download starts or ends and the page above it
// does not jump. Measured once styled: the theme pads the progress bar.
void ActionBar::_keep_height()
{
    // For example, a line spacing of 20, a layout spacing of 6 and a progress bar 20 high reserve
    // 2 × 20 + 6 + 20 = 66 pixels. The size hint is used because it gives a height for a hidden
    // progress bar too.
    const int spacing = _middle->layout()->spacing();
    _middle->setMinimumHeight(2 * _status_label->fontMetrics().lineSpacing() + spacing
                              + _progress->sizeHint().height());
}

// Each row shows the server's version, or the installed one when the server's record has none, for
// instance before the info has loaded. With neither, the channel's name stands alone.
void ActionBar::_refresh_versions()
{
    if (!_version_select)
        return;
    for (int i = 0; i < CHANNELS.size(); ++i) {
        const QString& key = CHANNELS[i];
        QString version = release(_shell.info, key).value(QStringLiteral("version")).toString();
        if (version.isEmpty())
            version = installer::version_of(key);
        // The version comes from the server.
        _version_select->setItemText(
            i, version.isEmpty()
                   ? channel_name(key)
                   : bounded(QStringLiteral("%1 (v%2)").arg(channel_name(key), display(version)), LINE_MAX_CHARS));
    }
    // A channel that is not in the list gives -1, which leaves the box with no current item.
    _version_select->setCurrentIndex(int(CHANNELS.indexOf(_shell.channel)));
}

// Changes which channel the bar speaks of and remembers it in the settings. A download under way
// is left alone, and `pending` goes on naming the channel it is for.
void ActionBar::_channel_picked(int index)
{
    if (index < 0 || index >= CHANNELS.size())
        return;
    _shell._sound(Sound::CardMove);
    _shell.channel = CHANNELS[index];
    settings::set_value(QStringLiteral("channel"), _shell.channel);
    _refresh_action();
}

// States without a branch here change nothing and just redraw the bar.
void ActionBar::_action_pressed()
{
    const QString state = action_state();
    if (state == QLatin1String("sign_in") || state == QLatin1String("signing_in")) {
        _shell._sign_in_pressed();
    } else if (state == QLatin1String("download") || state == QLatin1String("update")
               || state == QLatin1String("resume")) {
        _shell._sound(Sound::Confirm);
        // Written at each start: an update asks for the game to be started once installed, while a
        // download or a resume clears a wish left from before.
        play_after = state == QLatin1String("update");
        _start_download(_shell.channel);
    } else if (state == QLatin1String("pause")) {
        _shell._sound(Sound::Cancel);
        _shell.downloader->pause();
    } else if (state == QLatin1String("play")) {
        _shell._sound(Sound::Confirm);
        _play();
    }
    _refresh_action();
}

// Asks the server for a ticket; the download itself begins in `_on_ticket`.
void ActionBar::_start_download(const QString& key)
{
    // The installer joins the channel into paths: only the fixed keys go there.
    if (!CHANNELS.contains(key) || !_shell.account->signed_in_now())
        return;
    const QString version = release(_shell.info, key).value(QStringLiteral("version")).toString();
    // Stands on the line while the request is out; `_on_ticket` clears it first, whatever the
    // answer.
    _shell.status_override = QStringLiteral("Asking the server for %1 v%2…").arg(channel_name(key), version);
    _refresh_action();
    const QJsonObject body{{QStringLiteral("session"), account::session()},
                           {QStringLiteral("channel"), key},
                           {QStringLiteral("platform"), platform::key()}};
    // The key is captured by value, so picking another channel before the reply comes does not
    // change which build the ticket is for.
    _shell.api->post_json(QStringLiteral("/launcher/download"), body, this,
                          [this, key](int code, const QJsonValue& data) { _on_ticket(key, code, data); });
}

// Sorts the reply three ways: a usable ticket starts the download, 401 ends the session, and the
// rest becomes a toast.
void ActionBar::_on_ticket(const QString& key, int code, const QJsonValue& data)
{
    _shell.status_override.clear();
    const QJsonObject ticket = data.toObject();
    const auto text = [&ticket](const char* field) { return ticket.value(QLatin1String(field)).toString(); };
    // All three must hold. A 200 whose `ok` is false falls to the last branch, where the server's
    // own error text is shown if it sent one.
    if (code == 200 && data.isObject() && ticket.value(QStringLiteral("ok")).toBool()) {
        // A ticket that cannot be downloaded and installed is refused like an
        // unavailable build rather than started half-way.
        if (text("url").isEmpty() || text("version").isEmpty() || text("kind").isEmpty()) {
            _shell._sound(Sound::Error);
            _shell._toast(QStringLiteral("Download unavailable right now."));
            // The return below skips the refresh at the end, so the cleared override has to be
            // redrawn here. `pending` has not been touched yet.
            _refresh_action();
            return;
        }
        // Replaced as a whole, so no field of an earlier ticket lingers, and set before the
        // download starts because the status line and `_on_downloaded` read it.
        pending = QVariantMap{{QStringLiteral("channel"), key},
                              {QStringLiteral("version"), text("version")},
                              {QStringLiteral("kind"), text("kind")},
                              {QStringLiteral("exec"), text("exec")},
                              {QStringLiteral("main_scene"), text("main_scene")}};
        const QString target = QDir(installer::downloads_dir()).filePath(download_file_name(ticket, key));
        // Older servers send no manifest link: the build then installs as before.
        _manifest_keeper().expect(
            text("manifest"),
            {key, text("version"), ticket.value(QStringLiteral("size")).toInteger(), text("sha256").toLatin1()});
        // Set ahead of `start`, so the transfer begins with the limit for this ticket's kind and
        // not the previous one's.
        _shell.downloader->size_limit = size_limit(text("kind"));
        _shell.downloader->start(text("url"), target, ticket.value(QStringLiteral("size")).toInteger(), text("sha256"));
    } else if (code == 401) {
        // Cleared before the shell is told, so what the sign-out sets off no longer finds the
        // expired session.
        account::clear();
        _shell._on_signed_out(QStringLiteral("link"), QStringLiteral("Your Discord login expired. Sign in again."));
    } else {
        _shell._sound(Sound::Error);
        // A body that is not a JSON object is taken as no answer from the server, whatever the
        // status code.
        if (data.isObject()) {
            const QString error = text("error");
            _shell._toast(error.isEmpty() ? QStringLiteral("Download unavailable right now.") : error);
        } else {
            _shell._toast(QStringLiteral("Couldn't reach the Velmora server."));
        }
    }
    _refresh_action();
}

// Hands the file on together with `pending`, which must still describe the ticket this file was
// fetched with.
void ActionBar::_on_downloaded(const QString& path)
{
    _shell.status_override.clear();
    _shell.installer->install(path, pending);
}

void ActionBar::_on_installed(const QString& channel, const QString& version)
{
    // Emptied before the refresh below, so the line goes back to the version in the release
    // record.
    pending.clear();
    _manifest_keeper().installed(channel, version, installer::installed_folder(channel));
    _shell._sound(Sound::UnlockRelease);
    _shell._toast(QStringLiteral("%1 v%2 is installed.").arg(channel_name(channel), display(version)));
    if (_shell.page == QLatin1String("settings"))
        Q_EMIT _shell.settings_rebuild_needed();
    _refresh_action();
    // The game starts if the installed channel is still the chosen one; after a switch to another
    // channel nothing starts. The wish is dropped before `_play`, so it is used once.
    if (play_after && channel == _shell.channel) {
        play_after = false;
        _play();
    }
}

void ActionBar::_on_invite(const QJsonObject& from, const QJsonObject& room)
{
    const QString given = from.value(QStringLiteral("name")).toString();
    const QString name = given.isEmpty() ? QStringLiteral("A friend") : player_text::in_sentence(given);
    // One call for all three: a name holding "%2" stays the name.
    const QString text = QStringLiteral("%1 invited you to their room (%2/%3 players).")
                             .arg(name, QString::number(social::room_count(room.value(QStringLiteral("players")), 1)),
                                  QString::number(social::room_count(room.value(QStringLiteral("capacity")), 2)));
    // Copied into the button's handler, which may run after this call and its arguments are gone.
    const QString id = from.value(QStringLiteral("id")).toString();
    _shell._popup(QStringLiteral("Room invite"), text,
                  {{QStringLiteral("Join"), [this, id] {
                        if (!_shell.social->join(id))
                            _shell._toast(
                                QStringLiteral("Not connected to the friends server yet. Try again in a moment."));
                    }}});
}

// When the code has been delivered, a toast is enough. Otherwise the game has to be started with
// the code, which is possible in the "play" state alone; in the others a popup names the step that
// comes first.
void ActionBar::_on_join_ready(const QString& with, const QString& code, bool delivered)
{
    const QString name = _shell.social->friend_record(with).value(QStringLiteral("name")).toString();
    const QString who = name.isEmpty() ? QStringLiteral("your friend") : player_text::in_sentence(name);
    if (delivered) {
        _shell._toast(QStringLiteral("Joining %1's room in the game…").arg(who));
        return;
    }
    const QString state = action_state();
    if (state != QLatin1String("play")) {
        _shell._sound(Sound::Error);
        // A state whose look has no caption is named in the popup by the state itself, so the
        // brackets are never empty.
        const QString caption = state_look(state).caption;
        _shell._popup(QStringLiteral("Can't join yet"),
                      QStringLiteral("Install Quintar Velmora first (%1), then join %2 from your friends list.")
                          .arg(caption.isEmpty() ? state : caption, who));
        return;
    }
    _shell._toast(QStringLiteral("Starting Quintar Velmora to join %1…").arg(who));
    _play(code);
}

// `launch` answers in one string: empty means the game was started, "in_process" means it is to
// run inside the launcher, and anything else is a sentence about the failure, shown as it is. An
// empty join code is a plain start.
void ActionBar::_play(const QString& join_code)
{
    const QString channel = _shell.channel;
    const QString started = _shell.installer->launch(
        channel, account::session(), settings::get_value(QStringLiteral("rich_presence")).toBool(), join_code);
    if (started == QLatin1String("in_process")) {
        _run_in_process(channel, join_code);
        return;
    }
    if (!started.isEmpty()) {
        _shell._sound(Sound::Error);
        _shell._popup(QStringLiteral("Couldn't start the game"), started);
        return;
    }
    // Raised after a successful separate launch, and lowered by `_watch_game` once the game is
    // gone.
    was_running = true;
    _shell._toast(QStringLiteral("Starting Quintar Velmora %1…").arg(channel_name(channel)));
    if (settings::get_value(QStringLiteral("minimize_while_playing")).toBool()) {
        _shell.clock.after(MINIMIZE_AFTER_START_SECONDS, this, [this] {
            if (_shell.installer->game_running())
                _shell.set_window_mode(runtime::WindowMode::Minimized);
        });
    }
}

void ActionBar::_run_in_process(const QString& channel, const QString& join_code)
{
    // The game inside the launcher finds the code in the process's
    // environment; it is there for this start alone, so a plain Play never
    // finds the code of an earlier join.
    const QByteArray variable = installer::JOIN_CODE_VARIABLE.toUtf8();
    if (join_code.isEmpty())
        qunsetenv(variable.constData());
    else
        qputenv(variable.constData(), join_code.toUtf8());
    // The friends connection is closed before the game takes over, and opened again below if the
    // start fails and a session is still there.
    _shell.social->stop();
    const QString failure = pck_runner::run(_shell.app.tree(), pck_runner::installed_pack(channel), account::session(),
                                            account::saved_name());
    // An empty answer means the game has started; the join code then stays in the environment for
    // it to read.
    if (failure.isEmpty())
        return;
    // After a failed start the code must not wait there for a later one.
    qunsetenv(variable.constData());
    // The launcher stays on screen, and with it the friends list.
    if (const QString session = account::session(); !session.isEmpty())
        _shell.social->start(session);
    _shell._popup(QStringLiteral("Couldn't start the game"), failure);
}

// Acts once per launch: the first call that finds the game gone lowers the flag, and later calls
// return at once.
void ActionBar::_watch_game()
{
    if (!was_running || _shell.installer->game_running())
        return;
    was_running = false;
    // A window that is no longer minimized, say because the player brought it back during the
    // game, keeps its mode.
    if (_shell.window_mode() == runtime::WindowMode::Minimized)
        _shell.set_window_mode(runtime::WindowMode::Windowed);
    _refresh_action();
}

} // namespace window
