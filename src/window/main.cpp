/*
 * Builds the launcher's window and ties its pieces together. The constructor makes the Shell
 * first, hangs the services on it, makes the parts that work through it, and then connects service
 * signals to handlers in the Shell or in the part concerned. Only after that does it show the
 * first page, load the info document and wake a stored session, so that the signals these steps
 * cause find their receivers. The services are children of the window and the Shell holds plain
 * pointers to them, which is why the destructor empties the window before the Shell goes.
 */
#include "main.h"

#include "action_bar.h"
#include "carousel.h"
#include "frame.h"
#include "friends_panel.h"
#include "input.h"
#include "launcher_update.h"
#include "settings_page.h"
#include "shell.h"
#include "shell_rules.h"
#include "sounds.h"
#include "title_bar.h"

#include "boot/boot.h"
#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/downloader.h"
#include "launcher/installer.h"
#include "launcher/settings.h"
#include "launcher/social.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/resources.h"
#include "style/aero.h"
#include "style/native_ui.h"

#include <QGuiApplication>

using window::Shell;

LauncherWindow::LauncherWindow(runtime::App& app, QWidget* parent) : QWidget(parent)
{
    // The start counts as successful as soon as the window begins to set itself up.
    boot::mark_started();
    // The large pictures of the first frame decode on the look's workers
    // while the window builds itself, the largest first (the small ones of
    // the theme cost less than handing them over).
    if (runtime::MainWindow* main_window = runtime::MainWindow::of(app)) {
        // The size and pixel ratio come from the main window, because this widget has not been
        // laid out yet. Without a main window the backdrop is not drawn ahead.
        const QWidget* shown_in = main_window->window();
        window::draw_backdrop_ahead(shown_in->size(), shown_in->devicePixelRatioF());
    }
    native_ui::preload({window::LOGO_TOP_BAR, native_ui::SHOP + QStringLiteral("common_16.gtf.png"),
                        runtime::Resources::normalized(
                            window::builtin_slides().first().toObject().value(QStringLiteral("image")).toString()),
                        window::ICON});
    setObjectName(QStringLiteral("LauncherWindow"));
    aero::apply(this);
    // Services and parts are handed this Shell by reference, so it has to exist before the first
    // of them is made.
    _shell = std::make_unique<Shell>(app, *this);

    // The stored channel only goes in as the input of start_channel, which decides the channel the
    // launcher really begins with. The install root is set between the two, so lookups of
    // installed games from here on refer to the player's folder and not to the default one.
    _shell->channel = settings::get_value(QStringLiteral("channel")).toString();
    installer::use_root(settings::get_value(QStringLiteral("install_root")).toString());
    _shell->channel = window::start_channel(_shell->channel);

    // The connect steps further down dereference the account, social, downloader and installer
    // pointers that this call fills in.
    _create_services();
    _action_bar = new window::ActionBar(*_shell, this);
    _settings_page = new window::SettingsPage(*_shell, this);
    _carousel = new window::Carousel(*_shell, this);
    auto* friends_panel = new window::FriendsPanel(*_shell);
    connect(_shell.get(), &Shell::friends_panel_opened, friends_panel, &window::FriendsPanel::opened);
    window::build_frame(*_shell, window::FrameParts{
                                     _carousel->_announcements_page(),
                                     _settings_page->_settings_page(),
                                     _action_bar->_bottom_bar(),
                                     friends_panel,
                                 });
    // Has to be made before _connect_carousel(), which fills the slide functions of this object.
    _input = new window::Input(*_shell, this);
    _connect_carousel();
    new window::LauncherUpdate(*_shell);
    if (window::starts_fullscreen(_shell->title_bar->style_name(), runtime::identity().features, runtime::os_name(),
                                  runtime::headless()))
        _shell->set_window_mode(runtime::WindowMode::Fullscreen);

    _connect_account();
    _connect_social();
    _connect_delivery();
    connect(&app.clock(), &runtime::FrameClock::frame, _shell.get(),
            [shell = _shell.get()](double delta) { shell->_frame_step(delta); });

    // The application gains the focus: back from the browser or a game.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, _shell.get(),
            [shell = _shell.get()](Qt::ApplicationState state) {
                // The signal also reports the inactive, hidden and suspended states, which are of
                // no interest here.
                if (state == Qt::ApplicationActive)
                    shell->_on_focus_gained();
            });

    // From here on the launcher starts to act. Every connection above is in place, so a page
    // change or an early reply is not lost on a part that listens too late.
    _shell->_show_page(QStringLiteral("announcements"));
    _shell->_load_info(false);
    // With a stored session the profile is fetched again and the friends service starts with that
    // session. A signed-out player skips both; a later sign-in is reported through the account's
    // signals.
    if (_shell->account->signed_in_now()) {
        _shell->account->refresh();
        _shell->social->start(account::session());
    }
    _shell->_refresh_all();
    // The focus is set through the clock instead of right here, while the window is still being
    // constructed. The button is passed along as the owner of the deferred call.
    if (QWidget* action = _shell->action_button)
        app.clock().defer(action, [action] { action->setFocus(Qt::OtherFocusReason); });
    // Stays the last statement: whoever reads the flag during the steps above must still see an
    // unfinished window.
    _shell->set_up = true;
}

// Deleting a child takes it out of children(), so the loop ends when none is left. The list is
// read afresh on each pass because one child's destructor may remove others. The Shell, a member,
// is freed only after this body has run.
LauncherWindow::~LauncherWindow()
{
    // Widgets and services go first: their connections and callbacks name
    // the shell, which must outlive them.
    while (!children().isEmpty())
        delete children().constFirst();
}

// Makes the services in the order of their needs: the account takes the api by reference, so the
// api comes first. The window is the parent of each and frees them.
void LauncherWindow::_create_services()
{
    Shell& s = *_shell;
    runtime::FrameClock& clock = s.clock;
    s.api = new api::Api(clock, this);
    s.account = new account::Account(*s.api, clock, this);
    // The account gets a function for opening addresses, so it asks the Shell and needs no
    // knowledge of the window.
    s.account->open_url = [&s](const QString& url) { return s.open_url(url); };
    s.social = new social::Social(clock, this);
    s.installer = new installer::Installer(clock, this);
    s.downloader = new downloader::Downloader(clock, this);
    s.downloader->setObjectName(QStringLiteral("Downloader"));
    // A second downloader for the launcher's own update keeps its progress, target and failures
    // apart from those of a game download. The object names tell the two apart.
    s.updater = new downloader::Downloader(clock, this);
    s.updater->setObjectName(QStringLiteral("LauncherUpdate"));
    // Both downloaders start with the stored limit. The settings page sets the same pair when the
    // player changes it, so a further downloader would have to be added in both places.
    const qint64 limit = settings::get_value(QStringLiteral("download_speed_limit")).toLongLong();
    s.downloader->set_speed_limit(limit);
    s.updater->set_speed_limit(limit);
    s.sounds = new window::MenuSounds(s.app.resources(), this);
}

// Routes the account's signals to the Shell. The Shell is the context object of each connection,
// so the connections end with it.
void LauncherWindow::_connect_account()
{
    Shell& s = *_shell;
    connect(s.account, &account::Account::signed_in, &s, [&s] {
        s._sound(window::Sound::Confirm);
        s._refresh_all();
    });
    connect(s.account, &account::Account::sign_in_failed, &s, [&s](const QString& message) {
        s._toast(message);
        s._refresh_all();
    });
    connect(s.account, &account::Account::profile_changed, &s, [&s] { s._on_profile(); });
    connect(s.account, &account::Account::session_found, &s, [&s] { s._on_session_found(); });
    connect(s.account, &account::Account::signed_out, &s,
            [&s](const QString& reason, const QString& message) { s._on_signed_out(reason, message); });
}

void LauncherWindow::_connect_social()
{
    Shell& s = *_shell;
    connect(s.social, &social::Social::friends_changed, &s, [&s] { s._refresh_friends_button(); });
    connect(s.social, &social::Social::connection_changed, &s, [&s](bool online) { s._on_social_connection(online); });
    connect(s.social, &social::Social::message_received, &s, [&s] { s._refresh_friends_button(); });
    // Two reasons are acted on: "banned" shows the server's message in a popup, "link" is left to
    // the Shell. Other reasons pass without a word to the player.
    connect(s.social, &social::Social::refused, &s, [&s](const QString& reason, const QString& message) {
        if (reason == QLatin1String("banned"))
            s._popup(QStringLiteral("Banned from online services"), message);
        else if (reason == QLatin1String("link"))
            s._on_link_refused();
    });
    // Invites and joins end in starting or joining a game, so they go straight to the action bar.
    window::ActionBar* bar = _action_bar;
    connect(s.social, &social::Social::invite_received, bar, &window::ActionBar::_on_invite);
    connect(s.social, &social::Social::join_ready, bar, &window::ActionBar::_on_join_ready);
}

void LauncherWindow::_connect_carousel()
{
    Shell& s = *_shell;
    window::Carousel* carousel = _carousel;
    connect(&s, &Shell::slides_rebuild_needed, carousel, &window::Carousel::_apply_slides);
    connect(&s, &Shell::frame_started, carousel, &window::Carousel::_frame_started);
    connect(&s, &Shell::frame_finished, carousel, &window::Carousel::_frame_finished);
    // Input reaches the slides through these two functions and not through the Carousel type. They
    // hold the plain carousel pointer, so Input may call them only while the carousel lives.
    _input->slide_index = [carousel] { return carousel->slide_index; };
    _input->show_slide = [carousel](int index) { carousel->_show_slide(index); };
}

// Wires the way of a game from download to install. Progress and failures become the Shell's
// action_refresh_needed, which redraws the action button; the finished and installed signals go to
// the action bar, which takes the next step.
void LauncherWindow::_connect_delivery()
{
    Shell& s = *_shell;
    const auto refresh_action = [&s] { Q_EMIT s.action_refresh_needed(); };
    connect(s.downloader, &downloader::Downloader::progressed, &s, refresh_action);
    connect(s.downloader, &downloader::Downloader::reconnecting, &s, refresh_action);
    // A failed download is told in a passing toast, a failed install in a popup that stays for the
    // player to read. Both refresh the action button afterwards, since its old progress no longer
    // holds.
    connect(s.downloader, &downloader::Downloader::failed, &s, [&s](const QString& message) {
        s._sound(window::Sound::Error);
        s._toast(message);
        Q_EMIT s.action_refresh_needed();
    });
    connect(s.installer, &installer::Installer::progressed, &s, refresh_action);
    connect(s.installer, &installer::Installer::failed, &s, [&s](const QString& message) {
        s._sound(window::Sound::Error);
        s._popup(QStringLiteral("Install failed"), message);
        Q_EMIT s.action_refresh_needed();
    });
    window::ActionBar* bar = _action_bar;
    connect(&s, &Shell::action_refresh_needed, bar, &window::ActionBar::_refresh_action);
    connect(&s, &Shell::versions_refresh_needed, bar, &window::ActionBar::_refresh_versions);
    connect(&s, &Shell::frame_finished, bar, &window::ActionBar::_watch_game);
    connect(&s, &Shell::settings_rebuild_needed, _settings_page, &window::SettingsPage::_build_settings);
    connect(&s, &Shell::settings_account_check_needed, _settings_page, &window::SettingsPage::_rebuild_for_account);
    connect(s.downloader, &downloader::Downloader::finished, bar, &window::ActionBar::_on_downloaded);
    connect(s.installer, &installer::Installer::installed, bar, &window::ActionBar::_on_installed);
    // The LauncherUpdate downloader's events belong to the self-update part
    // (launcher_update.*).
}
