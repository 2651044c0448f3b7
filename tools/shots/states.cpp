#include "states.h"

#include "launcher/account.h"
#include "launcher/installer.h"
#include "launcher/social.h"
#include "runtime/app.h"
#include "runtime/gamepad.h"
#include "runtime/main_window.h"
#include "window/carousel.h"
#include "window/friends_panel.h"
#include "window/main.h"
#include "window/shell.h"

#include <QDir>
#include <QFile>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProgressBar>

namespace shots {

Server* Stage::_start(std::unique_ptr<Server>& slot, const QStringList& options)
{
    if (!slot) {
        slot = std::make_unique<Server>(options);
        _error = slot->start();
    }
    return slot->url().isEmpty() ? nullptr : slot.get();
}

Server* Stage::server()
{
    return _start(_server, {});
}

Server* Stage::update_server()
{
    return _start(_update_server, {QStringLiteral("--demo-update")});
}

Launch& Stage::launch(const Launch::Options& options)
{
    _launch.reset(); // one window at a time
    _launch = std::make_unique<Launch>(options);
    return *_launch;
}

namespace {

QString missing(const QString& name)
{
    return QStringLiteral("the window has no widget named %1").arg(name);
}

// Waits until no request of the window is in flight, then lets a few
// frames draw what arrived.
void settle(Launch& launch)
{
    launch.run_until([&launch] {
        const auto replies = launch.window()->findChildren<QNetworkReply*>();
        return std::none_of(replies.begin(), replies.end(), [](QNetworkReply* r) { return r->isRunning(); });
    });
    launch.run(0.1);
}

QString click(Launch& launch, const QString& name)
{
    auto* button = launch.find<QAbstractButton>(name);
    if (!button)
        return missing(name);
    button->click();
    launch.run(0.05);
    return {};
}

Launch* demo_launch(Stage& stage, QStringList options = {}, QSize size = {1280, 720})
{
    Server* server = stage.server();
    if (!server)
        return nullptr;
    Launch::Options launch_options;
    launch_options.server = server->url();
    launch_options.user_options = options;
    launch_options.size = size;
    Launch& launch = stage.launch(launch_options);
    settle(launch);
    return &launch;
}

// The browser sign-in as the player does it: the sign-in button, the
// server's login page answered for `name`, the window's poll picking it up.
QString sign_in(Stage& stage, Launch& launch, const QString& name)
{
    auto* account = qobject_cast<account::Account*>(launch.find_object(QStringLiteral("Account")));
    if (!account)
        return QStringLiteral("the window has no Account service");
    QString opened;
    account->open_url = [&opened](const QString& url) { opened = url; };
    if (const QString why = click(launch, QStringLiteral("SignIn")); !why.isEmpty())
        return why;
    if (opened.isEmpty())
        return QStringLiteral("the sign-in button opened no login page");
    if (const QString why = stage.server()->sign_in_as(opened, name); !why.isEmpty())
        return why;
    launch.run(account::Account::POLL_SECONDS + 0.1);
    if (!launch.run_until([account] { return account->signed_in_now(); }))
        return QStringLiteral("the sign-in did not finish");
    settle(launch);
    // The social connection's friend list fills the friends button.
    auto* social = qobject_cast<social::Social*>(launch.find_object(QStringLiteral("Social")));
    if (social && !launch.run_until([social] { return social->online() && !social->friends().isEmpty(); }))
        return QStringLiteral("the social connection brought no friends");
    // The sign-in's own toast has run its course.
    launch.run(6.5);
    settle(launch);
    return {};
}

QString reached_or(Stage& stage)
{
    return stage.current() ? QString() : stage.error();
}

// --- the states ---------------------------------------------------------

QString first_start_offline(Stage& stage)
{
    Launch::Options options;
    options.server = unreachable_server();
    Launch& launch = stage.launch(options);
    settle(launch);
    return {};
}

QString signed_out(Stage& stage)
{
    demo_launch(stage);
    return reached_or(stage);
}

QString signing_in(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    auto* account = qobject_cast<account::Account*>(launch->find_object(QStringLiteral("Account")));
    if (account)
        account->open_url = [](const QString&) {};
    return click(*launch, QStringLiteral("SignIn"));
}

QString signed_in(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    return sign_in(stage, *launch, QStringLiteral("Rowan"));
}

// Signed in, then one of the window's buttons pressed and its result drawn:
// a page tab, the friends button.
template <const char* BUTTON> QString signed_in_then(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    if (const QString why = sign_in(stage, *launch, QStringLiteral("Rowan")); !why.isEmpty())
        return why;
    if (const QString why = click(*launch, QLatin1String(BUTTON)); !why.isEmpty())
        return why;
    // Long enough for a panel's slide and the pictures it asks for.
    launch->run(1.0);
    settle(*launch);
    return {};
}

constexpr char FRIENDS_BUTTON[] = "FriendsButton";
constexpr char SETTINGS_TAB[] = "Tab_settings";

QString toast_shown(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    auto* account = qobject_cast<account::Account*>(launch->find_object(QStringLiteral("Account")));
    if (account)
        account->open_url = [](const QString&) {};
    // Starting and cancelling a sign-in leaves "Sign-in cancelled." on the
    // status line for 6 s.
    if (const QString why = click(*launch, QStringLiteral("SignIn")); !why.isEmpty())
        return why;
    return click(*launch, QStringLiteral("SignIn"));
}

window::Shell* shell_of(Launch& launch)
{
    auto* window = qobject_cast<LauncherWindow*>(launch.root());
    return window ? &window->shell() : nullptr;
}

QString popup_open(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    // A download that is no archive: the installer fails and the window
    // opens its "Install failed" popup, as after a damaged download.
    auto* installer = qobject_cast<installer::Installer*>(launch->find_object(QStringLiteral("Installer")));
    if (!installer)
        return QStringLiteral("the window has no Installer service");
    const QString download = QDir(launch->user_data()).filePath(QStringLiteral("velmora-early.zip"));
    QFile junk(download);
    if (!junk.open(QIODevice::WriteOnly) || junk.write("not an archive") < 0)
        return QStringLiteral("cannot write %1").arg(download);
    junk.close();
    installer->install(download, {{QStringLiteral("channel"), QStringLiteral("early")},
                                  {QStringLiteral("version"), QStringLiteral("1.3.0-2")},
                                  {QStringLiteral("kind"), QStringLiteral("zip")},
                                  {QStringLiteral("exec"), QStringLiteral("QuintarVelmora/velmora-demo")}});
    if (!launch->run_until([launch] { return launch->find(QStringLiteral("Notice")) != nullptr; }, 3000))
        return QStringLiteral("no popup opened");
    launch->run(0.1);
    return {};
}

QString gamepad_mode(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    window::Shell* shell = shell_of(*launch);
    if (!shell)
        return QStringLiteral("the scene is not the launcher window");
    // A controller's right stick pushed and let go, through the runtime's
    // way in for controller input: the input watch turns gamepad mode on.
    runtime::Gamepads& pads = launch->app().gamepads();
    pads.feed_axis(0, runtime::PadAxis::RightY, 0.8);
    launch->run(1.0 / 60.0);
    pads.feed_axis(0, runtime::PadAxis::RightY, 0.0);
    launch->run(0.1);
    if (!shell->using_pad)
        return QStringLiteral("the controller input did not turn gamepad mode on");
    return {};
}

QString launcher_update(Stage& stage)
{
    Server* server = stage.update_server();
    if (!server)
        return stage.error();
    Launch::Options options;
    options.server = server->url();
    Launch& launch = stage.launch(options);
    // The info document names a newer launcher: the update popup opens and
    // its download begins. Frames are taken one by one so the picture
    // catches the progress bar on its way.
    if (!launch.run_until([&launch] { return launch.find(QStringLiteral("LauncherUpdate")) != nullptr; }))
        return QStringLiteral("no LauncherUpdate popup opened");
    auto* progress = launch.find<QProgressBar>(QStringLiteral("UpdateProgress"));
    if (!progress)
        return QStringLiteral("the update popup has no UpdateProgress bar");
    // A third of the way, or done when the pack arrives in one go.
    launch.run_until([progress] {
        const int range = progress->maximum() - progress->minimum();
        return range > 0 && progress->value() - progress->minimum() >= range / 3;
    });
    return {};
}

QString fullscreen(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    launch->main_window().set_mode(runtime::WindowMode::Fullscreen);
    launch->run(0.1);
    return {};
}

// The news of the demo server: `index` is the slide shown, with its date,
// its picture and the dots of all slides.
template <int INDEX> QString news_slide(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    auto* window = qobject_cast<LauncherWindow*>(launch->root());
    if (!window)
        return QStringLiteral("the scene is not the launcher window");
    if (window->carousel().slides.size() < 2)
        return QStringLiteral("the demo server's slides did not reach the carousel");
    window->carousel()._show_slide(INDEX);
    // The reflection follows a frame later.
    launch->run(0.1);
    return {};
}

// --- the friends panel ------------------------------------------------

// The demo's first friend, who is in a Ranked Duel and wrote a welcome.
const QString MIRA = QStringLiteral("900000000000000001");

social::Social* social_of(Launch& launch)
{
    return qobject_cast<social::Social*>(launch.find_object(QStringLiteral("Social")));
}

// Signed in as `name` (a new player gets the demo friends and Kestrel's
// request) with the friends panel open.
QString open_friends(Stage& stage, Launch*& launch, const QString& name, QSize size = {1280, 720})
{
    launch = demo_launch(stage, {}, size);
    if (!launch)
        return stage.error();
    if (const QString why = sign_in(stage, *launch, name); !why.isEmpty())
        return why;
    window::Shell* shell = shell_of(*launch);
    if (!shell || !social_of(*launch))
        return QStringLiteral("the scene is not the launcher window");
    shell->toggle_friends();
    if (!launch->find<window::FriendsPanel>(QStringLiteral("FriendsPanel"))->isVisible())
        return QStringLiteral("the friends panel did not open");
    settle(*launch);
    return {};
}

// Types `text` into the line edit `field` and presses `button`.
QString type_and_press(Launch& launch, const QString& field, const QString& text, const QString& button)
{
    auto* edit = launch.find<QLineEdit>(field);
    if (!edit)
        return missing(field);
    edit->setText(text);
    return click(launch, button);
}

QString friends_offline(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = open_friends(stage, launch, QStringLiteral("Ayla")); !why.isEmpty())
        return why;
    // The friends server out of reach: the list empties and the line says so.
    social_of(*launch)->stop();
    launch->run(0.1);
    return {};
}

QString friends_list(Stage& stage)
{
    Launch* launch = nullptr;
    // A taller window, so that every section fits in one picture.
    if (const QString why = open_friends(stage, launch, QStringLiteral("Bryn"), {1280, 1040}); !why.isEmpty())
        return why;
    // A request to another player fills "Sent requests" too.
    if (stage.server()->new_session(QStringLiteral("Wren")).isEmpty())
        return QStringLiteral("the demo server signed nobody in as Wren");
    if (const QString why = type_and_press(*launch, QStringLiteral("AddFriend"), QStringLiteral("Wren"),
                                           QStringLiteral("AddButton"));
        !why.isEmpty())
        return why;
    social::Social* social = social_of(*launch);
    if (!launch->run_until([social] { return !social->outgoing().isEmpty(); }))
        return QStringLiteral("the request to Wren never showed");
    launch->run(0.1);
    return {};
}

QString friends_empty(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = open_friends(stage, launch, QStringLiteral("Cato")); !why.isEmpty())
        return why;
    social::Social* social = social_of(*launch);
    for (const QJsonValue& record : social->friends())
        social->remove(social::json_text(record.toObject().value(QStringLiteral("id"))));
    for (const QJsonValue& request : social->incoming())
        social->decline(social::json_text(request.toObject().value(QStringLiteral("id"))));
    if (!launch->run_until([social] { return social->friends().isEmpty() && social->incoming().isEmpty(); }))
        return QStringLiteral("the friends did not go");
    launch->run(0.1);
    return {};
}

// Mira's chat: her welcome and the player's answers, echoed by the server.
QString open_mira(Stage& stage, Launch*& launch, const QString& name)
{
    if (const QString why = open_friends(stage, launch, name); !why.isEmpty())
        return why;
    if (const QString why = click(*launch, QStringLiteral("Friend_") + MIRA); !why.isEmpty())
        return why;
    auto* panel = launch->find<window::FriendsPanel>(QStringLiteral("FriendsPanel"));
    if (!launch->run_until([panel] { return !panel->threads().value(MIRA).isEmpty(); }))
        return QStringLiteral("Mira's history never came");
    return {};
}

QString friends_chat(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = open_mira(stage, launch, QStringLiteral("Dara")); !why.isEmpty())
        return why;
    auto* panel = launch->find<window::FriendsPanel>(QStringLiteral("FriendsPanel"));
    const QStringList answers{QStringLiteral("Thanks! Give me a minute to finish this download."),
                              QStringLiteral("Ready. Joining now")};
    for (const QString& answer : answers) {
        const qsizetype before = panel->threads().value(MIRA).size();
        if (const QString why = type_and_press(*launch, QStringLiteral("MessageField"), answer, QStringLiteral("Send"));
            !why.isEmpty())
            return why;
        if (!launch->run_until([panel, before] { return panel->threads().value(MIRA).size() > before; }))
            return QStringLiteral("the server did not echo the message");
    }
    launch->run(0.1); // the thread scrolls to its end a frame later
    return {};
}

QString friends_remove(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = open_mira(stage, launch, QStringLiteral("Eske")); !why.isEmpty())
        return why;
    if (const QString why = click(*launch, QStringLiteral("RemoveFriend")); !why.isEmpty())
        return why;
    if (!shell_of(*launch)->notice)
        return QStringLiteral("no popup opened");
    launch->run(0.1);
    return {};
}

QString friends_notice(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = open_friends(stage, launch, QStringLiteral("Fenn")); !why.isEmpty())
        return why;
    // Asking for a friend one already has: the server answers with a notice.
    if (const QString why = type_and_press(*launch, QStringLiteral("AddFriend"), QStringLiteral("Mira"),
                                           QStringLiteral("AddButton"));
        !why.isEmpty())
        return why;
    auto* line = launch->find<QLabel>(QStringLiteral("Connection"));
    if (!launch->run_until([line] { return line->text().startsWith(QLatin1String("Mira is")); }))
        return QStringLiteral("no notice came");
    launch->run(0.1);
    return {};
}

template <const char* STYLE> QString title_bar_style(Stage& stage)
{
    demo_launch(stage, {QStringLiteral("--titlebar=") + QLatin1String(STYLE)});
    return reached_or(stage);
}

constexpr char VISTA[] = "vista";
constexpr char UNITY[] = "unity";
constexpr char LEOPARD[] = "leopard";

} // namespace

const std::vector<State>& states()
{
    static const std::vector<State> all = {
        {"first-start-offline", "first start with no server reachable: the welcome slide", first_start_offline},
        {"news-slide", "a news slide with its date, picture, reflection and dots", news_slide<1>},
        {"news-slide-last", "the last news slide (the dots follow)", news_slide<3>},
        {"signed-out", "the demo server, nobody signed in", signed_out},
        {"signing-in", "the browser sign-in under way", signing_in},
        {"signed-in", "signed in through the demo server's login page", signed_in},
        {"friends-panel", "signed in, the friends panel open: presence, a request, a room to join",
         signed_in_then<FRIENDS_BUTTON>},
        {"settings-page", "signed in, the settings page", signed_in_then<SETTINGS_TAB>},
        {"popup", "a popup over the window (an install that failed)", popup_open},
        {"toast", "a toast on the status line (a cancelled sign-in)", toast_shown},
        {"gamepad-mode", "gamepad mode: the footer shows the controller's hints", gamepad_mode},
        {"fullscreen", "full screen: no title bar", fullscreen},
        {"titlebar-vista", "the \"vista\" title bar", title_bar_style<VISTA>},
        {"titlebar-unity", "the \"unity\" title bar", title_bar_style<UNITY>},
        {"titlebar-leopard", "the \"leopard\" title bar", title_bar_style<LEOPARD>},
        {"launcher-update", "the launcher's own update downloading in its popup", launcher_update},
        {"friends-offline", "the friends panel while the friends server is out of reach", friends_offline},
        {"friends-list", "the friends panel: requests both ways, friends by presence, a join button", friends_list},
        {"friends-empty", "the friends panel with no friends and no requests: the hint", friends_empty},
        {"friends-chat", "a chat with Mira: her message and the player's, with times", friends_chat},
        {"friends-remove", "the \"Remove friend?\" popup over Mira's chat", friends_remove},
        {"friends-notice", "a notice from the friends server on the connection line", friends_notice},
    };
    return all;
}

} // namespace shots
