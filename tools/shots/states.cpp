/*
 * Brings the launcher window into one named state after another so that a picture can be taken of
 * it. The table at the end pairs each name with a function that gets a server from the Stage,
 * starts a window on it, presses buttons or calls services, and waits for the result. Such a
 * function returns "" and leaves its window as the Stage's current launch, or returns a sentence
 * saying what went wrong. Servers and the mirror live as long as the Stage and are shared by the
 * states, while each state has a window and user data folder of its own.
 */
#include "states.h"

#include "launcher/account.h"
#include "launcher/downloader.h"
#include "launcher/installer.h"
#include "launcher/settings.h"
#include "launcher/social.h"
#include "runtime/app.h"
#include "runtime/gamepad.h"
#include "runtime/main_window.h"
#include "window/action_bar.h"
#include "window/carousel.h"
#include "window/friends_panel.h"
#include "window/main.h"
#include "window/settings_page.h"
#include "window/shell.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <csignal>

namespace shots {

// Starts the server of `slot` on first use and hands out the same one afterwards. A server that
// failed to start stays in its slot with an empty url, so later calls return null at once instead
// of waiting for another start. The options count only on the call that creates it.
Server* Stage::_start(std::unique_ptr<Server>& slot, const QStringList& options)
{
    if (!slot) {
        slot = std::make_unique<Server>(options);
        _error = slot->start();
    }
    // The url is set only by a successful start, which makes an empty one the mark of failure.
    // Callers that get null here report error() as their reason.
    return slot->url().isEmpty() ? nullptr : slot.get();
}

Server* Stage::server()
{
    return _start(_server, {});
}

// A server apart from the plain demo one: an update on offer opens the update popup in the window,
// which would cover what the other states want to show.
Server* Stage::update_server()
{
    return _start(_update_server, {QStringLiteral("--demo-update")});
}

// The reference, and any pointer a state takes from it, holds until the next launch() or
// end_launch(), which destroys the window with all its widgets and services.
Launch& Stage::launch(const Launch::Options& options)
{
    end_launch(); // one window at a time
    // Assigning alone would not do in place of the end_launch() above: make_unique builds the new
    // Launch before the old one is released, and two would exist for a moment.
    _launch = std::make_unique<Launch>(options);
    return *_launch;
}

// Clears up after one state, whether or not it was reached. The window goes first, so that its
// downloader is no longer there to retry when the mirror drops the connections. The steps left by
// after_picture() run last and therefore must not touch the window or its services.
void Stage::end_launch()
{
    _launch.reset();
    // The mirror exists only once a state has asked for the held server. It is kept for the states
    // that follow, so what one of them changed is put back: a mirror left refusing would turn away
    // the next state's download.
    if (_mirror) {
        _mirror->cut();
        _mirror->refusing = false;
        _mirror->range_starts.clear();
    }
    // The list is emptied before the first step runs, so each step runs once even if end_launch()
    // is called again, as the next launch() does.
    for (const auto& step : std::exchange(_after_picture, {}))
        step();
}

Server* Stage::held_server()
{
    // The catalogue is written before the server is created because the server gets its folder on
    // the command line. If writing fails, no server is stored and the next call tries again with a
    // new folder and a new mirror.
    if (!_held_server) {
        if (const QString why = _write_held_catalogue(); !why.isEmpty()) {
            _error = why;
            return nullptr;
        }
    }
    return _start(_held_server, {QStringLiteral("--catalog"), _held_catalogue->path()});
}

// The held server's catalogue: a Stable build of 256 MiB behind the
// mirror, Early Access built only for another system.
QString Stage::_write_held_catalogue()
{
    // The channel versions, regions and news of the held catalogue are taken from the demo
    // server's info document, so the demo server has to run as well, even when only states of the
    // held server are rendered.
    Server* demo = server();
    if (!demo)
        return _error;
    // Held by the Stage and not by this method: a QTemporaryDir deletes its folder when it is
    // destroyed, and the held server works from that folder for as long as it runs.
    _held_catalogue = std::make_unique<QTemporaryDir>();
    const QDir folder(_held_catalogue->path());
    folder.mkpath(QStringLiteral("files"));
    // 256 << 20 is 268,435,456 bytes. The size has to leave room for held_download(), which feeds
    // about 129 MiB and must still find the download unfinished.
    constexpr qint64 LARGE_BUILD = qint64(256) << 20;
    QFile large(folder.filePath(QStringLiteral("files/velmora-demo-large.AppImage")));
    // resize() gives the file its full length without writing the content out; the added bytes
    // read as zeros. The folder had to be made first, since opening a QFile creates no folders.
    if (!large.open(QIODevice::WriteOnly) || !large.resize(LARGE_BUILD))
        return QStringLiteral("cannot write %1").arg(large.fileName());
    large.close();
    _mirror = std::make_unique<HeldMirror>(large.fileName());
    // The mirror must be listening before the catalogue is written, because its address carries
    // the port that it gets only here.
    if (const QString why = _mirror->start(); !why.isEmpty())
        return why;
    return write_held_catalogue(folder.path(), demo->info(), *_mirror);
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
    // A reply counts when it is a descendant of the window and still running. run_until() gives up
    // after its default 10 s, and the result is not looked at: a state goes on with what has
    // arrived, and its own checks decide whether that is enough.
    launch.run_until([&launch] {
        const auto replies = launch.window()->findChildren<QNetworkReply*>();
        return std::none_of(replies.begin(), replies.end(), [](QNetworkReply* r) { return r->isRunning(); });
    });
    launch.run(0.1);
}

// Presses the button through click(), which needs no pointer position and works wherever the
// button lies. A disabled button ignores click() and the method still returns "", so a state that
// depends on the effect has to check for it afterwards. The 0.05 s are three frames in which the
// window can react.
QString click(Launch& launch, const QString& name)
{
    auto* button = launch.find<QAbstractButton>(name);
    if (!button)
        return missing(name);
    button->click();
    launch.run(0.05);
    return {};
}

// Starts a window on the plain demo server with nobody signed in and waits for its first requests.
// Null means the server did not start, and stage.error() then says why. The Launch belongs to the
// Stage.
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
    // The window's own service is looked up by object name and type. A missing object and one of
    // another class both come out as null, so one check covers both.
    auto* account = qobject_cast<account::Account*>(launch.find_object(QStringLiteral("Account")));
    if (!account)
        return QStringLiteral("the window has no Account service");
    QString opened;
    // Takes the place of the system browser: the address is kept for sign_in_as() and the empty
    // answer tells the window that the page was opened. It must be in place before the button is
    // clicked, since the click is what asks for the page.
    account->open_url = [&opened](const QString& url) {
        opened = url;
        return QString();
    };
    if (const QString why = click(launch, QStringLiteral("SignIn")); !why.isEmpty())
        return why;
    if (opened.isEmpty())
        return QStringLiteral("the sign-in button opened no login page");
    // The page is answered at the plain demo server, so `launch` has to be a window started on
    // that one, as demo_launch() does. The held and the update server know nothing of this
    // sign-in.
    if (const QString why = stage.server()->sign_in_as(opened, name); !why.isEmpty())
        return why;
    // The poll hangs on the window's frame time, and run_until() moves that by only 1 ms a frame.
    // The time up to the next poll is therefore run here in full frames, with 0.1 s to spare, and
    // run_until() then waits in real time for the reply.
    launch.run(account::Account::POLL_SECONDS + 0.1);
    if (!launch.run_until([account] { return account->signed_in_now(); }))
        return QStringLiteral("the sign-in did not finish");
    settle(launch);
    // The social connection's friend list fills the friends button.
    auto* social = qobject_cast<social::Social*>(launch.find_object(QStringLiteral("Social")));
    // Without a Social service this wait is skipped and the sign-in still counts. With one, being
    // online is not enough: the friend list comes after the connection, and a picture taken in
    // between would show an empty friends button.
    if (social && !launch.run_until([social] { return social->online() && !social->friends().isEmpty(); }))
        return QStringLiteral("the social connection brought no friends");
    // The sign-in's own toast has run its course.
    launch.run(6.5);
    settle(launch);
    return {};
}

// For states that are done once their window is up. It tells by the current launch whether the
// start worked, which holds because end_launch() has cleared the window of the state before.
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
    // The window is told that the browser opened, but nobody answers the login page. The sign-in
    // therefore stays under way for as long as the picture needs, and no real browser appears.
    if (account)
        account->open_url = [](const QString&) { return QString(); };
    return click(*launch, QStringLiteral("SignIn"));
}

// The browser cannot be opened: the popup offers the sign-in link to copy.
QString sign_in_link(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    auto* account = qobject_cast<account::Account*>(launch->find_object(QStringLiteral("Account")));
    // A sentence in place of the empty string is how open_url reports a failure, and that makes
    // the window offer the link instead.
    if (account)
        account->open_url = [](const QString&) { return QStringLiteral("The browser could not be opened."); };
    if (const QString why = click(*launch, QStringLiteral("SignIn")); !why.isEmpty())
        return why;
    if (!launch->run_until([launch] { return launch->find(QStringLiteral("SignInLink")) != nullptr; }))
        return QStringLiteral("no sign-in link was offered");
    launch->run(0.3);
    settle(*launch);
    return {};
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

// Named arrays, because a string literal cannot be a template argument. As arrays at namespace
// scope they have a fixed address, which is what signed_in_then() takes as its BUTTON.
constexpr char FRIENDS_BUTTON[] = "FriendsButton";
constexpr char SETTINGS_TAB[] = "Tab_settings";

QString toast_shown(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    auto* account = qobject_cast<account::Account*>(launch->find_object(QStringLiteral("Account")));
    if (account)
        account->open_url = [](const QString&) { return QString(); };
    // Starting and cancelling a sign-in leaves "Sign-in cancelled." on the
    // status line for 6 s.
    if (const QString why = click(*launch, QStringLiteral("SignIn")); !why.isEmpty())
        return why;
    return click(*launch, QStringLiteral("SignIn"));
}

// Null when the root of the scene is not a LauncherWindow. The pointer goes into the window and
// ends with it.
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
    // The content only has to be something that is no zip, while the record below still says
    // "zip". That sends the installer into its extraction, where it fails as it would on a damaged
    // file.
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
    // One frame has to pass between the push and the release. Fed back to back, the stick would be
    // at 0 again before a frame could see it pushed. Gamepad mode stays on after the release,
    // which the check below relies on.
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
    // Not followed by settle() as in the other starts: settling waits until no reply is running,
    // and by then the update's download, which this picture is meant to catch, could be over.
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
    // `launch` is handed back through the parameter because the return value is taken by the error
    // sentence. It is null when the server did not start, so callers use it only after an empty
    // answer.
    launch = demo_launch(stage, {}, size);
    if (!launch)
        return stage.error();
    if (const QString why = sign_in(stage, *launch, name); !why.isEmpty())
        return why;
    window::Shell* shell = shell_of(*launch);
    if (!shell || !social_of(*launch))
        return QStringLiteral("the scene is not the launcher window");
    // This is a toggle and it opens the panel only because a fresh window starts with it closed.
    // The check below catches the case where it went the other way.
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
    // setText() replaces whatever the field held, so a second message does not get added to the
    // first. It emits textChanged but not textEdited, so a field that listened only for typing
    // would not notice.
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
    // The list fills only when the server has taken the request and reported back, so the wait is
    // for the list and not for the click.
    if (!launch->run_until([social] { return !social->outgoing().isEmpty(); }))
        return QStringLiteral("the request to Wren never showed");
    launch->run(0.1);
    return {};
}

QString friends_empty(Stage& stage)
{
    Launch* launch = nullptr;
    // Cato appears in no other state. The demo server outlives this window and keeps what is done
    // to a player, so emptying the list of a shared name would leave another state without
    // friends.
    if (const QString why = open_friends(stage, launch, QStringLiteral("Cato")); !why.isEmpty())
        return why;
    social::Social* social = social_of(*launch);
    for (const QJsonValue& record : social->friends()) {
        if (!social->remove(social::json_text(record.toObject().value(QStringLiteral("id")))))
            return QStringLiteral("a friend could not be removed: not connected");
    }
    for (const QJsonValue& request : social->incoming()) {
        if (!social->decline(social::json_text(request.toObject().value(QStringLiteral("id")))))
            return QStringLiteral("a request could not be declined: not connected");
    }
    // remove() and decline() only tell whether the request could be sent. The lists follow when
    // the server answers, and the hint needs both of them to be empty.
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
    // Waiting here matters to the chat states too: they count the messages before they send one.
    // History that arrived after the count would make the thread longer and pass for the echo of
    // the player's message.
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
        // Counted anew for each answer. With one message in the thread the wait ends at two, and
        // for the next answer it starts from two. Sending one at a time keeps the order in the
        // picture and lets no echo be taken for another's.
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

// A player name and a message in each of the world's main scripts, for the
// chat states.
struct Script {
    const char* key;
    // UTF-16 text that ends with a zero, which is how fromUtf16() finds its length when it is
    // given none. Characters outside the basic plane, such as the emoji, take two units each.
    const char16_t* name;
    const char16_t* message;
};

// The position in this table is the INDEX given to chat_in_script(): the state "chat-greek" uses
// 2, the third row. A row put in between shifts all those after it, so the numbers in states()
// have to move along.
constexpr Script SCRIPTS[] = {
    {"latin", u"Zoë", u"Ça va? On joue ce soir — très bien!"},
    {"cyrillic", u"Дарья", u"Привет! Сыграем вечером?"},
    {"greek", u"Ελένη", u"Καλησπέρα! Παίζουμε απόψε;"},
    {"chinese", u"李小龙", u"你好！今晚一起玩吧？"},
    {"japanese", u"さくら", u"こんばんは！一緒に遊ぼう？"},
    {"korean", u"김민지", u"안녕하세요! 오늘 밤 같이 해요?"},
    {"arabic", u"ليلى", u"مرحبا! هل نلعب الليلة؟"},
    {"hebrew", u"נועה", u"שלום! נשחק הערב?"},
    {"devanagari", u"प्रिया", u"नमस्ते! आज रात खेलें?"},
    {"thai", u"สมชาย", u"สวัสดี! คืนนี้เล่นกันไหม?"},
    {"emoji", u"Ayla 🌙", u"GG 🎮🔥👍🏽 see you in game 🇩🇪"},
};

// Mira's chat, the player signed in with a name in one script and writing
// to her in it.
template <int INDEX> QString chat_in_script(Stage& stage)
{
    const Script& script = SCRIPTS[INDEX];
    Launch* launch = nullptr;
    // Each script signs in under a name of its own and is thus a new player to the server, with a
    // thread to Mira that holds no messages from the other scripts.
    if (const QString why = open_mira(stage, launch, QString::fromUtf16(script.name)); !why.isEmpty())
        return why;
    auto* panel = launch->find<window::FriendsPanel>(QStringLiteral("FriendsPanel"));
    const qsizetype before = panel->threads().value(MIRA).size();
    if (const QString why = type_and_press(*launch, QStringLiteral("MessageField"), QString::fromUtf16(script.message),
                                           QStringLiteral("Send"));
        !why.isEmpty())
        return why;
    if (!launch->run_until([panel, before] { return panel->threads().value(MIRA).size() > before; }))
        return QStringLiteral("the server did not echo the message");
    launch->run(0.1); // the thread scrolls to its end a frame later
    return {};
}

// The window filling a large screen, signed in with the friends panel open.
QString large_screen(Stage& stage)
{
    Launch* launch = nullptr;
    // As large as the logical screen that main.cpp sets up for the offscreen platform, at either
    // pixel ratio. A larger window would need a larger screen there as well.
    return open_friends(stage, launch, QStringLiteral("Hale"), {2560, 1440});
}

// The friends panel open in a window on a small screen.
QString small_screen(Stage& stage)
{
    Launch* launch = nullptr;
    return open_friends(stage, launch, QStringLiteral("Gale"), {1024, 600});
}

QString friends_remove(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = open_mira(stage, launch, QStringLiteral("Eske")); !why.isEmpty())
        return why;
    if (const QString why = click(*launch, QStringLiteral("RemoveFriend")); !why.isEmpty())
        return why;
    // The popup is only opened and never answered, so the friend is not removed. The notice is set
    // during the click, so one look is enough and no wait is needed.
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
    // The line also carries other texts about the connection, so the wait looks for the start of
    // the expected sentence and not just for any text.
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

// --- the action bar -------------------------------------------------------

window::ActionBar* bar_of(Launch& launch)
{
    auto* window = qobject_cast<LauncherWindow*>(launch.root());
    return window ? &window->action_bar() : nullptr;
}

// Gives an empty string when there is no such button. expect_action() then fails with a sentence
// that shows "" as the caption.
QString action_text(Launch& launch)
{
    auto* button = launch.find<QPushButton>(QStringLiteral("Action"));
    return button ? button->text() : QString();
}

// Most of the bar's states end with this check, so that a window that stopped short of its state
// is reported as a failure and not saved under the wrong name. The comparison is exact, down to
// the ellipsis character in "Verifying…". Passing both texts to one arg() call fills them in
// together, so a "%2" inside the first would not be replaced.
QString expect_action(Launch& launch, const QString& caption)
{
    const QString shown = action_text(launch);
    return shown == caption ? QString() : QStringLiteral("the bar shows \"%1\", not \"%2\"").arg(shown, caption);
}

// A start of the window with a session of Rowan's at `server` already
// stored, `channel` chosen, and the profile and friends arrived.
Launch* signed_in_launch(Stage& stage, Server* server, const QString& channel = QStringLiteral("stable"),
                         const std::function<void(const QString&)>& prepare = {})
{
    // Takes null so that callers can pass stage.server() or stage.held_server() directly and need
    // only one check, on the result.
    if (!server)
        return nullptr;
    const QString session = server->new_session(QStringLiteral("Rowan"));
    Launch::Options options;
    options.server = server->url();
    // Runs on the fresh user data folder before the window starts, so the window finds the session
    // and the channel as if left by an earlier run, with no sign-in to act out and no toast to
    // wait for. The caller's own step comes last and can build on both.
    options.prepare = [session, channel, prepare](const QString& user_data) {
        account::save(session, QStringLiteral("Rowan"));
        settings::set_value(QStringLiteral("channel"), channel);
        if (prepare)
            prepare(user_data);
    };
    Launch& launch = stage.launch(options);
    auto* account = qobject_cast<account::Account*>(launch.find_object(QStringLiteral("Account")));
    auto* social = qobject_cast<social::Social*>(launch.find_object(QStringLiteral("Social")));
    // If the service objects are missing or the server stays silent, this ends after the default
    // 10 s and the start goes on. Callers that check the bar's caption notice it there.
    launch.run_until([account, social] {
        return account && !account->profile().isEmpty() && social && social->online() && !social->friends().isEmpty();
    });
    settle(launch);
    return &launch;
}

// Rowan's friend record of `name` in the demo's friend list.
QJsonObject demo_friend(Launch& launch, const QString& name)
{
    auto* social = qobject_cast<social::Social*>(launch.find_object(QStringLiteral("Social")));
    if (!social)
        return {};
    for (const QJsonValue& entry : social->friends()) {
        if (entry.toObject().value(QStringLiteral("name")).toString() == name)
            return entry.toObject();
    }
    return {};
}

QString bar_offline(Stage& stage)
{
    Launch::Options options;
    options.server = unreachable_server();
    options.prepare = [](const QString&) {
        // The text is no real session and need not be one, since nothing listens at the address
        // that could turn it down. It only has to be there for the window to start as signed in.
        account::save(QStringLiteral("a-stored-session"), QStringLiteral("Rowan"));
    };
    Launch& launch = stage.launch(options);
    settle(launch);
    return expect_action(launch, QStringLiteral("Offline"));
}

QString bar_coming_soon(Stage& stage)
{
    // Needs the held server, whose Early Access is built for another system. The plain demo server
    // has an Early Access build that does install, as bar_installing() shows.
    Launch* launch = signed_in_launch(stage, stage.held_server(), QStringLiteral("early"));
    return launch ? expect_action(*launch, QStringLiteral("Coming soon")) : stage.error();
}

QString bar_download(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server());
    return launch ? expect_action(*launch, QStringLiteral("Download")) : stage.error();
}

// Presses Download at the held server and feeds the mirror: a quick start,
// then three seconds at a steady 10.5 MiB/s, so the speed shown is that.
QString held_download(Stage& stage, Launch*& out)
{
    Launch* launch = signed_in_launch(stage, stage.held_server());
    if (!launch)
        return stage.error();
    out = launch;
    if (const QString why = expect_action(*launch, QStringLiteral("Download")); !why.isEmpty())
        return why;
    if (const QString why = click(*launch, QStringLiteral("Action")); !why.isEmpty())
        return why;
    HeldMirror* mirror = stage.mirror();
    // The mirror sends only on requests that are already open, so bytes fed before the launcher
    // has connected would count for nothing and the figures below would not hold.
    if (!launch->run_until([mirror] { return mirror->open_requests() > 0; }))
        return QStringLiteral("the download never reached the mirror");
    const double frame = 1.0 / 60.0;
    // Twelve frames of 8 MiB bring up to 96 MiB, which moves the bar well along in a fifth of a
    // second of frame time.
    for (int i = 0; i < 12; ++i) {
        mirror->feed(8 << 20);
        launch->run(frame);
    }
    for (int i = 0; i < 190; ++i) {
        // 10.5 MiB is 11,010,048 bytes, and a sixtieth of it comes to 183,500 after the fraction
        // is cut. Over 190 frames, a little more than 3 s, that adds about 33 MiB. With the quick
        // start the download stands near 129 of 256 MiB, so it is still running when the caption
        // is checked.
        mirror->feed(qint64(10.5 * (1 << 20) * frame));
        launch->run(frame);
    }
    return expect_action(*launch, QStringLiteral("Pause"));
}

QString bar_downloading(Stage& stage)
{
    Launch* launch = nullptr;
    return held_download(stage, launch);
}

QString bar_paused(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = held_download(stage, launch); !why.isEmpty())
        return why;
    // The same button that started the download pauses it now; held_download() has made sure that
    // it shows "Pause".
    if (const QString why = click(*launch, QStringLiteral("Action")); !why.isEmpty())
        return why;
    return expect_action(*launch, QStringLiteral("Resume"));
}

// The mirror drops the connection and takes no more: the downloader spends
// its retries, fails, and once its toast is over the line says so.
QString bar_interrupted(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = held_download(stage, launch); !why.isEmpty())
        return why;
    // Set before the cut: the other way round, a quick retry could still be let in and the
    // download would go on.
    stage.mirror()->refusing = true;
    stage.mirror()->cut();
    window::Shell* shell = shell_of(*launch);
    // Each attempt's refusal arrives in real time, however fast the frames
    // run: the frames go on until it has, within a bound of real time.
    QElapsedTimer waited;
    waited.start();
    while (shell->downloader->phase() != downloader::Phase::Failed && waited.elapsed() < 60000)
        launch->run(0.1);
    if (shell->downloader->phase() != downloader::Phase::Failed)
        return QStringLiteral("the download did not fail");
    // Longer than the 6 s that a message stays on the status line, so the toast about the failure
    // has made room for the lasting text.
    launch->run(6.5);
    return expect_action(*launch, QStringLiteral("Resume"));
}

// The mirror drops the connection: the downloader waits to try again, and
// the line says so in place of a speed.
QString bar_reconnecting(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = held_download(stage, launch); !why.isEmpty())
        return why;
    stage.mirror()->refusing = true;
    stage.mirror()->cut();
    window::Shell* shell = shell_of(*launch);
    QElapsedTimer waited;
    waited.start();
    // Goes in steps of 0.1 s and looks after each one, so that it stops while the downloader is
    // still trying. Run for too long, the attempts would be used up and the state would turn into
    // that of bar_interrupted(). The caption is still "Pause" because the download has not failed.
    while (shell->downloader->reconnect_attempt() < 2 && waited.elapsed() < 60000)
        launch->run(0.1);
    if (shell->downloader->reconnect_attempt() < 2)
        return QStringLiteral("the download did not reconnect");
    return expect_action(*launch, QStringLiteral("Pause"));
}

QString bar_verifying(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.held_server());
    if (!launch)
        return stage.error();
    if (const QString why = click(*launch, QStringLiteral("Action")); !why.isEmpty())
        return why;
    HeldMirror* mirror = stage.mirror();
    if (!launch->run_until([mirror] { return mirror->open_requests() > 0; }))
        return QStringLiteral("the download never reached the mirror");
    window::Shell* shell = shell_of(*launch);
    // Sixteen portions of 16 MiB are enough for the 256 MiB build, and feeding more than is left
    // does no harm. The bound of 2000 frames leaves time for the data to travel and ends the loop
    // if the phase never comes; the caption check then reports it.
    for (int i = 0; i < 2000 && shell->downloader->phase() != downloader::Phase::Verifying; ++i) {
        mirror->feed(16 << 20);
        launch->run(1.0 / 60.0);
    }
    // A few blocks of the checksum, which draws the bar anew.
    launch->run(4.0 / 60.0);
    return expect_action(*launch, QStringLiteral("Verifying…"));
}

QString bar_installing(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server(), QStringLiteral("early"));
    if (!launch)
        return stage.error();
    // One small slice of the archive a frame, so the extraction is seen on
    // its way.
    window::Shell* shell = shell_of(*launch);
    // Both values are set before the click, because the extraction could otherwise be over before
    // a frame shows it. At 4096 bytes a slice, an archive of 1 MiB would take 256 slices.
    shell->installer->budget_ms = 0;
    shell->installer->slice_bytes = 4096;
    if (const QString why = click(*launch, QStringLiteral("Action")); !why.isEmpty())
        return why;
    // Being busy alone could mean that the extraction is only about to begin. An index of 1 or
    // more says that it has moved past the first entry, so the bar has some progress to show.
    if (!launch->run_until([shell] { return shell->installer->busy() && shell->installer->zip_index() >= 1; }))
        return QStringLiteral("the archive was not being extracted");
    launch->run(1.0 / 60.0);
    return expect_action(*launch, QStringLiteral("Installing…"));
}

QString bar_update(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server(), QStringLiteral("stable"), [](const QString& user_data) {
        // An older Stable build, still playable.
        const QString program = user_data + QStringLiteral("/old-game");
        QFile old(program);
        if (old.open(QIODevice::WriteOnly))
            old.write("#!/bin/sh\n");
        old.close();
        // The execute permission is what lets the file pass as a program that can be started; a
        // new file is created without it.
        old.setPermissions(old.permissions() | QFileDevice::ExeOwner);
        QFile registry(user_data + QStringLiteral("/installed.cfg"));
        if (registry.open(QIODevice::WriteOnly))
            registry.write("[stable]\nversion=\"0.9.3-100\"\nkind=\"appimage\"\nprogram=\"" + program.toUtf8()
                           + "\"\n");
    });
    return launch ? expect_action(*launch, QStringLiteral("Update")) : stage.error();
}

// Downloads and installs `channel` from the demo server through the bar.
QString installed_through_the_bar(Launch& launch, const QString& channel)
{
    window::ActionBar* bar = bar_of(launch);
    if (!bar)
        return QStringLiteral("the scene is not the launcher window");
    // Asks the bar for a channel by name and does not press the button, so it also works for a
    // channel that is not the chosen one. settings_installed() installs Early Access this way
    // while Stable is selected.
    bar->_start_download(channel);
    // The installed version appears only when both the download and the installation are done, so
    // this one check covers both. They get 30 s of real time, three times the usual wait.
    if (!launch.run_until([&channel] { return !installer::version_of(channel).isEmpty(); }, 30000))
        return QStringLiteral("%1 was not installed").arg(channel);
    // The install's toast has run its course.
    launch.run(6.5);
    return {};
}

QString bar_play(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server());
    if (!launch)
        return stage.error();
    if (const QString why = installed_through_the_bar(*launch, QStringLiteral("stable")); !why.isEmpty())
        return why;
    return expect_action(*launch, QStringLiteral("Play"));
}

QString bar_playing(Stage& stage)
{
    // Builds on the whole of bar_play(), which leaves its window as the current launch with the
    // game installed and "Play" on the button.
    if (const QString why = bar_play(stage); !why.isEmpty())
        return why;
    Launch& launch = *stage.current();
    if (const QString why = click(launch, QStringLiteral("Action")); !why.isEmpty())
        return why;
    // The demo game stays open until it is closed: it ends with the picture.
    const qint64 pid = shell_of(launch)->installer->game_pid();
    // The process id is copied because the step runs after the window and its installer are gone.
    // It is registered before the caption is checked, so the game is also ended when this state
    // fails.
    stage.after_picture([pid] {
        // kill() takes 0 for the caller's own process group and negative numbers for other groups,
        // so without this check a game that never started would bring the signal down on this
        // program.
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
    });
    launch.run(0.1);
    return expect_action(launch, QStringLiteral("Playing"));
}

QString bar_other_download(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = held_download(stage, launch); !why.isEmpty())
        return why;
    auto* select = launch->find<QComboBox>(QStringLiteral("VersionSelect"));
    if (!select)
        return missing(QStringLiteral("VersionSelect"));
    select->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which a combo box sends only when the user
    // picks an entry. It is emitted by hand so that the window acts as on a real choice.
    Q_EMIT select->activated(1);
    launch->run(0.1);
    return expect_action(*launch, QStringLiteral("Download"));
}

QString bar_channels(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server());
    if (!launch)
        return stage.error();
    auto* select = launch->find<QComboBox>(QStringLiteral("VersionSelect"));
    if (!select)
        return missing(QStringLiteral("VersionSelect"));
    select->showPopup();
    launch->run(0.3);
    return {};
}

QString popup_titled(Launch& launch, const QString& title)
{
    if (!launch.run_until([&launch] { return launch.find(QStringLiteral("Notice")) != nullptr; }))
        return QStringLiteral("no popup opened");
    launch.run(0.3);
    // A popup of any kind is named "Notice", so its title decides whether it is the right one.
    // Every label in it is compared with the whole title; a popup about something else makes the
    // state fail.
    for (auto* label : launch.find(QStringLiteral("Notice"))->findChildren<QLabel*>()) {
        if (label->text() == title)
            return {};
    }
    return QStringLiteral("the popup is not \"%1\"").arg(title);
}

// Rowan asks to join Mira's room with nothing installed: the server sends
// the join code and the bar says the game must be installed first.
QString join_not_ready(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server());
    if (!launch)
        return stage.error();
    const QString mira = demo_friend(*launch, QStringLiteral("Mira")).value(QStringLiteral("id")).toString();
    if (mira.isEmpty())
        return QStringLiteral("the demo friend list has no Mira");
    if (!shell_of(*launch)->social->join(mira))
        return QStringLiteral("the join could not be asked: not connected");
    // The answer comes from the server, so popup_titled() waits for the popup and does not expect
    // it at once.
    return popup_titled(*launch, QStringLiteral("Can't join yet"));
}

QString room_invite(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server());
    if (!launch)
        return stage.error();
    const QJsonObject mira = demo_friend(*launch, QStringLiteral("Mira"));
    if (mira.isEmpty())
        return QStringLiteral("the demo friend list has no Mira");
    // The invite is handed straight to the bar's handler, since no second player is there to send
    // one. The friend record is the real one from the demo list, and the room has one of its two
    // places taken.
    bar_of(*launch)->_on_invite(mira, QJsonObject{{QStringLiteral("players"), 1}, {QStringLiteral("capacity"), 2}});
    return popup_titled(*launch, QStringLiteral("Room invite"));
}

// --- the settings page ----------------------------------------------------

window::SettingsPage* page_of(Launch& launch)
{
    auto* window = qobject_cast<LauncherWindow*>(launch.root());
    return window ? &window->settings_page() : nullptr;
}

// Shows the settings page, scrolled so that `row` is in sight.
QString show_settings(Launch& launch, const QString& row = {})
{
    window::Shell* shell = shell_of(launch);
    if (!shell)
        return QStringLiteral("the scene is not the launcher window");
    shell->_show_page(QStringLiteral("settings"));
    // The page needs these frames to be laid out before anything is scrolled: the scroll area goes
    // by the row's position, which is not settled until then.
    launch.run(0.5);
    if (row.isEmpty())
        return {};
    auto* widget = launch.find(row);
    auto* frame = launch.find(QStringLiteral("Settings"));
    auto* scroll = frame ? frame->findChild<QScrollArea*>() : nullptr;
    // Either of two things can be missing, and the sentence names the right one: the row itself,
    // or, when the row is there, the scroll area around it.
    if (!widget || !scroll)
        return missing(widget ? QStringLiteral("a scroll area in Settings") : row);
    // Keeps 120 pixels free above and below the row, so that it does not stick to the edge and its
    // surroundings are in the picture too.
    scroll->ensureWidgetVisible(widget, 0, 120);
    launch.run(0.1);
    return {};
}

QString settings_signed_out(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    return launch ? show_settings(*launch) : stage.error();
}

QString settings_installed(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server());
    if (!launch)
        return stage.error();
    // One after the other, as each call returns only when its channel is installed and its toast
    // has gone. The second download therefore never meets the first.
    for (const QString& channel : {QStringLiteral("stable"), QStringLiteral("early")}) {
        if (const QString why = installed_through_the_bar(*launch, channel); !why.isEmpty())
            return why;
    }
    return show_settings(*launch, QStringLiteral("Uninstall_early"));
}

QString settings_folder(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server());
    if (!launch)
        return stage.error();
    if (const QString why = show_settings(*launch); !why.isEmpty())
        return why;
    // Calls the page directly and leaves out the folder chooser, which folder_chooser() shows. The
    // folder lies in the window's own user data and is removed along with it.
    page_of(*launch)->set_install_folder(QDir(launch->user_data()).filePath(QStringLiteral("Games")));
    launch->run(0.1);
    // Checked before scrolling because the new folder has to take effect first; the row for going
    // back to the default is the sign that it did.
    if (!launch->find(QStringLiteral("DefaultFolder")))
        return missing(QStringLiteral("DefaultFolder"));
    return show_settings(*launch, QStringLiteral("DefaultFolder"));
}

// The launcher's own folder chooser, which gamepad mode opens inside the
// window.
QString folder_chooser(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server());
    if (!launch)
        return stage.error();
    window::Shell* shell = shell_of(*launch);
    if (!shell)
        return QStringLiteral("the scene is not the launcher window");
    runtime::Gamepads& pads = launch->app().gamepads();
    // Gamepad mode has to be on before the button is pressed, since it decides that the chooser
    // opens inside the window, where the picture can include it.
    pads.feed_axis(0, runtime::PadAxis::RightY, 0.8);
    launch->run(1.0 / 60.0);
    pads.feed_axis(0, runtime::PadAxis::RightY, 0.0);
    launch->run(0.1);
    if (!shell->using_pad)
        return QStringLiteral("the controller input did not turn gamepad mode on");
    if (const QString why = show_settings(*launch, QStringLiteral("ChangeFolder")); !why.isEmpty())
        return why;
    if (const QString why = click(*launch, QStringLiteral("ChangeFolder")); !why.isEmpty())
        return why;
    launch->run(0.3);
    if (!launch->find(QStringLiteral("FolderChooserLayer")))
        return missing(QStringLiteral("FolderChooserLayer"));
    return {};
}

// A folder below a plain file can never be made: the write probe fails.
QString settings_folder_refused(Stage& stage)
{
    Launch* launch = signed_in_launch(stage, stage.server());
    if (!launch)
        return stage.error();
    if (const QString why = show_settings(*launch, QStringLiteral("ChangeFolder")); !why.isEmpty())
        return why;
    const QString file = QDir(launch->user_data()).filePath(QStringLiteral("a-file"));
    QFile plain(file);
    if (!plain.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(file);
    plain.close();
    // No permissions come into it, so this fails for every user. A write-protected folder would
    // not do, because root can write there all the same.
    page_of(*launch)->set_install_folder(file + QStringLiteral("/Games"));
    return popup_titled(*launch, QStringLiteral("Can't use that folder"));
}

// --- texts from a hostile server and friends ---------------------------

// Markup, a picture of an endless file and words with no end, as a server
// or a friend could send them.
QString hostile_word(int length)
{
    // A run of one letter has no place where a line could be broken, so neither word wrap nor a
    // split at spaces can make it fit.
    return QString(length, QLatin1Char('W'));
}

QString hostile_slides(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    window::Shell* shell = shell_of(*launch);
    if (!shell)
        return QStringLiteral("the scene is not the launcher window");
    QJsonArray slides;
    slides.append(QJsonObject{
        {QStringLiteral("title"), QStringLiteral("<b>x</b> <img src=\"file:///dev/zero\"> ") + hostile_word(1 << 20)},
        {QStringLiteral("caption"), hostile_word(1 << 20)},
        {QStringLiteral("at"), 1.7e308}});
    for (int i = 1; i < 10000; ++i)
        slides.append(QJsonObject{{QStringLiteral("title"), QStringLiteral("Slide %1").arg(i)}});
    shell->info = QJsonObject{{QStringLiteral("slides"), slides}};
    // Replacing `info` does not redraw anything by itself; the signal makes the window build its
    // slides from the new document. With the first slide and the 9,999 of the loop there are
    // 10,000.
    Q_EMIT shell->slides_rebuild_needed();
    launch->run(0.1);
    return {};
}

QString hostile_friends(Stage& stage)
{
    Launch* launch = nullptr;
    if (const QString why = open_friends(stage, launch, QStringLiteral("Ayla")); !why.isEmpty())
        return why;
    social::Social* social = social_of(*launch);
    const QJsonArray friends{QJsonObject{{QStringLiteral("id"), QStringLiteral("1")},
                                         {QStringLiteral("name"), QStringLiteral("<b>x</b>") + hostile_word(100000)},
                                         {QStringLiteral("status"), QStringLiteral("in_game")},
                                         {QStringLiteral("activity"), QStringLiteral("<img src=\"file:///dev/zero\">")},
                                         {QStringLiteral("detail"), hostile_word(100000)},
                                         {QStringLiteral("unread"), 9.2e18}},
                             QJsonObject{{QStringLiteral("id"), QStringLiteral("2")},
                                         {QStringLiteral("name"), QStringLiteral("<font size=100>Big</font>")},
                                         {QStringLiteral("status"), QStringLiteral("online")},
                                         {QStringLiteral("unread"), 3}}};
    const QJsonArray incoming{
        QJsonObject{{QStringLiteral("id"), QStringLiteral("3")}, {QStringLiteral("name"), hostile_word(100000)}}};
    // Goes in as the text of a message, as the connection would deliver it, so that the parsing
    // and the checks of the real path take part and not only the drawing. The 9.2e18 unread
    // messages still fit in 64 bits but not in a 32-bit int.
    social->_handle(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("friends")},
                                                                {QStringLiteral("friends"), friends},
                                                                {QStringLiteral("incoming"), incoming}})
                                          .toJson(QJsonDocument::Compact)));
    launch->run(0.2);
    return {};
}

QString hostile_ban(Stage& stage)
{
    Launch* launch = demo_launch(stage);
    if (!launch)
        return stage.error();
    social::Social* social = social_of(*launch);
    if (!social)
        return QStringLiteral("the window has no Social service");
    // Emits the signal that a real refusal would raise, so nobody has to be signed in or banned on
    // the server. The message is a single word of 921,600 letters after its opening words, and the
    // title must still be found in its popup.
    Q_EMIT social->refused(QStringLiteral("banned"),
                           QStringLiteral("You were banned for <b>this</b>: ") + hostile_word(900 * 1024));
    return popup_titled(*launch, QStringLiteral("Banned from online services"));
}

// Arrays with a name for the same reason as FRIENDS_BUTTON: title_bar_style() takes its STYLE as a
// template argument.
constexpr char VISTA[] = "vista";
constexpr char UNITY[] = "unity";
constexpr char LEOPARD[] = "leopard";

} // namespace

// The table is built on the first call and lives until the program ends, so references to its
// entries stay valid. Its order is the order of rendering. A name becomes the file name and is
// what --only= is matched against, so it must be unique, or one picture would overwrite another,
// and must contain no comma, at which that option is split.
const std::vector<State>& states()
{
    static const std::vector<State> all = {
        {"first-start-offline", "first start with no server reachable: the welcome slide", first_start_offline},
        {"news-slide", "a news slide with its date, picture, reflection and dots", news_slide<1>},
        {"news-slide-last", "the last news slide (the dots follow)", news_slide<3>},
        {"signed-out", "the demo server, nobody signed in", signed_out},
        {"signing-in", "the browser sign-in under way", signing_in},
        {"sign-in-link", "the browser cannot be opened: the sign-in link to copy", sign_in_link},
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
        {"chat-latin", "Mira's chat in Latin letters with accents", chat_in_script<0>},
        {"chat-cyrillic", "Mira's chat in Cyrillic", chat_in_script<1>},
        {"chat-greek", "Mira's chat in Greek", chat_in_script<2>},
        {"chat-chinese", "Mira's chat in Chinese", chat_in_script<3>},
        {"chat-japanese", "Mira's chat in Japanese", chat_in_script<4>},
        {"chat-korean", "Mira's chat in Korean", chat_in_script<5>},
        {"chat-arabic", "Mira's chat in Arabic, right to left", chat_in_script<6>},
        {"chat-hebrew", "Mira's chat in Hebrew, right to left", chat_in_script<7>},
        {"chat-devanagari", "Mira's chat in Devanagari", chat_in_script<8>},
        {"chat-thai", "Mira's chat in Thai", chat_in_script<9>},
        {"chat-emoji", "Mira's chat with colour emoji", chat_in_script<10>},
        {"small-screen", "a 1024x600 window with the friends panel open", small_screen},
        {"large-screen", "a 2560x1440 window with the friends panel open", large_screen},
        {"friends-remove", "the \"Remove friend?\" popup over Mira's chat", friends_remove},
        {"friends-notice", "a notice from the friends server on the connection line", friends_notice},
        {"bar-offline", "signed in, no server reachable, nothing installed: Offline", bar_offline},
        {"bar-coming-soon", "no Early Access build for this device: Coming soon", bar_coming_soon},
        {"bar-download", "signed in, nothing installed: Download with the build's size", bar_download},
        {"bar-downloading", "a download under way with its speed and time left", bar_downloading},
        {"bar-paused", "a paused download: Resume", bar_paused},
        {"bar-reconnecting", "a dropped download waiting to reconnect: no speed", bar_reconnecting},
        {"bar-interrupted", "a download that failed after its retries: Resume", bar_interrupted},
        {"bar-verifying", "a finished download being checked", bar_verifying},
        {"bar-installing", "an Early Access archive being extracted", bar_installing},
        {"bar-update", "an older Stable build installed: Update", bar_update},
        {"bar-play", "Stable installed through the bar: Play", bar_play},
        {"bar-playing", "the demo game started from the bar: Playing", bar_playing},
        {"bar-other-download", "Early Access chosen while Stable downloads", bar_other_download},
        {"bar-channels", "the channel choice opened", bar_channels},
        {"join-not-ready", "a room join with nothing installed: Can't join yet", join_not_ready},
        {"room-invite", "a friend's room invite", room_invite},
        {"settings-signed-out", "the settings page, nobody signed in", settings_signed_out},
        {"hostile-slides", "10 000 slides, the first with markup, 1 MiB words and a date past every calendar",
         hostile_slides},
        {"hostile-friends", "friends with markup, endless words and an unread count past every range", hostile_friends},
        {"hostile-ban", "a ban whose message is 900 KB without a space", hostile_ban},
        {"settings-installed", "the settings page with both channels installed", settings_installed},
        {"settings-folder", "the settings page with a chosen install folder", settings_folder},
        {"folder-chooser", "gamepad mode: the folder chooser inside the window", folder_chooser},
        {"settings-folder-refused", "a folder that cannot be written: Can't use that folder", settings_folder_refused},
    };
    return all;
}

} // namespace shots
