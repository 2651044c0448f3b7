/*
 * Carries a launcher update from the check to the restart. The shell's signal starts the check,
 * which opens the popup and asks the server for a ticket; the ticket starts the shell's
 * downloader, whose signals move the bar, hand over the finished pack or report a failure. The
 * version and digest kept from the ticket tie the finished file to what was asked for. Packs
 * refused at installation are remembered, so that later checks stay quiet about them.
 */
#include "launcher_update.h"

#include "launcher_update_rules.h"
#include "shell.h"

#include "boot/boot.h"
#include "launcher/api.h"
#include "launcher/downloader.h"
#include "launcher/platform.h"
#include "launcher/self_update.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"

#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace window {

namespace {

// The progress bar's steps: fine enough that it moves continuously.
constexpr int PROGRESS_STEPS = 10000;

} // namespace

// The shell's updater has to exist by now, since its signals are connected here.
LauncherUpdate::LauncherUpdate(Shell& shell) : QObject(&shell), _shell(shell)
{
    connect(&shell, &Shell::update_check_needed, this, &LauncherUpdate::_check_launcher_update);
    downloader::Downloader* updater = shell.updater;
    connect(updater, &downloader::Downloader::progressed, this, &LauncherUpdate::_on_update_progress);
    connect(updater, &downloader::Downloader::finished, this, &LauncherUpdate::_on_update_downloaded);
    connect(updater, &downloader::Downloader::failed, this, &LauncherUpdate::_update_failed);
}

// The shell's notice can also be some other popup, which this update must neither close nor look
// for a bar in.
bool LauncherUpdate::_popup_is_ours() const
{
    return _shell.notice && _shell.notice->objectName() == launcher_update::POPUP_NAME;
}

// Goes by the version alone, because no digest is known before the ticket arrives. It decides only
// whether the check opens a popup, not whether the pack is fetched.
bool LauncherUpdate::_was_refused(const QString& version) const
{
    return std::any_of(_refused.begin(), _refused.end(), [&](const Refused& r) { return r.version == version; });
}

bool LauncherUpdate::_was_refused(const QString& version, const QString& sha256) const
{
    // A ticket without a digest cannot show that the pack changed.
    return std::any_of(_refused.begin(), _refused.end(), [&](const Refused& r) {
        // Letter case in the digest makes no difference: a refused "ab12" also matches "AB12",
        // while "cd34" under the same version is a new pack and gets fetched.
        return r.version == version && (sha256.isEmpty() || r.sha256.compare(sha256, Qt::CaseInsensitive) == 0);
    });
}

void LauncherUpdate::_check_launcher_update(bool manual)
{
    const QString running = self_update::current();
    const QString latest = launcher_update::offered_version(_shell.info, running, platform::key(),
                                                            boot::read_state().failed);
    // An update installed already is what the next start runs, or what the
    // start-up chose not to run (--no-update, a pack it could not load):
    // fetching and restarting again would only bring up this launcher again.
    if (latest.isEmpty() || latest == boot::installed_version()) {
        // Only a player who asked hears that there is nothing new; automatic checks end silently.
        if (manual)
            _shell._toast(launcher_update::up_to_date_text(running));
        return;
    }
    if (_asking || _shell.updater->busy())
        return;

    _quiet = _was_refused(latest);
    if (!_quiet)
        _open_popup(latest);
    // Set before the request goes out, so that _on_ticket is certain to find it set and clear it.
    _asking = true;
    const QJsonObject request{{QStringLiteral("channel"), QStringLiteral("launcher")},
                              {QStringLiteral("platform"), platform::key()}};
    // The version offered at this moment travels with the request and stands in if the ticket
    // names none.
    _shell.api->post_json(QStringLiteral("/launcher/download"), request, this,
                          [this, latest](int code, const QJsonValue& body) { _on_ticket(code, body, latest); });
}

void LauncherUpdate::_open_popup(const QString& latest)
{
    QWidget* layer = _shell._popup(launcher_update::POPUP_TITLE,
                                   launcher_update::popup_text(latest, self_update::current()));
    // The name is how _popup_is_ours later recognises this popup.
    layer->setObjectName(launcher_update::POPUP_NAME);
    auto* text = layer->findChild<QLabel*>(QStringLiteral("Text"));
    QWidget* column = text ? text->parentWidget() : nullptr;
    auto* column_layout = column ? qobject_cast<QVBoxLayout*>(column->layout()) : nullptr;
    // Without the expected column the popup simply stays without a bar, and _on_update_progress
    // finds none to move.
    if (!column_layout)
        return;
    auto* progress = new QProgressBar(column);
    progress->setObjectName(launcher_update::PROGRESS_NAME);
    progress->setRange(0, PROGRESS_STEPS);
    progress->setValue(0);
    progress->setTextVisible(false);
    progress->setMinimumHeight(22);
    // After Title and Text, before the row of buttons.
    column_layout->insertWidget(2, progress);
}

void LauncherUpdate::_on_ticket(int code, const QJsonValue& body, const QString& latest)
{
    // Cleared before any return, or a failed ticket would block all later checks.
    _asking = false;
    const std::optional<launcher_update::Ticket> ticket = launcher_update::read_ticket(code, body, latest);
    // Read and reset in one step, so that the quiet of this check does not carry over to the next.
    const bool quiet = std::exchange(_quiet, false);
    if (ticket && _was_refused(ticket->version, ticket->sha256)) {
        // The pack refused before: said once, not fetched again.
        if (_popup_is_ours())
            _shell._close_popup();
        return;
    }
    // The check held the popup back for a version refused before, but this ticket's digest shows a
    // different pack, so it opens now.
    if (quiet && ticket)
        _open_popup(latest);
    if (!ticket) {
        // When no popup was opened, a failed ticket goes unmentioned too.
        if (!quiet)
            _update_failed(launcher_update::ticket_failure(body));
        return;
    }
    // The version names a file: a server's text never chooses another folder.
    if (!launcher_update::usable_in_file_name(ticket->version)) {
        _update_failed(QStringLiteral("The launcher update is unavailable right now."));
        return;
    }
    // Kept before the download starts, because _on_update_downloaded reads both.
    _version = ticket->version;
    _sha256 = ticket->sha256;
    _shell.updater->start(ticket->url, launcher_update::download_path(runtime::user_data_dir(), _version), ticket->size,
                          ticket->sha256);
}

void LauncherUpdate::_on_update_progress(qint64 done, qint64 total, double)
{
    // A total of 0 or less gives no share to show and must not reach the division.
    if (!_popup_is_ours() || total <= 0)
        return;
    if (auto* progress = _shell.notice->findChild<QProgressBar*>(launcher_update::PROGRESS_NAME)) {
        // 3 MB of 12 MB is 0.25, which sets the bar to 2500 of 10000. The bounds hold it at full
        // if more arrives than announced.
        const double share = qBound(0.0, double(done) / double(total), 1.0);
        progress->setValue(qRound(share * PROGRESS_STEPS));
    }
}

void LauncherUpdate::_on_update_downloaded(const QString& path)
{
    const QString version = _version;
    bool refused = false;
    if (const QString error = self_update::apply(path, version, &refused); !error.isEmpty()) {
        // Only a refusal is remembered. After any other error the same pack may be fetched again
        // by a later check.
        if (refused)
            _refused.append({version, _sha256});
        _update_failed(error);
        return;
    }
    _shell._sound(Sound::UnlockRelease);
    if (_shell.notice) {
        if (auto* text = _shell.notice->findChild<QLabel*>(QStringLiteral("Text")))
            text->setText(launcher_update::ready_text(version));
    }
    // The delay leaves the ready text on screen for a moment before the launcher goes away.
    _shell.clock.after(launcher_update::RESTART_SECONDS, this, [this] { self_update::restart(_shell.app); });
}

// The shared end of ticket, download and installation failures. The toast appears even when the
// popup is already gone.
void LauncherUpdate::_update_failed(const QString& message)
{
    if (_popup_is_ours())
        _shell._close_popup();
    _shell._toast(launcher_update::failure_toast(message));
}

} // namespace window
