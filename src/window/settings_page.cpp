/*
 * Builds the settings page out of rows and, when something changes, throws the rows away and
 * builds them again instead of updating them one by one. _settings_page() must run first, since it
 * makes the box the rows go into; until then a rebuild does nothing. Each rebuild reads the
 * account, the stored settings and the installed versions afresh, then puts focus and scroll
 * position back. Controls write to the settings, the services or the server, and changes that
 * alter the rows themselves lead to another rebuild. Rows are found again by object name, so these
 * names have to stay the same from one rebuild to the next.
 */
#include "settings_page.h"

#include "accessibility.h"
#include "player_text.h"
#include "shell.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/downloader.h"
#include "launcher/installer.h"
#include "launcher/package.h"
#include "launcher/platform.h"
#include "launcher/settings.h"
#include "launcher/version.h"
#include "runtime/app.h"
#include "runtime/main_window.h"
#include "runtime/processes.h"
#include "style/glass.h"
#include "style/native_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#ifndef VELMORA_DISCORD_INVITE
// Used only when the build does not define an invite of its own.
#define VELMORA_DISCORD_INVITE ""
#endif

namespace window {

namespace {

// install_target() both looks for this name and appends it, so games always sit in a folder of
// their own inside the one the player picked.
const QString GAMES_FOLDER = QStringLiteral("Velmora Games");

bool desktop_system()
{
    const QString os = runtime::os_name();
    return os == QLatin1String("Linux") || os == QLatin1String("Windows") || os == QLatin1String("macOS");
}

// An empty root stands for the default folder. The path is made absolute so that it can be
// compared with other absolute paths as text.
QString games_root()
{
    return QDir(installer::root.isEmpty() ? installer::default_root() : installer::root).absolutePath();
}

// The rebuild can be asked for by a button of the old content while it
// still runs its press: the old rows leave the page at once and are freed
// once the press is over.
void clear_layout(QWidget* box)
{
    // takeAt() hands the item over to the caller, so it is deleted here; that does not delete its
    // widget, which is dealt with apart. The stretch at the end of the page is an item without a
    // widget. The layout itself stays for the new rows.
    while (QLayoutItem* item = box->layout()->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

// Names and ids grow side by side, so an index in the one is the same region in the other; the
// page shows the names and stores the id at the chosen index.
RegionChoice region_choice(const QJsonObject& info, const QString& stored)
{
    RegionChoice choice;
    const QJsonValue regions = info.value(QStringLiteral("regions"));
    // A missing or malformed `regions` member gives an empty array here, and the fallback below
    // takes over.
    for (const QJsonValue& region : regions.toArray()) {
        if (!region.isObject())
            continue;
        const QJsonObject record = region.toObject();
        choice.names << record.value(QStringLiteral("name")).toString(QStringLiteral("Default"));
        choice.ids << record.value(QStringLiteral("id")).toString(QStringLiteral("default"));
    }
    // The choice is never empty: without a usable region it offers one default entry, so index 0
    // is always valid.
    if (choice.names.isEmpty()) {
        choice.names = {QStringLiteral("Default")};
        choice.ids = {QStringLiteral("default")};
    }
    // A player who picked a region sees it again at the next rebuild.
    choice.selected = std::max<int>(0, int(choice.ids.indexOf(stored)));
    return choice;
}

// Picking "/data" gives "/data/Velmora Games". Picking "/data/Velmora Games/" gives the same text
// back: cleanPath() drops the last slash so that the name can be compared, and no second folder is
// nested inside the first. Empty stays empty, which means the default folder.
QString install_target(const QString& chosen)
{
    if (chosen.isEmpty())
        return {};
    if (QFileInfo(QDir::cleanPath(chosen)).fileName() == GAMES_FOLDER)
        return chosen;
    return QDir(chosen).filePath(GAMES_FOLDER);
}

SettingsPage::SettingsPage(Shell& shell, QObject* parent) : QObject(parent), _shell(shell) {}

QString SettingsPage::invite_link(const QJsonObject& profile)
{
    // A link from the server goes to the system's opener, which starts
    // whatever handles its scheme: only a web address on a secure
    // connection is taken; anything else counts as no link.
    const QString text = profile.value(QStringLiteral("invite")).toString();
    // Strict parsing refuses a malformed address instead of repairing it, so the text that is
    // checked is the text that is returned.
    const QUrl given(text, QUrl::StrictMode);
    if (given.isValid() && given.scheme() == QLatin1String("https") && !given.host().isEmpty())
        return text;
    return builtin_invite();
}

QString SettingsPage::builtin_invite()
{
    return QStringLiteral(VELMORA_DISCORD_INVITE);
}

// Makes the page's lasting frame: panel, scroll area and the empty box. The rows come later from
// _build_settings(), which replaces only what is in the box, so the scroll area and its connection
// outlive every rebuild.
QWidget* SettingsPage::_settings_page()
{
    // The glass panel itself is the page; the frame places it.
    QWidget* content = aero::glass(nullptr, 30, 16.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.66f},
                                   QStringLiteral("Settings"));
    // glass() returns the inner widget that takes the content; the panel the frame has to place is
    // its parent.
    QWidget* panel = content->parentWidget();
    accessibility::name_group(panel, QStringLiteral("Settings"));

    auto* scroll = new QScrollArea(content);
    // The box follows the width of the view, so long labels wrap. This matters because horizontal
    // scrolling is switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    content->layout()->addWidget(scroll);
    _box = new QWidget;
    _box->setObjectName(QStringLiteral("settings_box"));
    _box->setAutoFillBackground(false);
    auto* box_layout = new QVBoxLayout(_box);
    box_layout->setContentsMargins(0, 0, 12, 0);
    box_layout->setSpacing(10);
    scroll->setWidget(_box);
    // The scroll area follows the keyboard and gamepad focus.
    connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        // `now` is null when the focus leaves the application, and focus changes elsewhere in the
        // window arrive here too. Only a control inside the box moves the page, with 20 pixels of
        // space around it.
        if (now && scroll->widget() && scroll->widget()->isAncestorOf(now))
            scroll->ensureWidgetVisible(now, 20, 20);
    });
    return panel;
}

// A summary of the account state that decides which rows exist and what the account line says. Two
// equal lists mean a rebuild would change nothing that matters here. Of the privacy settings only
// their presence counts, so new values alone do not cause a rebuild.
QStringList SettingsPage::_account_view() const
{
    const account::Account& player = *_shell.account;
    const QJsonObject& profile = player.profile();
    return {player.signed_in_now() ? account::saved_name() : QString(),
            player.signed_in_now() ? profile.value(QStringLiteral("id")).toString() : QString(),
            player.signing_in() ? QStringLiteral("signing in") : QString(),
            profile.value(QStringLiteral("privacy")).isObject() ? QStringLiteral("privacy") : QString(),
            player.signed_in_now() ? QStringLiteral("signed in") : QString()};
}

// Called whenever the account may have changed, but rebuilds only if the summary differs from the
// one the rows were built from. An unneeded rebuild would replace controls under the player's
// hands.
void SettingsPage::_rebuild_for_account()
{
    if (!_box || _account_view() == _built_account)
        return;
    // The name is noted before the rebuild, because the widget itself will be gone afterwards.
    // Focus outside the box is left alone.
    const QWidget* focus = QApplication::focusWidget();
    const QString focused = focus && _box->isAncestorOf(focus) ? focus->objectName() : QString();
    _build_settings();
    if (focused.isEmpty())
        return;
    // The old control may have no successor. After "Sign out" is pressed that button is gone, so
    // the focus goes to SettingsSignIn; after a sign-in that one is gone in turn and
    // RefreshAccount takes it. Without this the focus would be lost to keyboard and controller.
    QWidget* again = _box->findChild<QWidget*>(focused);
    if (!again || !again->isEnabled() || again->focusPolicy() == Qt::NoFocus) {
        again = nullptr;
        for (const char* name : {"SettingsSignIn", "RefreshAccount"})
            if (!again)
                again = _box->findChild<QWidget*>(QLatin1String(name));
    }
    if (again)
        again->setFocus(Qt::OtherFocusReason);
}

// Notes focus and scroll position, empties the box, adds the rows from top to bottom and restores
// both. The order of the calls in the middle is the order on the page.
void SettingsPage::_build_settings()
{
    if (!_box)
        return;
    // Taken before the rows are made, so that _rebuild_for_account() compares with the state these
    // rows show.
    _built_account = _account_view();
    // Rebuilt while shown (a game ended, an install finished), the page
    // stays where the player had scrolled it, its focus on the same control.
    QScrollArea* scroll = nullptr;
    // The box sits in the scroll area's viewport, not directly in the scroll area, so the search
    // climbs until a parent is of that type.
    for (QWidget* up = _box->parentWidget(); up && !scroll; up = up->parentWidget())
        scroll = qobject_cast<QScrollArea*>(up);
    const int scrolled = scroll ? scroll->verticalScrollBar()->value() : 0;
    // The window keeps its focus control while another window is active
    // (a game's): that is the one to come back to.
    QWidget* focused = _box->window()->focusWidget();
    // Empty when the focus is elsewhere or on a control without a name; the focus is then not
    // touched after the rebuild.
    const QString focus_name = focused && _box->isAncestorOf(focused) ? focused->objectName() : QString();
    clear_layout(_box);
    _account_rows(_box);
    // Rich Presence is offered only on the three desktop systems, and not where the runtime
    // reports the xbox feature.
    if (desktop_system() && !runtime::has_feature(QStringLiteral("xbox")))
        _presence_rows(_box);
    _privacy_rows(_box);
    _region_rows(_box);
    _launcher_rows(_box);
    // Where the game runs in the launcher's own process there is no install folder to choose;
    // _launcher_rows() leaves out the minimize option on the same condition.
    if (!platform::in_process())
        _folder_rows(_box);
    _version_row(_box);
    // Takes up the spare height, so that a short page keeps its rows at the top instead of
    // spreading them.
    static_cast<QVBoxLayout*>(_box->layout())->addStretch(1);
    // clear_layout() has already detached the old rows, so this search finds the new control and
    // not the one waiting to be deleted.
    if (!focus_name.isEmpty()) {
        if (auto* again = _box->findChild<QWidget*>(focus_name))
            again->setFocus(Qt::OtherFocusReason);
    }
    if (scroll && scrolled > 0)
        _scroll_back(scroll, scrolled);
    // The rebuilt rows join the end of the focus chain: back into reading order.
    _box->layout()->activate();
    accessibility::order_focus(_shell.root.findChild<QWidget*>(QStringLiteral("Frame"), Qt::FindDirectChildrenOnly));
}

// Restores a scroll position that the bar may not be able to hold yet, by trying now and again
// each time the range changes.
void SettingsPage::_scroll_back(QScrollArea* scroll, int value)
{
    // The scroll range takes the new rows in once the scroll area has laid
    // them out: the position comes back as soon as the range holds it.
    QScrollBar* bar = scroll->verticalScrollBar();
    // At most one wait is active: one left from an earlier rebuild would pull the page to an
    // outdated position.
    if (_scroll_wait)
        disconnect(_scroll_wait);
    _scroll_wait = connect(bar, &QScrollBar::rangeChanged, this, [this, bar, value](int, int maximum) {
        // For a value of 600, a range that reaches 400 scrolls to 400 and keeps waiting; once it
        // reaches 700 the bar goes to 600 and the wait ends.
        bar->setValue(std::min(value, maximum));
        if (maximum >= value)
            disconnect(_scroll_wait);
    });
    // Covers the case in which the range is already large enough and no change will be reported.
    // Otherwise the bar limits the value to its present range.
    bar->setValue(value);
    // Only the rebuild's own layout passes count: the wait ends soon, and at
    // once when the player scrolls.
    connect(
        bar, &QScrollBar::actionTriggered, this, [this] { disconnect(_scroll_wait); }, Qt::SingleShotConnection);
    // A page that came out shorter may never reach the old position, so the wait also ends after a
    // second. Later changes of the range then leave the player's position alone.
    _shell.clock.after(1.0, this, [this] { disconnect(_scroll_wait); });
}

// Shows who is signed in and the buttons that fit that state. Both states end with the Discord
// link, so that button is made once, after the branch.
void SettingsPage::_account_rows(QWidget* box)
{
    const bool signed_in = _shell.account->signed_in_now();
    const QJsonObject& profile = _shell.account->profile();
    _shell._heading(box, QStringLiteral("Discord account"), 28);
    if (signed_in) {
        // The id is added only when the profile holds one; a saved name can be there before the
        // profile is.
        const QString id = profile.value(QStringLiteral("id")).toString();
        _shell
            ._label(box,
                    QStringLiteral("Signed in as %1%2")
                        .arg(player_text::in_sentence(account::saved_name()),
                             id.isEmpty() ? QString() : QStringLiteral(" (ID %1)").arg(id)),
                    20)
            ->setObjectName(QStringLiteral("SignedInAs"));
    } else {
        _shell._label(
            box,
            QStringLiteral("You are not signed in. Sign in with your Discord account to play and see your friends."),
            20);
    }
    QWidget* row = _shell._row(box);
    if (signed_in) {
        _shell._button(
            row, QStringLiteral("Refresh"),
            [this] {
                _shell._sound(Sound::Confirm);
                _shell.account->refresh();
                _shell._toast(QStringLiteral("Checking your account…"));
            },
            QStringLiteral("RefreshAccount"));
        // Two steps in a fixed order: the present session is closed first, then the usual sign-in
        // press starts a new one.
        _shell._button(
            row, QStringLiteral("Switch account"),
            [this] {
                _shell._sound(Sound::Confirm);
                _shell._sign_out();
                _shell._sign_in_pressed();
            },
            QStringLiteral("SwitchAccount"));
        _shell._button(
            row, QStringLiteral("Sign out"),
            [this] {
                _shell._sound(Sound::Cancel);
                _shell._sign_out();
            },
            QStringLiteral("SignOut"));
    } else {
        // The same press cancels a sign-in under way, as the top bar's does.
        _shell._button(
            row,
            _shell.account->signing_in() ? QStringLiteral("Cancel sign-in") : QStringLiteral("Sign in with Discord"),
            [this] { _shell._sign_in_pressed(); }, QStringLiteral("SettingsSignIn"));
    }
    _shell._button(
        row, QStringLiteral("Open the Velmora Discord"),
        [this] {
            // The invite is read at the press and not when the row is built, so a profile that
            // arrived meanwhile counts. With no link at all the press does nothing.
            const QString invite = invite_link(_shell.account->profile());
            if (!invite.isEmpty())
                _shell._open_link(invite, QStringLiteral("Open the Velmora Discord"),
                                  QStringLiteral("Copy this link into your browser to join the Velmora Discord."));
        },
        QStringLiteral("OpenDiscord"));
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
}

void SettingsPage::_presence_rows(QWidget* box)
{
    _shell._heading(box, QStringLiteral("Discord Rich Presence"), 28);
    _shell._check(
        box, QStringLiteral("Show Velmora on my Discord profile while I play"),
        settings::get_value(QStringLiteral("rich_presence")).toBool(),
        [](bool on) { settings::set_value(QStringLiteral("rich_presence"), on); }, QStringLiteral("RichPresence"));
}

// The rows are shown even when they cannot be used, greyed out under a hint, so the player learns
// that the settings exist. Each change sends only its own key through _privacy().
void SettingsPage::_privacy_rows(QWidget* box)
{
    const QJsonValue value = _shell.account->profile().value(QStringLiteral("privacy"));
    const QJsonObject privacy = value.isObject() ? value.toObject() : QJsonObject{};
    // Being signed in is not enough: until the profile brings a `privacy` object there are no
    // values to show, and the controls stay disabled.
    const bool enabled = _shell.account->signed_in_now() && !privacy.isEmpty();
    _shell._heading(box, QStringLiteral("Privacy"), 28);
    if (!enabled)
        _shell._label(box, QStringLiteral("Sign in to change privacy settings."), 19);
    // True when the open option applies, which is index 0 in both choices. A missing key counts as
    // open. With `requests` set to "nobody", the comparison with "everyone" fails and index 1 is
    // shown; any other unknown value also shows as "Nobody".
    const auto text = [&privacy](const char* key, const char* open) {
        const QJsonValue v = privacy.value(QLatin1String(key));
        return v.isUndefined() || v.toString() == QLatin1String(open);
    };
    _shell._choice(
        box, QStringLiteral("Who can send me friend requests"), {QStringLiteral("Everyone"), QStringLiteral("Nobody")},
        text("requests", "everyone") ? 0 : 1,
        [this](int i) {
            _privacy({{QStringLiteral("requests"), i == 0 ? QStringLiteral("everyone") : QStringLiteral("nobody")}});
        },
        enabled, QStringLiteral("PrivacyRequests"));
    _shell._choice(
        box, QStringLiteral("Who can message me"), {QStringLiteral("Friends"), QStringLiteral("Nobody")},
        text("messages", "friends") ? 0 : 1,
        [this](int i) {
            _privacy({{QStringLiteral("messages"), i == 0 ? QStringLiteral("friends") : QStringLiteral("nobody")}});
        },
        enabled, QStringLiteral("PrivacyMessages"));
    // The two defaults differ: a missing `activity` shows as on, a missing `invisible` as off.
    const QJsonValue activity = privacy.value(QStringLiteral("activity"));
    _shell
        ._check(
            box, QStringLiteral("Let friends see what I'm playing (match type and arena)"),
            activity.isUndefined() || activity.toBool(),
            [this](bool on) {
                _privacy({{QStringLiteral("activity"), on}});
            },
            QStringLiteral("PrivacyActivity"))
        ->setEnabled(enabled);
    _shell
        ._check(
            box, QStringLiteral("Appear offline to friends"), privacy.value(QStringLiteral("invisible")).toBool(false),
            [this](bool on) {
                _privacy({{QStringLiteral("invisible"), on}});
            },
            QStringLiteral("PrivacyInvisible"))
        ->setEnabled(enabled);
}

void SettingsPage::_region_rows(QWidget* box)
{
    _shell._heading(box, QStringLiteral("Server region"), 28);
    const RegionChoice choice = region_choice(_shell.info, settings::get_value(QStringLiteral("region")).toString());
    // The handler keeps its own copy of the ids the control was built from, so an index still
    // means the same region if the info document is replaced later. An index outside the list
    // stores "default".
    _shell._choice(
        box, QStringLiteral("Online server"), choice.names, choice.selected,
        [ids = choice.ids](int i) {
            settings::set_value(QStringLiteral("region"), ids.value(i, QStringLiteral("default")));
        },
        true, QStringLiteral("Region"));
    _shell._label(box, QStringLiteral("More regions are on the way."), 18);
}

// Turns a stored limit in bytes per second into one of the fixed options: the highest that does
// not exceed it. A stored 3 MiB (3145728) passes 1 and 2 but not 5, so "2 MB/s" is selected. Zero
// or less selects "No limit"; half a MiB lies below every option and selects "1 MB/s".
SpeedLimitChoice speed_limit_choice(qint64 stored)
{
    SpeedLimitChoice choice;
    choice.names << QStringLiteral("No limit");
    choice.limits << 0;
    for (const int mib : {1, 2, 5, 10, 25, 50}) {
        choice.names << QStringLiteral("%1 MB/s").arg(mib);
        // The shift multiplies by 1048576, so 5 becomes 5242880. Widening to 64 bits comes first.
        choice.limits << (qint64(mib) << 20);
    }
    // Each match overwrites the one before, so the list has to stay in rising order for the last
    // to be the highest. Index 0 is skipped because its 0 means no limit.
    for (int i = 1; i < choice.limits.size(); ++i) {
        if (stored > 0 && choice.limits[i] <= stored)
            choice.selected = i;
    }
    if (stored > 0 && choice.selected == 0)
        choice.selected = 1; // below the lowest option: the lowest
    return choice;
}

// Options for the launcher itself, then one row with an uninstall button for each channel that has
// a version installed.
void SettingsPage::_launcher_rows(QWidget* box)
{
    _shell._heading(box, QStringLiteral("Launcher"), 28);
    if (!platform::in_process()) {
        _shell._check(
            box, QStringLiteral("Minimize the launcher while the game is running"),
            settings::get_value(QStringLiteral("minimize_while_playing")).toBool(),
            [](bool on) { settings::set_value(QStringLiteral("minimize_while_playing"), on); },
            QStringLiteral("Minimize"));
    }
    _shell._check(
        box, QStringLiteral("Menu sounds"), settings::get_value(QStringLiteral("sounds")).toBool(),
        [](bool on) { settings::set_value(QStringLiteral("sounds"), on); }, QStringLiteral("Sounds"));
    const SpeedLimitChoice speed = speed_limit_choice(
        settings::get_value(QStringLiteral("download_speed_limit")).toLongLong());
    _shell._choice(
        box, QStringLiteral("Download speed limit"), speed.names, speed.selected,
        [this, limits = speed.limits](int i) {
            // An index outside the list falls back to 0, no limit. The value is stored for the
            // next start and given to both downloaders at once, since they read the setting only
            // when they are created.
            const qint64 limit = limits.value(i, 0);
            settings::set_value(QStringLiteral("download_speed_limit"), limit);
            _shell.downloader->set_speed_limit(limit);
            _shell.updater->set_speed_limit(limit);
        },
        true, QStringLiteral("SpeedLimit"));
    for (const QString& key : CHANNELS) {
        // An empty version means that nothing is installed in this channel, so there is nothing to
        // remove.
        const QString version = installer::version_of(key);
        if (version.isEmpty())
            continue;
        QWidget* row = _shell._row(box);
        _shell._label(row, QStringLiteral("%1 v%2 installed").arg(channel_name(key), package::display_version(version)),
                      19);
        // The channel key is part of the object name, so each button has a name of its own and the
        // focus returns to the right row after a rebuild. The key is captured by value because the
        // press comes long after the loop.
        _shell._button(
            row, QStringLiteral("Uninstall"), [this, key] { _confirm_uninstall(key); },
            QStringLiteral("Uninstall_") + key);
    }
}

void SettingsPage::_folder_rows(QWidget* box)
{
    _shell._heading(box, QStringLiteral("Install folder"), 28);
    QLabel* path = _shell._label(box, games_root(), 18);
    path->setObjectName(QStringLiteral("InstallFolder"));
    QPalette palette = path->palette();
    palette.setColor(QPalette::WindowText, QColor(native_ui::CYAN));
    path->setPalette(palette);
    _shell._label(
        box, QStringLiteral("New downloads and updates go here. Games already installed keep working where they are."),
        17);
    QWidget* row = _shell._row(box);
    _shell._button(
        row, QStringLiteral("Change…"), [this] { _choose_install_folder(); }, QStringLiteral("ChangeFolder"));
    _shell._button(
        row, QStringLiteral("Open folder"),
        [this] {
            // Read at the press, and created if need be: before the first install the folder may
            // not exist, and the file manager would have nothing to show. If opening fails, the
            // player gets the reason and the path to copy.
            const QString folder = games_root();
            QDir().mkpath(folder);
            if (const QString failure = _shell.show_folder(folder); !failure.isEmpty())
                _shell._offer_link(QStringLiteral("Couldn't open the folder"),
                                   failure + QStringLiteral(" Your games are in this folder:"), folder,
                                   QStringLiteral("Copy path"));
        },
        QStringLiteral("OpenFolder"));
    // Offered only when it would change something. Passing an empty path to set_install_folder()
    // selects the default folder.
    if (games_root() != QDir(installer::default_root()).absolutePath()) {
        _shell._button(
            row, QStringLiteral("Use the default"), [this] { set_install_folder({}); },
            QStringLiteral("DefaultFolder"));
    }
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
}

void SettingsPage::_version_row(QWidget* box)
{
    QWidget* row = _shell._row(box);
    _shell._label(
        row,
        QStringLiteral("Velmora Launcher v%1 · %2").arg(QString::fromUtf8(version::VERSION), platform::device_name()),
        18);
    _shell._button(
        row, QStringLiteral("Check for updates"),
        [this] {
            _shell._sound(Sound::Confirm);
            // True marks a check the player asked for; the one at start-up passes false.
            _shell._load_info(true);
        },
        QStringLiteral("CheckUpdates"));
}

// Refuses before a chooser opens, so nobody picks a folder in vain. set_install_folder() checks
// again, because a download can begin while the chooser is up.
void SettingsPage::_choose_install_folder()
{
    if (_shell.downloader->busy() || _shell.installer->busy()) {
        _shell._toast(QStringLiteral("Wait for the current download to finish first."));
        return;
    }
    const QString title = QStringLiteral("Choose where to install Quintar Velmora");
    // The desktop's dialog is a window of its own, made for a pointer. It is used only when
    // neither a controller nor full screen is in play.
    if (!_shell.using_pad && _shell.window_mode() != runtime::WindowMode::Fullscreen)
        _open_desktop_folder_dialog(title);
    else
        _open_window_folder_chooser(title);
}

void SettingsPage::_open_desktop_folder_dialog(const QString& title)
{
    // With mouse and keyboard on a desktop, the desktop's own folder dialog
    // (Qt's platform theme or the desktop portal picks it), opened without
    // waiting for it: the window keeps running its frames meanwhile.
    auto* dialog = new QFileDialog(&_shell.root, title, games_root());
    dialog->setObjectName(QStringLiteral("FolderChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    // Cancelling sends no fileSelected, so the folder stays as it was; the dialog deletes itself
    // on closing either way.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) { set_install_folder(folder); });
    dialog->open();
}

void SettingsPage::_open_window_folder_chooser(const QString& title)
{
    // With a controller or in full screen, the launcher's own chooser inside
    // the window, over a sheet that keeps the pointer from what lies below:
    // a framed panel with its title, then the folder view.
    auto* layer = new QWidget(&_shell.root);
    layer->setObjectName(QStringLiteral("FolderChooserLayer"));
    layer->setGeometry(_shell.root.rect());
    layer->setAutoFillBackground(true);
    QPalette sheet = layer->palette();
    // Black at 153 of 255, that is 60 percent, so the window stays visible but dimmed below the
    // chooser.
    sheet.setColor(QPalette::Window, QColor(0, 0, 0, 153));
    layer->setPalette(sheet);

    QWidget* content = aero::glass(layer, 18, 16.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.92f},
                                   QStringLiteral("FolderChooserPanel"));
    QWidget* panel = content->parentWidget();
    // Four fifths of the window, at least 640 by 420, but never more than the window. 1280 by 720
    // gives 1024 by 576; 700 by 480 would give 560 by 384 and is raised to 640 by 420; a window of
    // 600 by 400 is filled completely.
    const QSize size = (_shell.root.size() * 0.8).expandedTo(QSize(640, 420)).boundedTo(_shell.root.size());
    panel->setGeometry(
        QRect(QPoint((_shell.root.width() - size.width()) / 2, (_shell.root.height() - size.height()) / 2), size));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    content->layout()->addItem(column);
    QLabel* heading = _shell._heading(content, title, 24);
    heading->setObjectName(QStringLiteral("FolderChooserTitle"));
    column->addWidget(heading);

    auto* chooser = new QFileDialog(content, title, games_root());
    chooser->setObjectName(QStringLiteral("FolderChooser"));
    // A dialog is a window of its own by default, even with a parent. This flag makes it an
    // ordinary child that the panel's layout can place.
    chooser->setWindowFlags(Qt::Widget);
    // A native dialog could not be embedded, and _fit_chooser_controls() needs Qt's own child
    // widgets to work on.
    chooser->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setViewMode(QFileDialog::List);
    _fit_chooser_controls(chooser);
    column->addWidget(chooser, 1);
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& folder) { set_install_folder(folder); });
    // Sent after a choice and after a cancel alike, so the sheet goes in both cases. The deletion
    // is deferred because the chooser sending the signal lives inside the layer.
    connect(chooser, &QFileDialog::finished, layer, &QObject::deleteLater);
    layer->show();
    layer->raise();
    chooser->setFocus(Qt::OtherFocusReason);
}

void SettingsPage::_fit_chooser_controls(QWidget* chooser)
{
    // The window's theme pads buttons for its large text: the chooser's
    // small tool buttons keep their icons whole, and the list's column
    // titles get the room their words need.
    for (auto* tool : chooser->findChildren<QToolButton*>()) {
        tool->setIconSize(QSize(20, 20));
        tool->setMinimumSize(40, 40);
    }
    for (auto* box : chooser->findChildren<QDialogButtonBox*>()) {
        // The minimum follows the button's own words and font, with 48 pixels added for the
        // padding.
        for (QAbstractButton* button : box->buttons())
            button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 48);
    }
    for (auto* header : chooser->findChildren<QHeaderView*>()) {
        header->setMinimumSectionSize(90);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setStretchLastSection(true);
    }
}

// The one way to change the folder, used by both choosers and by "Use the default". It refuses
// while work is under way, checks the new folder, stores and applies it, clears a leftover
// download and then reports the result.
void SettingsPage::set_install_folder(const QString& path)
{
    // A build always installs into the folder it began in.
    if (_shell.downloader->busy() || _shell.installer->busy()) {
        _shell._toast(QStringLiteral("Wait for the current download to finish first."));
        return;
    }
    const QString target = install_target(path);
    // Checked before anything is stored, so a refused folder leaves the old one in force. An empty
    // target, the default folder, is not tested here.
    if (!target.isEmpty() && !installer::writable(target)) {
        _shell._sound(Sound::Error);
        _shell._popup(
            QStringLiteral("Can't use that folder"),
            QStringLiteral(
                "The launcher can't write to %1. Pick a folder you own, or run the launcher with access to that drive.")
                .arg(target));
        return;
    }
    // A paused or failed download lies in the old folder's downloads, where
    // no later ticket looks for it: it would only keep the space it holds
    // (on a full disk, the reason to move).
    const QString old_downloads = QDir(installer::downloads_dir()).absolutePath();
    // The old downloads folder had to be read before this point, because downloads_dir() follows
    // the root that use_root() sets. The setting serves the next start, use_root() the running
    // launcher.
    settings::set_value(QStringLiteral("install_root"), target);
    installer::use_root(target);
    const downloader::Phase phase = _shell.downloader->phase();
    // Cancels only a stopped download whose file lies in the old folder, and only if the folder
    // really changed. Picking the same folder again therefore keeps a paused download.
    if ((phase == downloader::Phase::Paused || phase == downloader::Phase::Failed)
        && QFileInfo(_shell.downloader->target()).absolutePath() == old_downloads
        && QDir(installer::downloads_dir()).absolutePath() != old_downloads) {
        _shell.downloader->cancel();
        Q_EMIT _shell.action_refresh_needed();
    }
    _shell._sound(Sound::Confirm);
    _shell._toast(QStringLiteral("Games will install to ") + games_root());
    _rebuild_if_shown();
}

// Sends one change to the server and takes over the `privacy` object of its answer, not the change
// itself, so the profile holds what the server has stored.
void SettingsPage::_privacy(const QJsonObject& change)
{
    // The session can have ended since the rows were built; then nothing is sent.
    if (!_shell.account->signed_in_now())
        return;
    const QJsonObject body{{QStringLiteral("session"), account::session()}, {QStringLiteral("privacy"), change}};
    _shell.api->post_json(QStringLiteral("/launcher/privacy"), body, this, [this](int code, const QJsonValue& data) {
        const QJsonValue privacy = data.toObject().value(QStringLiteral("privacy"));
        // The status alone is not enough: a reply without a `privacy` object counts as a failure
        // too, and the profile keeps its values.
        if (code == 200 && data.isObject() && privacy.isObject())
            _shell.account->replace_privacy(privacy.toObject());
        else
            _shell._toast(QStringLiteral("Could not save privacy settings. Check your connection."));
    });
}

// Asks first, and removes the files only from the popup's button. The handler holds copies of the
// key and the name, since the row that opened the popup may be gone by then.
void SettingsPage::_confirm_uninstall(const QString& key)
{
    const QString name = channel_name(key);
    const QString version = package::display_version(installer::version_of(key));
    QWidget* popup = _shell._popup(
        QStringLiteral("Uninstall %1?").arg(name),
        QStringLiteral("This removes %1 v%2 from this device. You can download it again any time.").arg(name, version),
        {{QStringLiteral("Uninstall"), [this, key, name] {
              // Removing files under a running game would break it.
              if (_shell.installer->game_running()) {
                  _shell._toast(QStringLiteral("Quit Quintar Velmora before uninstalling %1.").arg(name));
                  return;
              }
              // The rebuild has to follow the removal, because the rows ask for the installed
              // version again and this channel's row should disappear. The action button is
              // refreshed for the same reason.
              _shell.installer->uninstall(key);
              _shell._toast(QStringLiteral("%1 uninstalled.").arg(name));
              _build_settings();
              Q_EMIT _shell.action_refresh_needed();
          }}});
    // Enter on a confirmation that removes the game keeps it: the focus
    // starts on Close, after the popup's own focus on its first button.
    if (auto* keep = popup->findChild<QWidget*>(QStringLiteral("ClosePopup")))
        _shell.clock.defer(keep, [keep] { keep->setFocus(Qt::OtherFocusReason); });
}

// While another page is shown the old rows are left as they are.
void SettingsPage::_rebuild_if_shown()
{
    if (_shell.page == QLatin1String("settings"))
        _build_settings();
}

} // namespace window
