// The launcher window's frame and shared facilities: set-up, pages, popup,
// toast, sounds, sign-in state in the top bar, the info document's loads,
// the friends button and panel, and the rules behind them.
#include "window/effects.h"
#include "window/frame.h"
#include "window/friends_panel.h"
#include "window/main.h"
#include "window/shell.h"
#include "window/shell_rules.h"
#include "window/sounds.h"
#include "window/title_bar.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/settings.h"
#include "launcher/social.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/scenes.h"
#include "runtime/state_file.h"
#include "style/band.h"
#include "style/glass.h"
#include "style/native_ui.h"
#include "support/http_fixture.h"
#include "support/test_support.h"
#include "support/window_rig.h"
#include "support/ws_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

using test_support::HttpFixture;
using test_support::HttpReply;
using test_support::HttpRequest;
using window::Shell;

namespace {

// A null status leaves the key out altogether. That is a different case from a status with an
// unknown word, and the counting rules are tried with both.
QJsonObject _friend(const char* status)
{
    QJsonObject record{{QStringLiteral("id"), QStringLiteral("f")}};
    if (status)
        record.insert(QStringLiteral("status"), QString::fromLatin1(status));
    return record;
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and, for data-driven ones, around
// every row, so no row sees the window or server of another. init() makes the server and the rig
// but does not bring the window up. A test first puts in place what the start should find
// (settings, a stored session, other replies) and then calls _start(). After that, time passes in
// two separate ways: _advance() runs frames of the rig's clock, while wait_for_io() lets real
// network replies arrive.
class TestShell : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpFixture> _server;
    // Declared after the server, so that it is destroyed first even without cleanup(): the window
    // must not outlive the server it talks to.
    std::unique_ptr<test_support::WindowRig> _rig;
    // The server's handler reads this at the moment of each request, so a test may change it
    // between two loads and the next load gets the new answer. The same holds for _me_reply and
    // _me_code.
    HttpReply _info_reply;
    QJsonObject _me_reply;
    int _me_code = 200;
    QStringList _opened;

    Shell& _shell() { return _rig->shell(); }
    QWidget* _root() { return _rig->root(); }
    template <class T = QWidget> T* _find(const QString& name) { return _rig->find<T>(name); }
    // The toast shown on the status line (the line itself also shows the
    // action state once no toast is up).
    QString _status() { return _shell().status_override; }
    // The count runs from init() on and is not reset. A test that expects one further request
    // therefore waits for the total, for example 2 after the one made at the start.
    int _requests_to(const QByteArray& path) const
    {
        int count = 0;
        for (const HttpRequest& request : _server->requests())
            count += request.path() == path ? 1 : 0;
        return count;
    }
    // Runs frames of `seconds` in all, answering requests between them.
    void _advance(double seconds)
    {
        // Rounded to whole frames of 1/60 s: 1.6 s gives 96 frames, and 1.0 / 60.0 gives exactly
        // one. Below half a frame nothing would run at all.
        const int frames = qRound(seconds * 60.0);
        for (int i = 0; i < frames; ++i) {
            _rig->clock().tick(1.0 / 60.0);
            // Handles what has already arrived and does not wait for more. A reply still on its
            // way is missed here, which is why the tests pair _advance() with wait_for_io() before
            // they count requests.
            QCoreApplication::processEvents();
        }
    }
    // Waits (real I/O, no frames) until the info requests reached `count`
    // and their replies were handled.
    void _settle_info(int count)
    {
        // Both halves are needed. The count alone is met as soon as the server has the request,
        // before the window has dealt with the reply; _answered() alone also holds before a
        // request was made. A failure here returns from this helper and not from the calling test,
        // which goes on but is already marked as failed.
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/launcher/info") >= count && _answered(); }));
    }
    // Every request of the window's Api has had its reply handled. A request
    // goes out as it is asked for, so right after a call that should ask for
    // none this holds again, with no time given to a faulty one.
    bool _answered()
    {
        // The replies are looked up as descendants of the Api object. With none left the answer is
        // true, so a caller that expects a request must check its count as well.
        const auto replies = _shell().api->findChildren<QNetworkReply*>();
        return std::all_of(replies.begin(), replies.end(),
                           [](const QNetworkReply* reply) { return reply->isFinished(); });
    }

    // Brings the window up as the launcher does, with `user_args` after "--".
    void _start(const QStringList& user_args = {})
    {
        _rig->start(user_args);
        // Set after the start, once the window's Shell can be reached. The returned string is the
        // error text, and an empty one means the address was opened;
        // what_cannot_be_opened_is_offered_to_copy() returns a text to play the failure.
        _shell().open_url = [this](const QString& url) {
            _opened.append(url);
            return QString();
        };
    }
    // What the system reports when the player comes back to the launcher.
    static void _gain_focus()
    {
        // The signals are emitted directly and leave the application's real state alone. Inactive
        // goes first, so that the window sees a change to active and not a second active in a row.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    }
    // Call it before _start() for a window that comes up signed in. Such a start also asks
    // /launcher/me once, so the tests count that request from 1.
    void _sign_in_stored() { account::save(QStringLiteral("session-of-ayla"), QStringLiteral("Ayla")); }
    // What the widget itself draws, on nothing.
    static QImage _drawn(QWidget* widget)
    {
        // Rendered with DrawChildren but without DrawWindowBackground, so the palette's background
        // is left out. Places the widget does not paint stay transparent and show up as a
        // difference in the alpha channel.
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    // The mean difference of two pictures of one size, per channel (0 to 255).
    static double _mean_difference(const QImage& a, const QImage& b)
    {
        // Both pictures must have the same size, since b is read at a's coordinates. The sum is 64
        // bits wide because 1920 by 1080 pixels with four channels off by 255 come to about 2.1
        // thousand million, just under what an int holds.
        qint64 total = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y);
                const QRgb q = b.pixel(x, y);
                total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q))
                         + std::abs(qAlpha(p) - qAlpha(q));
            }
        }
        // The mean is taken over the four channels of each pixel, alpha included. If one channel
        // were off by 8 in each pixel and the other three agreed, the result would be 8 / 4 = 2.
        return double(total) / (4.0 * a.width() * a.height());
    }

private Q_SLOTS:
    // The order matters: the handlers are in place and the Api's base address points at the
    // fixture before a window can exist, so that a request made during the start already finds its
    // answer. The replies are set back to good ones here, because a test may have changed them.
    void init()
    {
        _server = std::make_unique<HttpFixture>();
        _info_reply = HttpReply::json(QJsonObject{{QStringLiteral("channels"), QJsonObject{}}});
        _server->on("/launcher/info", [this](const HttpRequest&) { return _info_reply; });
        _me_reply = QJsonObject{{QStringLiteral("ok"), true},
                                {QStringLiteral("name"), QStringLiteral("Ayla")},
                                {QStringLiteral("id"), QStringLiteral("7")}};
        _me_code = 200;
        _server->on("/launcher/me", [this](const HttpRequest&) { return HttpReply::json(_me_reply, _me_code); });
        // The sign-in stays "pending" however often it is asked about. A test that starts one can
        // thus look at it under way and end it itself, without racing against a success.
        _server->on("/login/status", [](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}});
        });
        api::base_override = _server->origin();
        _rig = std::make_unique<test_support::WindowRig>();
        _opened.clear();
    }
    void cleanup()
    {
        // The window goes first, with its Api and the requests still open in it, while the server
        // they point at is still there.
        _rig.reset();
        _server.reset();
    }

    // --- rules ---

    void fullscreen_rule_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QString>("os");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<bool>("fullscreen");
        const QStringList none;
        const QStringList deck{QStringLiteral("steam_deck")};
        // The rows isolate one reason at a time. This one is the base case: the bar style "none"
        // outside headless mode starts fullscreen, while the next row differs from it in the style
        // alone and does not.
        QTest::newRow("gamescope on Linux") << "none" << none << "Linux" << false << true;
        QTest::newRow("desktop session") << "unity" << none << "Linux" << false << false;
        // The feature is enough by itself: the same style and system without it, one row up, start
        // in a window.
        QTest::newRow("Steam Deck build on a desktop") << "unity" << deck << "Linux" << false << true;
        QTest::newRow("no bar on Windows") << "none" << none << "Windows" << false << true;
        QTest::newRow("no bar on macOS") << "none" << none << "macOS" << false << true;
        // Two reasons for fullscreen are given here, the style "none" and the feature, and
        // headless still wins over both.
        QTest::newRow("headless") << "none" << deck << "Linux" << true << false;
        QTest::newRow("Android") << "none" << none << "Android" << false << false;
        // Same style and system as the "no bar on Windows" row, which is fullscreen. The feature
        // alone turns it off.
        QTest::newRow("Xbox") << "none" << QStringList{QStringLiteral("xbox")} << "Windows" << false << false;
    }
    void fullscreen_rule()
    {
        QFETCH(QString, style);
        QFETCH(QStringList, features);
        QFETCH(QString, os);
        QFETCH(bool, headless);
        QFETCH(bool, fullscreen);
        QCOMPARE(window::starts_fullscreen(style, features, os, headless), fullscreen);
    }

    void start_channel_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("channel");
        QTest::newRow("stable") << "stable"
                                << "stable";
        QTest::newRow("early") << "early"
                               << "early";
        // Two keys are accepted as they stand. Anything else falls back to "stable", also the
        // wording a player would read, as in the next row: the stored value is matched as a key,
        // not as a caption.
        QTest::newRow("unknown key") << "beta"
                                     << "stable";
        QTest::newRow("display name") << "Early Access"
                                      << "stable";
        QTest::newRow("empty") << ""
                               << "stable";
    }
    void start_channel()
    {
        QFETCH(QString, stored);
        QFETCH(QString, channel);
        // Stored before the start, because the window takes the channel over while it sets itself
        // up.
        settings::set_value(QStringLiteral("channel"), stored);
        _start();
        QCOMPARE(_shell().channel, channel);
    }

    void friends_button_look_data()
    {
        QTest::addColumn<QJsonArray>("friends");
        QTest::addColumn<qint64>("unread");
        QTest::addColumn<qint64>("requests");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("gold");
        // Four records, of which three count: two "online" and one "in_game". The name counts the
        // present ones; the offline one must not appear in the number.
        const QJsonArray three{_friend("online"), _friend("in_game"), _friend("online"), _friend("offline")};
        QTest::newRow("nothing") << QJsonArray{} << qint64(0) << qint64(0) << "Friends" << false;
        // The number in brackets is the friends present; the one after the bullet is unread
        // messages plus requests, here 2 + 1 = 3. Gold depends on the second number alone, as the
        // following two rows show from either side.
        QTest::newRow("three present, three waiting")
            << three << qint64(2) << qint64(1) << "Friends (3) \u2022 3" << true;
        QTest::newRow("present only") << three << qint64(0) << qint64(0) << "Friends (3)" << false;
        QTest::newRow("requests only") << QJsonArray{_friend("offline")} << qint64(0) << qint64(2) << "Friends \u2022 2"
                                       << true;
        QTest::newRow("no status is offline")
            << QJsonArray{_friend(nullptr), _friend("online")} << qint64(0) << qint64(0) << "Friends (1)" << false;
        QTest::newRow("an unknown status is not online")
            << QJsonArray{_friend("away"), _friend("in_game")} << qint64(0) << qint64(0) << "Friends (1)" << false;
        // The array comes from outside, so its elements need not be objects. The number and the
        // string are passed over and the one real record still counts.
        QTest::newRow("non-objects skipped") << QJsonArray{1, QStringLiteral("x"), _friend("online")} << qint64(0)
                                             << qint64(0) << "Friends (1)" << false;
        // The cap sits between this row and the next: 97 + 2 = 99 is written out, 98 + 2 = 100
        // becomes "99+".
        QTest::newRow("99 waiting") << QJsonArray{} << qint64(97) << qint64(2) << "Friends \u2022 99" << true;
        QTest::newRow("100 waiting are 99+") << QJsonArray{} << qint64(98) << qint64(2) << "Friends \u2022 99+" << true;
        // Adding 5 to the largest qint64 would overflow, which is undefined for signed numbers and
        // in practice tends to give a negative sum. The button would then look as if nothing
        // waited, so the sum has to be limited before it can wrap.
        QTest::newRow("huge counts do not wrap")
            << QJsonArray{} << std::numeric_limits<qint64>::max() << qint64(5) << "Friends \u2022 99+" << true;
        // The largest count together with a friend present: the cap on what waits must leave the
        // number in brackets untouched.
        QTest::newRow("a count past every range") << QJsonArray{_friend("online")} << qint64(9223372036854775807LL)
                                                  << qint64(0) << "Friends (1) \u2022 99+" << true;
    }
    // One rule for both: the button counts exactly the friends that the
    // panel lists under "In game" and "Online".
    void the_button_counts_whom_the_panel_lists_online()
    {
        // Statuses that are missing, unknown, JSON null or a number are all in the list, since the
        // button and the panel could easily differ on these. Two of the seven, "in_game" and
        // "online", are expected to count.
        const QJsonArray friends{_friend("in_game"),
                                 _friend(nullptr),
                                 _friend("online"),
                                 _friend("away"),
                                 _friend("offline"),
                                 QJsonObject{{QStringLiteral("status"), QJsonValue()}},
                                 QJsonObject{{QStringLiteral("status"), 1}}};
        qsizetype listed_online = 0;
        QString section;
        // The entries come as one flat list in which a section's heading stands before its
        // friends. The last heading seen is therefore kept, and tells for each friend which
        // section it is in.
        for (const window::ListEntry& entry : window::list_entries(true, friends, {}, {})) {
            if (entry.kind == window::ListEntry::Section)
                section = entry.text;
            else if (entry.kind == window::ListEntry::Friend && !section.startsWith(QLatin1String("Offline")))
                ++listed_online;
        }
        // Checked against a fixed number first. Comparing the two rules with each other alone
        // would also pass if both counted wrongly in the same way.
        QCOMPARE(listed_online, qsizetype(2));
        QCOMPARE(window::friends_button_look(friends, 0, 0).text, QStringLiteral("Friends (%1)").arg(listed_online));
    }

    void friends_button_look()
    {
        QFETCH(QJsonArray, friends);
        QFETCH(qint64, unread);
        QFETCH(qint64, requests);
        QFETCH(QString, text);
        QFETCH(bool, gold);
        // Text and gold are compared together as one value, so a row fails when either is off.
        QCOMPARE(window::friends_button_look(friends, unread, requests), (window::FriendsButtonLook{text, gold}));
    }

    void version_tag()
    {
        // The first argument picks between two wordings. With false the version follows the name
        // directly and one dot comes before the system; with true the version stands between two
        // dots.
        QCOMPARE(window::version_tag(false, QStringLiteral("1.0.1"), QStringLiteral("Linux")),
                 QStringLiteral("Velmora Launcher v1.0.1 \u00b7 Linux"));
        QCOMPARE(window::version_tag(true, QStringLiteral("1.0.1"), QStringLiteral("Xbox")),
                 QStringLiteral("Quintar: Velmora \u00b7 v1.0.1 \u00b7 Xbox"));
    }

    // --- the frame ---

    void frame_starts_on_announcements()
    {
        _start();
        for (const char* name :
             {"Backdrop",     "Frame",         "TitleBar",      "TopBar",     "Logo",          "Tab_announcements",
              "Tab_settings", "FriendsButton", "AccountBlock",  "Avatar",     "SignIn",        "PlayerName",
              "TitleBand",    "Content",       "Announcements", "Settings",   "BottomBar",     "Status",
              "Action",       "Footer",        "Controls",      "VersionTag", "FriendsPanel",  "Api",
              "Account",      "Social",        "Installer",     "Downloader", "LauncherUpdate"}) {
            // Looked up as plain QObjects because the services in the list are not widgets. The
            // name is passed as the failure message, as the loop would otherwise not tell which
            // one is absent.
            QVERIFY2(_root()->findChild<QObject*>(QString::fromLatin1(name)), name);
        }
        // The services come first, in their order; the seven players are
        // made at the first sound.
        QStringList order;
        // Children are listed in the order they were added, which for sibling widgets is also the
        // stacking order from bottom to top. Unnamed children are left out, so a helper object
        // without a name does not disturb the positions compared below.
        for (QObject* child : _root()->children()) {
            if (!child->objectName().isEmpty())
                order << child->objectName();
        }
        QCOMPARE(order.mid(0, 6), (QStringList{QStringLiteral("Api"), QStringLiteral("Account"),
                                               QStringLiteral("Social"), QStringLiteral("Installer"),
                                               QStringLiteral("Downloader"), QStringLiteral("LauncherUpdate")}));
        QVERIFY(!order.contains(QStringLiteral("Sound_KETTEI")));
        // A name that is not in the list has index -1. LauncherUpdate is known to be at 5 by now,
        // so a missing Backdrop fails this line, and a missing Frame or FriendsPanel fails the two
        // after it in the same way.
        QVERIFY(order.indexOf(QStringLiteral("LauncherUpdate")) < order.indexOf(QStringLiteral("Backdrop")));
        QVERIFY(order.indexOf(QStringLiteral("Backdrop")) < order.indexOf(QStringLiteral("Frame")));
        QVERIFY(order.indexOf(QStringLiteral("Frame")) < order.indexOf(QStringLiteral("FriendsPanel")));

        QCOMPARE(_shell().page, QStringLiteral("announcements"));
        // isHidden() tells whether the widget itself was hidden. isVisible() would also be false
        // when a parent or the window is not on the screen.
        QVERIFY(!_find(QStringLiteral("Announcements"))->isHidden());
        QVERIFY(_find(QStringLiteral("Settings"))->isHidden());
        QVERIFY(_find<QPushButton>(QStringLiteral("Tab_announcements"))->isChecked());
        QVERIFY(_find(QStringLiteral("FriendsPanel"))->isHidden());
        QCOMPARE(_find<aero::Band>(QStringLiteral("TitleBand"))->text(), QStringLiteral("Announcements"));
        // Asked of the window and not of the application: a window remembers which child has its
        // focus even while it is not the active one, as may well be the case in a test run.
        QCOMPARE(_rig->main_window().window()->focusWidget(), _find(QStringLiteral("Action")));
        // Signed out: the sign-in button, no name, the friends button disabled.
        QVERIFY(!_find(QStringLiteral("SignIn"))->isHidden());
        QVERIFY(_find(QStringLiteral("PlayerName"))->isHidden());
        QVERIFY(!_find(QStringLiteral("FriendsButton"))->isEnabled());
        // The gamepad hints keep their place while not drawn.
        QVERIFY(!_find(QStringLiteral("Controls"))->isHidden());
        QCOMPARE(_find<QLabel>(QStringLiteral("Controls"))->palette().color(QPalette::WindowText).alpha(), 0);
    }

    void title_bar_by_style_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("edges");
        QTest::newRow("none") << "none" << false;
        QTest::newRow("unity") << "unity" << true;
        QTest::newRow("vista") << "vista" << true;
    }
    // The bar shows exactly while its style is not "none" and the window is
    // not fullscreen; the resize edges exist only with a bar.
    void title_bar_by_style()
    {
        QFETCH(QString, style);
        QFETCH(bool, edges);
        // The style goes in as a launcher argument, the way a player would give it, so reading the
        // argument is covered along with its effect.
        _start({QStringLiteral("--titlebar=") + style});
        QCOMPARE(bool(_find(QStringLiteral("ResizeEdges"))), edges);
        auto* bar = _find<title_bar::TitleBar>(QStringLiteral("TitleBar"));
        QCOMPARE(bar->style_name(), style);
        // Headless: the set-up never switched to fullscreen.
        QCOMPARE(_shell().window_mode(), runtime::WindowMode::Windowed);
        // One expected value serves for the bar and for the resize edges, since both depend on the
        // style not being "none" as long as the window is not fullscreen.
        QCOMPARE(!bar->isHidden(), edges);
        _shell().set_window_mode(runtime::WindowMode::Fullscreen);
        // One frame is given for the bar to follow the new mode before it is looked at.
        _advance(1.0 / 60.0);
        QVERIFY(bar->isHidden());
        _shell().set_window_mode(runtime::WindowMode::Maximized);
        _advance(1.0 / 60.0);
        // Leaving fullscreen brings the bar back for the styles that have one. With "none" it must
        // stay hidden, so the return may not simply show it.
        QCOMPARE(!bar->isHidden(), edges);
    }

    void show_page()
    {
        _start();
        // Connected after the start, so that the count covers the page changes made below and
        // nothing from the set-up.
        QSignalSpy rebuilds(&_shell(), &Shell::settings_rebuild_needed);
        _find<QPushButton>(QStringLiteral("Tab_settings"))->click();
        QCOMPARE(_shell().page, QStringLiteral("settings"));
        QVERIFY(_find(QStringLiteral("Announcements"))->isHidden());
        QVERIFY(!_find(QStringLiteral("Settings"))->isHidden());
        QVERIFY(_find<QPushButton>(QStringLiteral("Tab_settings"))->isChecked());
        QVERIFY(!_find<QPushButton>(QStringLiteral("Tab_announcements"))->isChecked());
        QCOMPARE(_find<aero::Band>(QStringLiteral("TitleBand"))->text(), QStringLiteral("Settings"));
        QCOMPARE(rebuilds.count(), 1);
        // Asking for the page that is already open must not announce another rebuild: the settings
        // page would be built anew for nothing. The count stays at 1 here and after the second
        // click on the tab.
        _shell()._show_page(QStringLiteral("settings"));
        QCOMPARE(rebuilds.count(), 1);
        // Pressing the tab that is down keeps it down.
        _find<QPushButton>(QStringLiteral("Tab_settings"))->click();
        QVERIFY(_find<QPushButton>(QStringLiteral("Tab_settings"))->isChecked());
        QCOMPARE(rebuilds.count(), 1);
        // The logo, pressed with any button, goes back.
        QTest::mousePress(_find(QStringLiteral("Logo")), Qt::RightButton);
        QCOMPARE(_shell().page, QStringLiteral("announcements"));
        QCOMPARE(_find<aero::Band>(QStringLiteral("TitleBand"))->text(), QStringLiteral("Announcements"));
    }

    // --- popup ---

    void popup_replaces_the_open_one()
    {
        _start();
        int first_pressed = 0;
        int second_pressed = 0;
        _shell()._popup(QStringLiteral("First"), QStringLiteral("one"),
                        {{QStringLiteral("Alpha"), [&] { ++first_pressed; }}});
        // A QPointer turns null when its object is destroyed. It tells below that the first popup
        // is really gone and not merely hidden under the second.
        QPointer<QWidget> first = _shell().notice;
        _shell()._popup(QStringLiteral("Second"), QStringLiteral("two"),
                        {{QStringLiteral("Beta"), [&] { ++second_pressed; }}, {QStringLiteral("Gamma"), {}}});
        _advance(1.0 / 60.0);
        // Objects given to deleteLater() can be left waiting by processEvents() when no event loop
        // is running, as in a test function. Sending the deferred deletes by hand makes the check
        // on the first popup certain.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QCOMPARE(_root()->findChildren<QWidget*>(QStringLiteral("Notice")).size(), 1);
        // The last child is the topmost one among its siblings, so the popup lies over the frame
        // and the friends panel.
        QCOMPARE(_root()->children().constLast(), _shell().notice.data());
        QStringList captions;
        for (QPushButton* button : _shell().notice->findChildren<QPushButton*>())
            captions << button->text();
        // The popup's own buttons come in the order given, and "Close" is added after them
        // although it was not asked for.
        QCOMPARE(captions, (QStringList{QStringLiteral("Beta"), QStringLiteral("Gamma"), QStringLiteral("Close")}));
        QCOMPARE(_shell().notice->findChild<QLabel*>(QStringLiteral("Title"))->text(), QStringLiteral("Second"));
        QCOMPARE(_shell().notice->findChild<QLabel*>(QStringLiteral("Text"))->text(), QStringLiteral("two"));
        // The first of the popup's own buttons has the focus.
        QCOMPARE(_rig->main_window().window()->focusWidget()->property("text").toString(), QStringLiteral("Beta"));

        // A button closes the popup first, then runs its action; the focus
        // goes home to the action button.
        QPushButton* beta = nullptr;
        // The buttons are told apart by their captions. The loop keeps the current value when the
        // caption differs, so beta stays null if there is no such button.
        for (QPushButton* button : _shell().notice->findChildren<QPushButton*>())
            beta = button->text() == QLatin1String("Beta") ? button : beta;
        beta->click();
        QCOMPARE(second_pressed, 1);
        QCOMPARE(first_pressed, 0);
        // Already empty right after the click, without a frame in between: closing is done on the
        // spot and does not wait for the object's deletion.
        QVERIFY(!_shell().notice);
        // A frame passes before the focus is checked, as it does after opening a popup above.
        _advance(1.0 / 60.0);
        QCOMPARE(_rig->main_window().window()->focusWidget(), _find(QStringLiteral("Action")));
    }

    void popup_without_buttons_focuses_close()
    {
        _start();
        // Connected after the start, so the two sounds counted at the end are those of this popup:
        // one for opening and one for closing it.
        QSignalSpy sounds(_shell().sounds, &window::MenuSounds::played);
        _shell()._popup(QStringLiteral("Install failed"), QStringLiteral("The disk is full."));
        _advance(1.0 / 60.0);
        auto* close = _shell().notice->findChild<QPushButton*>(QStringLiteral("ClosePopup"));
        QCOMPARE(_rig->main_window().window()->focusWidget(), close);
        // With no buttons passed, "Close" is the one button there is, so a popup can be left in
        // any case.
        QCOMPARE(_shell().notice->findChildren<QPushButton*>().size(), 1);
        close->click();
        QVERIFY(!_shell().notice);
        QCOMPARE(sounds.size(), 2);
        QCOMPARE(sounds.at(0).at(0).toString(), QStringLiteral("WINDOW_OP"));
        QCOMPARE(sounds.at(1).at(0).toString(), QStringLiteral("CANCEL"));
    }

    // The logo shows LOGO_REGION of LOGO at any size: in the top bar's box
    // from the copy the build made ready (the same picture, filtered once:
    // a region off by 8 px of the 1230 differs by 12 on average), in a box
    // larger than that copy from the whole picture itself.
    void logo_shows_its_region_at_any_size_data()
    {
        QTest::addColumn<QSize>("box");
        QTest::addColumn<double>("mean_difference_at_most");
        // The limit of 4.0 leaves room for a picture that was scaled down twice, yet lies well
        // below the 12 that a region off by 8 pixels gives. The last row allows 0.0: beyond the
        // ready copy both sides draw from the same whole picture and have to agree exactly.
        QTest::newRow("the top bar's box") << QSize(118, 88) << 4.0;
        QTest::newRow("twice the top bar's box") << QSize(236, 176) << 4.0;
        QTest::newRow("larger than the ready copy") << QSize(600, 448) << 0.0;
    }
    void logo_shows_its_region_at_any_size()
    {
        QFETCH(QSize, box);
        QFETCH(double, mean_difference_at_most);
        _start();
        QWidget* logo = _find(QStringLiteral("Logo"));
        logo->resize(box);
        const native_ui::Texture whole = native_ui::texture(window::LOGO);
        QVERIFY(whole);
        // The expected picture comes from the same widget class, fed with the region cut from the
        // whole picture and paying no heed to the size asked for. What is compared is therefore
        // the choice of source and region, not two ways of scaling. The lambda refers to whole,
        // which is declared earlier and so outlives the widget.
        window::FittedPicture reference([&whole](QSize) { return whole->copy(window::LOGO_REGION); }, nullptr);
        reference.resize(box);
        const double mean = _mean_difference(_drawn(logo), _drawn(&reference));
        QVERIFY2(mean <= mean_difference_at_most, qPrintable(QString::number(mean)));
    }

    // The backdrop covers the window with "menu-background": up to the
    // first window's size from the copy the build made ready at that size,
    // beyond it from the whole picture itself.
    void backdrop_covers_the_window_at_any_size_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("mean_difference_at_most");
        // The first two sizes lie within the ready copy and allow a small difference for the extra
        // filtering. The narrow one also shows that the picture is cropped at its sides and not
        // squeezed. At full screen the result must be identical.
        QTest::newRow("the first size") << QSize(1280, 760) << 1.5;
        QTest::newRow("smaller and narrow") << QSize(700, 760) << 1.5;
        QTest::newRow("full screen") << QSize(1920, 1080) << 0.0;
    }
    void backdrop_covers_the_window_at_any_size()
    {
        QFETCH(QSize, size);
        QFETCH(double, mean_difference_at_most);
        _start();
        QWidget* backdrop = _find(QStringLiteral("Backdrop"));
        backdrop->resize(size);
        const native_ui::Texture whole = native_ui::kit(QStringLiteral("menu-background"));
        QVERIFY(whole);
        QImage expected(size, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            // The painter has a block of its own so that it has ended before the image is read.
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The picture is enlarged or reduced until it covers both directions, centred, and cut
            // off where it sticks out. A picture of 1600 by 900 in 700 by 760, for example, would
            // be drawn 1351 by 760 and start at x = (700 - 1351) / 2, about -326.
            const QSizeF covering = QSizeF(whole->size()).scaled(QSizeF(size), Qt::KeepAspectRatioByExpanding);
            painter.drawImage(
                QRectF(QPointF((size.width() - covering.width()) / 2, (size.height() - covering.height()) / 2),
                       covering),
                *whole);
        }
        const double mean = _mean_difference(_drawn(backdrop), expected);
        QVERIFY2(mean <= mean_difference_at_most, qPrintable(QString::number(mean)));
    }

    // The glass panes of the first window blur a backdrop made ahead from the
    // layers' pictures drawn ahead: it is the very picture drawing the layers
    // gives.
    void the_first_glass_backdrop_is_the_layers_drawn()
    {
        _start();
        // Back to the main window's first size, which the layers were drawn
        // ahead for while the window built itself.
        QWidget* window = _rig->main_window().window();
        // The size has to be exactly this one. The pictures drawn ahead fit a single size, and at
        // another the two checks below could not hold.
        window->resize(1280, 760);
        window->show();
        // The grabbed picture itself is not used. Grabbing makes the layers paint once at this
        // size, so that what they report next is about a real drawing.
        window->grab();
        auto* backdrop = _rig->find<window::Backdrop>(QStringLiteral("Backdrop"));
        auto* shade = window->findChild<window::Shade*>();
        QVERIFY(backdrop && shade);
        // Checked before the pictures are compared: without these two lines the test would pass
        // just as well if the layers had been drawn in the ordinary way, and would say nothing
        // about the ones made ahead.
        QVERIFY(backdrop->shows_picture_drawn_ahead());
        QVERIFY(shade->shows_picture_drawn_ahead());
        QImage layers(window->size(), QImage::Format_ARGB32_Premultiplied);
        layers.fill(Qt::black);
        {
            QPainter painter(&layers);
            // The backdrop goes first and the shade over it, each at its own place in the window.
            // The cast gives both entries of the list one type.
            for (QWidget* layer : {static_cast<QWidget*>(backdrop), static_cast<QWidget*>(shade)})
                layer->render(&painter, layer->mapTo(window, QPoint(0, 0)), QRegion(), QWidget::DrawChildren);
        }
        // No tolerance this time, unlike the tests of single pictures above: the two must agree
        // pixel for pixel.
        QCOMPARE(aero::backdrop_of(window), layers);
    }

    // The layer takes every pointer press: nothing below it reacts.
    void popup_blocks_the_window_below()
    {
        _start();
        _rig->main_window().window()->show();
        _shell()._popup(QStringLiteral("Title"), QStringLiteral("Text"));
        _advance(1.0 / 60.0);
        QWidget* logo = _find(QStringLiteral("Logo"));
        // The logo leads to the announcements, which is the page open at the start. On the
        // settings page a click that got through would be seen; on the first page it would change
        // nothing.
        _shell()._show_page(QStringLiteral("settings"));
        const QPoint at = logo->mapTo(_rig->main_window().window(), logo->rect().center());
        // childAt() gives the topmost child at a point. At the middle of the logo this has to be
        // the popup's layer.
        QCOMPARE(_rig->main_window().window()->childAt(at), _shell().notice.data());
        QTest::mouseClick(_rig->main_window().window(), Qt::LeftButton, {}, at);
        QCOMPARE(_shell().page, QStringLiteral("settings"));
    }

    // --- toast ---

    void toasts_two_seconds_apart()
    {
        _start();
        _shell()._toast(QStringLiteral("first"));
        QCOMPARE(_status(), QStringLiteral("first"));
        _advance(2.0);
        _shell()._toast(QStringLiteral("second"));
        QCOMPARE(_status(), QStringLiteral("second"));
        // Now 6.5 s after the first toast and 4.5 s after the second. The first one's timer must
        // recognise that another text is up and leave it alone.
        _advance(4.5); // the first one's timer has fired
        QCOMPARE(_status(), QStringLiteral("second"));
        QCOMPARE(_shell().status_override, QStringLiteral("second"));
        // Now 8.1 s in all, so 6.1 s after the second toast, whose own timer has cleared it.
        // Together with the step before, a toast lasts more than 4.5 s and at most 6.1 s.
        _advance(1.6);
        QCOMPARE(_status(), QString());
        QCOMPARE(_shell().status_override, QString());
    }

    void the_same_toast_twice_ends_with_the_first()
    {
        _start();
        _shell()._toast(QStringLiteral("same"));
        _advance(2.0);
        _shell()._toast(QStringLiteral("same"));
        // 6.1 s after the first showing but 4.1 s after the second. The first timer finds the very
        // text it was started for and clears it, so a repeated text is not given a fresh full
        // time.
        _advance(4.1);
        QCOMPARE(_status(), QString());
    }

    // --- sounds ---

    void sounds_follow_the_setting()
    {
        _start();
        QSignalSpy played(_shell().sounds, &window::MenuSounds::played);
        // A sound that is not one of the seven does not compile: they are an enum.
        _shell()._sound(window::Sound::Confirm);
        // Changed while the window is running: the setting is looked up at each sound, so
        // switching it off takes effect with the next one. The signal stays away too, as the count
        // of 1 shows.
        settings::set_value(QStringLiteral("sounds"), false);
        _shell()._sound(window::Sound::Cancel);
        QCOMPARE(played.size(), 1);
        QCOMPARE(played.at(0).at(0).toString(), QStringLiteral("KETTEI"));
        // The first sound made the seven players, children of the root after
        // everything else, each at the sounds' volume.
        QStringList players;
        // The root's children are searched rather than the sounds object's, as the players belong
        // to the root. Their order is the order they were made in, with the first and last names
        // checked below.
        for (QObject* child : _root()->children()) {
            if (child->objectName().startsWith(QStringLiteral("Sound_")))
                players << child->objectName();
        }
        QCOMPARE(players.size(), 7);
        QCOMPARE(players.first(), QStringLiteral("Sound_KETTEI"));
        QCOMPARE(players.last(), QStringLiteral("Sound_UNLOCK_REL"));
        QCOMPARE(_root()->children().last()->objectName(), QStringLiteral("Sound_UNLOCK_REL"));
        // The player is looked up by the same enum value that was sounded above, so this one must
        // have its file set. The one for Error, which was not sounded, is the counterpart at the
        // end.
        auto* player = qobject_cast<QSoundEffect*>(_shell().sounds->player(window::Sound::Confirm));
        QVERIFY(player);
        QCOMPARE(player->source(), QUrl(QStringLiteral("qrc:/world/sfx/menu/SE_SYS_KETTEI.wav")));
        QVERIFY(qAbs(window::MenuSounds::volume() - 0.5012f) < 0.001f);
        QVERIFY(qAbs(player->volume() - window::MenuSounds::volume()) < 0.001f);
        // A player that never sounded has not even opened its file.
        QVERIFY(qobject_cast<QSoundEffect*>(_shell().sounds->player(window::Sound::Error))->source().isEmpty());
    }

    // --- builders ---

    void check_runs_only_for_the_player()
    {
        _start();
        QWidget parent;
        QList<bool> changes;
        QCheckBox* check = _shell()._check(
            &parent, QStringLiteral("Sounds"), true, [&](bool on) { changes << on; }, QStringLiteral("SoundsCheck"));
        QCOMPARE(check->objectName(), QStringLiteral("SoundsCheck"));
        QVERIFY(check->isChecked());
        // Setting the box to its first value must not count as a change. Otherwise building the
        // settings page would already write settings or play sounds.
        QVERIFY(changes.isEmpty());
        QSignalSpy played(_shell().sounds, &window::MenuSounds::played);
        check->click();
        QCOMPARE(changes, QList<bool>{false});
        QCOMPARE(played.size(), 1);
        QCOMPARE(played.at(0).at(0).toString(), QStringLiteral("CARD_MOVE"));
        // Set from code and not by a click: the box changes, but the handler is not run a second
        // time. A page may therefore bring its boxes up to date without setting off their actions.
        check->setChecked(true);
        QCOMPARE(changes.size(), 1);
    }

    void choice_clamps_and_reports_picks_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("shown");
        QTest::newRow("inside") << 1 << 1;
        // Three entries have the valid indices 0 to 2. An index below goes to the first and one
        // above to the last, so a stale stored choice still shows something.
        QTest::newRow("below") << -4 << 0;
        QTest::newRow("above") << 9 << 2;
    }
    void choice_clamps_and_reports_picks()
    {
        QFETCH(int, selected);
        QFETCH(int, shown);
        _start();
        QWidget parent;
        QList<int> picks;
        QComboBox* list = _shell()._choice(
            &parent, QStringLiteral("Region"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
            selected, [&](int index) { picks << index; }, false, QStringLiteral("Region"));
        QCOMPARE(list->currentIndex(), shown);
        // The false passed above is the enabled state, and the list is built disabled with its
        // entry still shown.
        QVERIFY(!list->isEnabled());
        QCOMPARE(list->objectName(), QStringLiteral("Region"));
        QVERIFY(list->minimumWidth() >= 220 && list->minimumHeight() >= 46);
        // Emitted by hand because a disabled list takes no input. activated() is Qt's signal for a
        // pick by the user; the result holds nothing but the 2, so the selection made while
        // building was not reported.
        Q_EMIT list->activated(2);
        QCOMPARE(picks, QList<int>{2});
    }

    // --- sign-in and sign-out ---

    void sign_in_pressed_starts_and_cancels()
    {
        _start();
        auto* sign_in = _find<QPushButton>(QStringLiteral("SignIn"));
        // The same button starts and cancels, depending on whether a sign-in is under way. With
        // the server answering "pending", the second click surely finds one.
        sign_in->click();
        QCOMPARE(_opened.size(), 1);
        QCOMPARE(_status(), QStringLiteral("Finish signing in with Discord in your browser, then come back here."));
        QCOMPARE(sign_in->text(), QStringLiteral("Cancel sign-in"));
        sign_in->click();
        QVERIFY(!_shell().account->signing_in());
        QCOMPARE(_status(), QStringLiteral("Sign-in cancelled."));
        QCOMPARE(sign_in->text(), QStringLiteral("Sign in with Discord"));
    }

    void what_cannot_be_opened_is_offered_to_copy_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("copy");
        // The page is the one on which the button can be reached, and it is opened before the
        // click. The caption of the copy button differs for the folder because a path is copied
        // there and not a link.
        QTest::newRow("sign-in page") << "SignIn"
                                      << "announcements"
                                      << "Sign in with Discord"
                                      << "Copy link";
        QTest::newRow("Discord invite") << "OpenDiscord"
                                        << "settings"
                                        << "Open the Velmora Discord"
                                        << "Copy link";
        QTest::newRow("install folder") << "OpenFolder"
                                        << "settings"
                                        << "Couldn't open the folder"
                                        << "Copy path";
    }
    // A browser or file manager that cannot be opened is told, with the
    // address to copy; a sign-in goes on meanwhile.
    void what_cannot_be_opened_is_offered_to_copy()
    {
        QFETCH(QString, button);
        QFETCH(QString, page);
        QFETCH(QString, title);
        QFETCH(QString, copy);
        _start();
        const QString failure = QStringLiteral("The browser could not be opened.");
        // Both ways out are replaced, the browser and the file manager, so one body serves all
        // rows. What they return is the error text, and it must turn up again at the start of the
        // popup's sentence.
        _shell().open_url = [&](const QString& url) {
            _opened.append(url);
            return failure;
        };
        _shell().show_folder = [&](const QString& folder) {
            _opened.append(folder);
            return failure;
        };
        _shell()._show_page(page);
        _find<QPushButton>(button)->click();
        QCOMPARE(_opened.size(), 1);
        // What the window tried to open is taken from the call itself. The popup's field and the
        // clipboard are compared with it, so the player is offered exactly the address that
        // failed.
        const QString link = _opened.constFirst();

        QWidget* popup = _shell().notice;
        QVERIFY(popup);
        QCOMPARE(popup->findChild<QLabel*>(QStringLiteral("Title"))->text(), title);
        QVERIFY(popup->findChild<QLabel*>(QStringLiteral("Text"))->text().startsWith(failure + QLatin1Char(' ')));
        QCOMPARE(popup->findChild<QLineEdit*>(QStringLiteral("Link"))->text(), link);
        // Not told to finish in a browser that never opened.
        QVERIFY(!_status().contains(QStringLiteral("in your browser")));

        // Emptied first, so that a text left there by an earlier row cannot make the comparison
        // pass.
        QGuiApplication::clipboard()->clear();
        QPushButton* copy_button = nullptr;
        for (QPushButton* candidate : popup->findChildren<QPushButton*>())
            copy_button = candidate->text() == copy ? candidate : copy_button;
        QVERIFY(copy_button);
        copy_button->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QVERIFY(!_shell().notice);
        QCOMPARE(_status(), QStringLiteral("Copied to the clipboard."));
        // Copying the link closes the popup but must not end the sign-in: the player is about to
        // finish it elsewhere. The link has to stay the one of this sign-in, or what was copied
        // would be of no use.
        if (button == QLatin1String("SignIn")) {
            QVERIFY(_shell().account->signing_in());
            QCOMPARE(link, _shell().account->sign_in_link());
        }
    }

    // The sign-in's link goes when its sign-in ends, however it ends.
    void the_sign_in_link_goes_with_its_sign_in()
    {
        _start();
        _shell().open_url = [](const QString&) { return QStringLiteral("The browser could not be opened."); };
        _shell()._sign_in_pressed();
        QVERIFY(_shell().notice);
        // This popup carries an object name of its own, unlike the "Notice" of the plain ones, so
        // it can be told apart from a popup that has nothing to do with the sign-in.
        QCOMPARE(_shell().notice->objectName(), QStringLiteral("SignInLink"));
        _shell()._sign_in_pressed(); // cancels
        QVERIFY(!_shell().account->signing_in());
        // Nobody pressed a button in the popup. It went because the sign-in it belongs to ended;
        // left open, it would offer a link that no longer leads anywhere.
        QVERIFY(!_shell().notice);
    }

    void sign_in_unavailable_without_an_address()
    {
        _start({QStringLiteral("--server=")});
        // Both places an address can come from are emptied: the argument above, and the override
        // that init() had set. With either left, the click would start a sign-in.
        api::base_override.clear();
        _find<QPushButton>(QStringLiteral("SignIn"))->click();
        QVERIFY(_opened.isEmpty());
        QCOMPARE(_status(), QStringLiteral("Discord sign-in is unavailable right now. Check your connection."));
    }

    void signed_in_shows_the_name()
    {
        _sign_in_stored();
        _start();
        QVERIFY(_find(QStringLiteral("SignIn"))->isHidden());
        QVERIFY(!_find(QStringLiteral("PlayerName"))->isHidden());
        QCOMPARE(_find<QLabel>(QStringLiteral("PlayerName"))->text(), QStringLiteral("Ayla"));
        // Checked right after the start, with no wait for a reply: the stored session and name are
        // enough to show the player and to start the friends connection. The profile comes later.
        QVERIFY(_find(QStringLiteral("FriendsButton"))->isEnabled());
        QVERIFY(!_shell().social->stopped());
        // The name opens the settings page.
        QTest::mousePress(_find(QStringLiteral("PlayerName")), Qt::LeftButton);
        QCOMPARE(_shell().page, QStringLiteral("settings"));
    }

    // Every profile restarts a stopped social connection and shows the
    // player's picture, here from the picture cache: a test reaches no
    // avatar host.
    void profile_starts_social_and_shows_the_avatar()
    {
        _me_reply.insert(QStringLiteral("avatar"), QStringLiteral("a1"));
        // Built from the reply's own parts: the id "7" and the picture "a1" form
        // /avatars/7/a1.png. The string has to match the address the account makes letter for
        // letter, as the cache file is found by it.
        const QString url = QStringLiteral("https://" VELMORA_AVATAR_HOST "/avatars/7/a1.png?size=128");
        QImage picture(4, 4, QImage::Format_ARGB32);
        picture.fill(QColor(10, 200, 30));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // PNG keeps colours exactly, so the pixel can be compared without a tolerance further
        // down.
        picture.save(&buffer, "PNG");
        // Written before the start, so that the picture is found in the cache when the profile
        // first asks for it.
        test_support::write_file(api::image_cache_path(url), png);
        _sign_in_stored();
        _start();
        QVERIFY(test_support::wait_for_io([&] { return !_shell().account->profile().isEmpty() && _answered(); }));
        QCOMPARE(_shell().account->avatar_url(), url);
        auto* avatar = _find<effects::RingedPicture>(QStringLiteral("Avatar"));
        // The view gives back the picture as it was set, without the ring. The conversion brings
        // it to a format whose colours are not premultiplied, so that they compare directly.
        QCOMPARE(avatar->picture().convertToFormat(QImage::Format_ARGB32).pixelColor(1, 1), QColor(10, 200, 30));

        // Stopped by hand to stand for a connection that has given up. The second profile reply
        // must start it again; a "link" refusal is the exception and has its own test.
        _shell().social->stop();
        _shell().account->refresh();
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/launcher/me") == 2 && _answered(); }));
        QVERIFY(!_shell().social->stopped());
    }

    void signed_out_reasons_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("popup");
        QTest::addColumn<QString>("toast");
        // A ban opens a popup, with a standard sentence if the server gave none. An expired login
        // is told in a toast. The player's own sign-out says nothing, since they know about it.
        QTest::newRow("banned with a message") << "banned"
                                               << "Cheating."
                                               << "Cheating."
                                               << "";
        QTest::newRow("banned without one") << "banned"
                                            << ""
                                            << "This Discord account is banned from Quintar Velmora online services."
                                            << "";
        QTest::newRow("link") << "link"
                              << "Your login has expired. Sign in again."
                              << ""
                              << "Your login has expired. Sign in again.";
        QTest::newRow("own sign-out") << "signed_out"
                                      << ""
                                      << ""
                                      << "";
    }
    void signed_out_reasons()
    {
        QFETCH(QString, reason);
        QFETCH(QString, message);
        QFETCH(QString, popup);
        QFETCH(QString, toast);
        _sign_in_stored();
        _start();
        auto* avatar = _find<effects::RingedPicture>(QStringLiteral("Avatar"));
        const QImage icon = avatar->picture();
        // Another picture is put in before the sign-out. Without it, the later comparison with the
        // icon would hold even if the window did nothing.
        avatar->set_picture(QImage(8, 8, QImage::Format_ARGB32));
        // The signal alone does not end the session. The stored account is cleared first, so that
        // the window finds nobody signed in when it brings its top bar up to date.
        account::clear();
        Q_EMIT _shell().account->signed_out(reason, message);
        QVERIFY(_shell().social->stopped());
        QCOMPARE(avatar->picture(), icon);
        QCOMPARE(bool(_shell().notice), !popup.isEmpty());
        if (!popup.isEmpty()) {
            QCOMPARE(_shell().notice->findChild<QLabel*>(QStringLiteral("Title"))->text(),
                     QStringLiteral("Banned from online services"));
            QCOMPARE(_shell().notice->findChild<QLabel*>(QStringLiteral("Text"))->text(), popup);
        }
        QCOMPARE(_status(), toast);
        QVERIFY(!_find(QStringLiteral("SignIn"))->isHidden());
        QVERIFY(!_find(QStringLiteral("FriendsButton"))->isEnabled());
    }

    void social_refusals_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("popup");
        // The sentence sent along is shown for a ban only. For the two other reasons neither a
        // popup nor a toast may appear, although a message came with them.
        QTest::newRow("banned") << "banned" << true;
        QTest::newRow("link") << "link" << false;
        QTest::newRow("other") << "full" << false;
    }
    void social_refusals()
    {
        QFETCH(QString, reason);
        QFETCH(bool, popup);
        _start();
        Q_EMIT _shell().social->refused(reason, QStringLiteral("Not here."));
        QCOMPARE(bool(_shell().notice), popup);
        if (popup)
            QCOMPARE(_shell().notice->findChild<QLabel*>(QStringLiteral("Text"))->text(), QStringLiteral("Not here."));
        QCOMPARE(_status(), QString());
    }

    // A "link" refusal of the friends service asks the profile at once: a
    // revoked session signs out with its sentence; one the profile still
    // takes stays signed in, and is not offered to the friends service again
    // (which would refuse it again, round and round).
    void link_refusal_asks_the_profile_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("signs_out");
        QTest::newRow("revoked") << 401 << true;
        QTest::newRow("still taken by the profile") << 200 << false;
    }
    void link_refusal_asks_the_profile()
    {
        QFETCH(int, code);
        QFETCH(bool, signs_out);
        _sign_in_stored();
        _start();
        // The first profile request has to be finished before the answer is changed. Otherwise it
        // could still be given the new code, and the test would not know which request caused
        // what.
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/launcher/me") == 1 && _answered(); }));
        QSignalSpy out(_shell().account, &account::Account::signed_out);
        _me_code = code;
        // The raw message is handed in as if the server had sent it, so taking it apart and acting
        // on the reason are both covered without a connection.
        _shell().social->_handle(QStringLiteral(R"({"op":"error","reason":"link","message":"Not this session."})"));
        QVERIFY(_shell().social->stopped());
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/launcher/me") == 2 && _answered(); }));
        QCOMPARE(out.size(), signs_out ? 1 : 0);
        QCOMPARE(_shell().account->signed_in_now(), !signs_out);
        QVERIFY(!_shell().notice);
        QCOMPARE(_status(), signs_out ? QStringLiteral("Your Discord login expired. Sign in again.") : QString());
        QCOMPARE(_find(QStringLiteral("SignIn"))->isHidden(), !signs_out);
        // The point of the second row: a profile that loads normally restarts a stopped
        // connection, but after a "link" refusal it must not.
        QVERIFY(_shell().social->stopped());
        // Five seconds of frames give a retry the time to show itself. Neither the connection nor
        // a third profile request may come out of it.
        _advance(5.0);
        QVERIFY(_shell().social->stopped());
        QCOMPARE(_requests_to("/launcher/me"), 2);
    }

    // --- the info document ---

    void failed_loads_are_silent_unless_asked_for()
    {
        _info_reply = HttpReply::text(500, "{}");
        _start();
        _settle_info(1);
        // The first load belongs to the start and nobody asked for it, so its failure gives no
        // message. The true passed below marks a load the player asked for, and the same failure
        // is then told.
        QCOMPARE(_status(), QString());
        QVERIFY(_shell().info.isEmpty());
        _shell()._load_info(true);
        _settle_info(2);
        QCOMPARE(_status(), QStringLiteral("Couldn't reach the Velmora server. Check your connection."));
    }

    void a_failed_load_keeps_the_last_document()
    {
        _start();
        // Connected before _settle_info() lets the first reply in, so that the check it sets off
        // is counted.
        QSignalSpy checks(&_shell(), &Shell::update_check_needed);
        _settle_info(1);
        QCOMPARE(_shell().info.value(QStringLiteral("channels")), QJsonValue(QJsonObject{}));
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.at(0).at(0).toBool(), false);
        // A reply that is valid JSON but not an object counts as a failed load: the document stays
        // as it was and no update check follows.
        _info_reply = HttpReply::json(QJsonArray{});
        _shell()._load_info(true);
        _settle_info(2);
        QCOMPARE(_shell().info.value(QStringLiteral("channels")), QJsonValue(QJsonObject{}));
        QCOMPARE(checks.size(), 1);
        _info_reply = HttpReply::json(QJsonObject{{QStringLiteral("newest"), 1}});
        _shell()._load_info(true);
        _settle_info(3);
        // The new document replaces the old one as a whole. The "channels" of the first are gone
        // and not merged in.
        QCOMPARE(_shell().info, (QJsonObject{{QStringLiteral("newest"), 1}}));
        QCOMPARE(checks.size(), 2);
        // The flag passes on whether the load was asked for: false for the one at the start, true
        // for the one called with true.
        QCOMPARE(checks.at(1).at(0).toBool(), true);
    }

    // Started while the server is down, "Offline" ends by itself once the
    // server answers: the failed load is tried again after a few seconds,
    // each wait twice the one before up to a minute, and at once when the
    // friends connection comes back. No focus change is needed.
    void offline_clears_by_itself()
    {
        _info_reply = HttpReply::text(503, "");
        _sign_in_stored();
        _start();
        _settle_info(1);
        auto* action = _find<QPushButton>(QStringLiteral("Action"));
        QCOMPARE(action->text(), QStringLiteral("Offline"));
        int loads = 1;
        // Doubling gives 4, 8, 16 and 32; the next would be 64 and is held at 60, which the sixth
        // entry confirms. The loop runs for 180 s in all.
        for (const double wait : {4.0, 8.0, 16.0, 32.0, 60.0, 60.0}) {
            // Half a second short of the wait no further request may have gone out. The frames
            // below then allow up to one second, so the retry must come within half a second
            // either side of its time.
            _advance(wait - 0.5);
            QVERIFY(test_support::wait_for_io([&] { return _answered(); }));
            QCOMPARE(_requests_to("/launcher/info"), loads);
            // Frame by frame, so the next wait is counted from this reply.
            ++loads;
            for (int frame = 0; frame < 60 && _requests_to("/launcher/info") < loads; ++frame)
                _advance(1.0 / 60.0);
            _settle_info(loads);
        }
        QCOMPARE(action->text(), QStringLiteral("Offline"));

        // The server is back: the next retry clears it, without the focus.
        _info_reply = HttpReply::json(QJsonObject{{QStringLiteral("channels"), QJsonObject{}}});
        // Half a second more than the longest wait, so the next retry is certain to fall into it.
        _advance(60.5);
        _settle_info(++loads);
        QVERIFY(!_shell().info.isEmpty());
        QVERIFY(action->text() != QLatin1String("Offline"));
        // Once loaded, only the five-minute reload asks again (its count
        // started with the window, four minutes ago).
        _shell().info_timer = 0.0;
        // The count stood at about 180 + 60 = 240 s, and another 120 s would have passed the 300
        // of the regular reload. With the count set back, these two minutes are free of it, and a
        // retry still running with its wait of at most a minute would be caught.
        _advance(120.0);
        QVERIFY(test_support::wait_for_io([&] { return _answered(); }));
        QCOMPARE(_requests_to("/launcher/info"), loads);
    }

    void the_friends_connection_back_retries_at_once()
    {
        _info_reply = HttpReply::text(503, "");
        _sign_in_stored();
        _start();
        _settle_info(1);
        // The friends connection coming up says nothing while nothing failed...
        _info_reply = HttpReply::json(QJsonObject{{QStringLiteral("channels"), QJsonObject{}}});
        // One second is well short of the first retry after 4 s. The server would answer by now,
        // but nobody has asked it yet.
        _advance(1.0);
        QCOMPARE(_requests_to("/launcher/info"), 1);
        // ...and brings the failed load back at once, long before its retry.
        Q_EMIT _shell().social->connection_changed(true);
        // No frame has run since the signal, so the second request cannot come from the retry's
        // timer.
        _settle_info(2);
        QVERIFY(_find<QPushButton>(QStringLiteral("Action"))->text() != QLatin1String("Offline"));
        Q_EMIT _shell().social->connection_changed(true);
        QVERIFY(test_support::wait_for_io([&] { return _answered(); }));
        // The load has succeeded in the meantime, and the same signal now asks for nothing: it
        // repeats a failed load and is no reason for a reload by itself.
        QCOMPARE(_requests_to("/launcher/info"), 2);
    }

    void info_reloads_every_five_minutes()
    {
        _start();
        _settle_info(1);
        // The limit is 300 s: 299 s bring no second request, and 300.5 s do.
        _advance(299.0);
        QCOMPARE(_requests_to("/launcher/info"), 1);
        _advance(1.5);
        _settle_info(2);
        QCOMPARE(_requests_to("/launcher/info"), 2);
    }

    void focus_refresh_spacing()
    {
        _sign_in_stored();
        _start();
        _settle_info(1);
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/launcher/me") == 1; }));
        _advance(5.0);
        // Everything must be answered before the focus comes. Only then does _answered() right
        // after it prove that no request went out.
        QVERIFY(test_support::wait_for_io([&] { return _answered(); }));
        _gain_focus();
        QVERIFY2(_answered(), "a request went out");
        QCOMPARE(_requests_to("/launcher/info"), 1);
        QCOMPARE(_requests_to("/launcher/me"), 1);

        _advance(7.0);
        // 12 s after the start the focus is allowed to refresh, while at 5 s it was not. It asks
        // for both the info document and the profile.
        _gain_focus();
        _settle_info(2);
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/launcher/me") == 2 && _answered(); }));
        // A load brought on by the focus also starts the five minutes over, so the regular reload
        // does not follow close behind it.
        QCOMPARE(_shell().info_timer, 0.0);
        // The spacing is counted from the last refresh and not from the start: 16 s have passed in
        // all, but 4 s since the refresh, so this focus asks for nothing.
        _advance(4.0);
        QVERIFY(test_support::wait_for_io([&] { return _answered(); }));
        _gain_focus();
        QVERIFY2(_answered(), "a request went out");
        QCOMPARE(_requests_to("/launcher/info"), 2);
        QCOMPARE(_requests_to("/launcher/me"), 2);
    }

    void focus_refresh_needs_a_session()
    {
        _start();
        _settle_info(1);
        // Longer than the 5 s at which the spacing alone held a refresh back. What is missing here
        // is the stored session, and without it the focus does not load the info document either.
        _advance(11.0);
        QVERIFY(test_support::wait_for_io([&] { return _answered(); }));
        _gain_focus();
        QVERIFY2(_answered(), "a request went out");
        QCOMPARE(_requests_to("/launcher/info"), 1);
    }

    // The secret store asked at the start keeps its prompt open: the window
    // runs its frames and answers the player meanwhile, showing them signed
    // out; the answer signs them in and starts what a start with the session
    // at hand starts.
    void a_keyring_prompt_at_start_holds_up_nothing()
    {
        _sign_in_stored();
        runtime::StateFile file;
        QVERIFY(file.load(account::default_path()));
        const QString ref = QStringLiteral("0123456789abcdef0123456789abcdef");
        // The account file now names an entry of the secret store instead of relying on what was
        // just saved. The entry itself is put into the rig's store under the same name below.
        file.set_value(QStringLiteral("discord"), QStringLiteral("session_ref"), ref);
        QVERIFY(file.save(account::default_path()));
        account::_forget_store_answers(); // as a new start finds it
        _rig->store().secrets[ref] = QStringLiteral("session-of-ayla");
        // The store takes the question and keeps the answer back until answer_held(), just like a
        // prompt that the player has not yet dealt with.
        _rig->store().holds = true;
        _start();
        QVERIFY(!_find(QStringLiteral("SignIn"))->isHidden());
        const qint64 frames = _rig->clock().frame_count();
        _advance(2.0);
        // 2 s at 60 frames a second are 120 frames. A start or a frame that waited for the store
        // would not get here at all.
        QVERIFY(_rig->clock().frame_count() >= frames + 120);
        _find<QPushButton>(QStringLiteral("Tab_settings"))->click();
        QCOMPARE(_shell().page, QStringLiteral("settings"));
        // One question is open, not one per frame: the window does not go on asking while it
        // waits.
        QCOMPARE(_rig->store().waiting(), 1);
        QVERIFY(_shell().social->stopped());
        QCOMPARE(_requests_to("/launcher/me"), 0);

        _rig->store().answer_held();
        // Checked without a frame or a wait: the answer itself brings the top bar up to date.
        QVERIFY(_find(QStringLiteral("SignIn"))->isHidden());
        QCOMPARE(_find<QLabel>(QStringLiteral("PlayerName"))->text(), QStringLiteral("Ayla"));
        // The settings page was opened while the player was signed out. Finding this line in it
        // shows that the open page took up the sign-in too.
        QVERIFY(_find(QStringLiteral("SignedInAs")));
        QVERIFY(!_shell().social->stopped());
        QCOMPARE(_shell().social->session(), QStringLiteral("session-of-ayla"));
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/launcher/me") == 1; }));
    }

    // A keyring locked at the start and unlocked later signs the player in
    // when the launcher gets the focus back.
    void focus_asks_a_locked_store_again()
    {
        _sign_in_stored();
        // The file names a secret the launcher has not read yet.
        runtime::StateFile file;
        QVERIFY(file.load(account::default_path()));
        const QString ref = QStringLiteral("0123456789abcdef0123456789abcdef");
        file.set_value(QStringLiteral("discord"), QStringLiteral("session_ref"), ref);
        QVERIFY(file.save(account::default_path()));
        _rig->store().secrets[ref] = QStringLiteral("session-of-ayla");
        // The store gives no answer, although the secret is in it. The start must then show the
        // player signed out and must not throw the reference away, as it is needed again below.
        _rig->store().answers = false;
        _start();
        QVERIFY(!_find(QStringLiteral("SignIn"))->isHidden());
        _rig->store().answers = true;
        // The store would answer from now on, but passing time alone does not make the launcher
        // ask again; otherwise a locked keyring could prompt the player over and over.
        _advance(1.0);
        QVERIFY(!_find(QStringLiteral("SignIn"))->isHidden()); // the miss is remembered
        _gain_focus();
        QVERIFY(_find(QStringLiteral("SignIn"))->isHidden());
        QCOMPARE(_find<QLabel>(QStringLiteral("PlayerName"))->text(), QStringLiteral("Ayla"));
    }

    // In gamepad mode the focused widget shows its focus box without a key
    // having moved the focus first.
    void pad_mode_shows_the_focus()
    {
        _start();
        QVERIFY(!_rig->main_window().window()->testAttribute(Qt::WA_KeyboardFocusChange));
        _shell()._set_pad_mode(true);
        // Qt sets this attribute on a window when a key has moved the focus, and styles draw the
        // focus box only then. A gamepad sends no such key, so the mode has to set it itself.
        QVERIFY(_rig->main_window().window()->testAttribute(Qt::WA_KeyboardFocusChange));
        QCOMPARE(_find<QLabel>(QStringLiteral("Controls"))->palette().color(QPalette::WindowText).alphaF(), 0.9f);
    }

    // --- friends button and panel ---

    void friends_panel_needs_a_session_to_open()
    {
        _start();
        QWidget* panel = _find(QStringLiteral("FriendsPanel"));
        _shell().toggle_friends();
        // The refusal leaves the panel shut and tells the reason in a toast, so the call is
        // allowed at any time, also from a key while the button is disabled.
        QVERIFY(panel->isHidden());
        QCOMPARE(_status(), QStringLiteral("Sign in to see your friends."));
    }

    void friends_panel_closes_after_a_sign_out()
    {
        _sign_in_stored();
        _start();
        QWidget* panel = _find(QStringLiteral("FriendsPanel"));
        QSignalSpy opened(&_shell(), &Shell::friends_panel_opened);
        QSignalSpy played(_shell().sounds, &window::MenuSounds::played);
        _find<QPushButton>(QStringLiteral("FriendsButton"))->click();
        QVERIFY(!panel->isHidden());
        QCOMPARE(opened.size(), 1);
        _shell().toggle_friends();
        QVERIFY(panel->isHidden());
        // Closing gives the focus back to where the panel was opened from.
        QCOMPARE(_rig->main_window().window()->focusWidget(), _find(QStringLiteral("FriendsButton")));
        _shell().toggle_friends();
        _shell()._sign_out();
        // A sign-out does not shut a panel that is open. The player closes it, and from then on it
        // cannot be opened again without a session.
        QVERIFY(!panel->isHidden());
        panel->findChild<QPushButton*>(QStringLiteral("CloseFriends"))->click();
        QVERIFY(panel->isHidden());
        // The disabled friends button cannot hold the focus: it goes home.
        QCOMPARE(_rig->main_window().window()->focusWidget(), _find(QStringLiteral("Action")));
        _shell().toggle_friends();
        QVERIFY(panel->isHidden());
        QCOMPARE(_status(), QStringLiteral("Sign in to see your friends."));
        QStringList sounds;
        for (const QList<QVariant>& call : played)
            sounds << call.at(0).toString();
        // Two openings and two closings. The last toggle was refused and the sign-out did not
        // touch the panel, so neither adds a sound here.
        QCOMPARE(sounds, (QStringList{QStringLiteral("WINDOW_OP"), QStringLiteral("WINDOW_CL"),
                                      QStringLiteral("WINDOW_OP"), QStringLiteral("WINDOW_CL")}));
    }

    // The social service's lists reach the button: 2 friends online (the
    // one without a status is offline), 2 unread messages and 1 request.
    void friends_button_turns_gold()
    {
        test_support::WsFixture social_server;
        // Replaces the address set by init() before the window starts, so that the friends
        // connection goes to this fixture.
        api::base_override = social_server.http_base();
        _sign_in_stored();
        _start();
        auto* button = _find<QPushButton>(QStringLiteral("FriendsButton"));
        QCOMPARE(button->text(), QStringLiteral("Friends"));
        // The connection needs frames and real network traffic together, which neither _advance()
        // nor wait_for_io() gives alone. The list is sent once the client has said hello.
        QVERIFY(test_support::run_frames_with_io(
            _rig->clock(), [&] { return !social_server.received_op(QStringLiteral("hello")).isEmpty(); }));
        QVERIFY(social_server.send(QJsonDocument::fromJson(R"({"op":"friends",
            "friends":[{"id":"a","status":"online","unread":2},{"id":"b","status":"in_game"},{"id":"c"},
                       {"id":"d","status":"offline"}],
            "incoming":[{"id":"x","name":"Xu"}],"outgoing":[]})")
                                       .object()));
        QVERIFY(test_support::run_frames_with_io(_rig->clock(),
                                                 [&] { return button->text() != QLatin1String("Friends"); }));
        // The wait above ends at the first change of the text. That the whole text is right at
        // this point shows that friends, unread messages and requests reach the button in a single
        // step.
        QCOMPARE(button->text(), QStringLiteral("Friends (2) \u2022 3"));
        QVERIFY(button->property("gold").toBool());
        // Signed out, the lists are gone and the button is plain again.
        _shell()._sign_out();
        QCOMPARE(button->text(), QStringLiteral("Friends"));
        QVERIFY(!button->property("gold").toBool());
        QVERIFY(!button->isEnabled());
    }

    // --- avatar ring ---

    void ring_effect()
    {
        // Twice as wide as high on purpose: the result has to be a full square of the size asked
        // for, whatever the shape of the picture.
        QImage red(40, 20, QImage::Format_ARGB32);
        red.fill(QColor(255, 0, 0));
        const QImage ringed = effects::ringed(red, 100).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(ringed.size(), QSize(100, 100));
        // The middle keeps the picture; the corners are cut away.
        QCOMPARE(ringed.pixelColor(50, 60), QColor(255, 0, 0));
        QCOMPARE(ringed.pixelColor(1, 1).alpha(), 0);
        // The middle of this pixel is 0.495 of the width from the centre, just inside the circle's
        // edge at 0.5, so it must have nearly faded out.
        QVERIFY(ringed.pixelColor(99, 50).alpha() < 30);
        // On the rim the ring colour wins by 0.9.
        const QColor rim = ringed.pixelColor(50, 94);
        // The rim mixes one tenth of the picture with nine tenths of the ring colour. Pure red
        // gives 0.1 + 0.9 * 0.48 = 0.532 in red; its blue is 0, so blue is the ring's share alone,
        // 0.9 * 0.96 = 0.864.
        QVERIFY2(qAbs(rim.redF() - (0.1 + 0.9 * 0.48)) < 0.02, qPrintable(rim.name()));
        QVERIFY(qAbs(rim.blueF() - 0.9 * 0.96) < 0.02);
        // A white sheen over the top middle, fading both ways.
        const float v = 10.5f / 100.0f;
        // Row 10 has its middle at 10.5 of 100, so v = 0.105 and the distance from the centre is
        // 0.395. Both steps are partly through there; with the usual cubic smooth step the sheen
        // comes to 0.18 * 0.463 * 0.537, about 0.045.
        const float d = 0.5f - v;
        const float sheen = 0.18f * (1.0f - effects::smooth_step(0.0f, 0.2f, v))
                            * (1.0f - effects::smooth_step(0.3f, 0.5f, d));
        // Guards the next line: with a sheen no larger than its tolerance of 0.01, a picture
        // without any sheen would pass. Green is measured because the red picture has none of its
        // own.
        QVERIFY(sheen > 0.03f);
        QVERIFY(qAbs(ringed.pixelColor(50, 10).greenF() - sheen) < 0.01);
        // The ring shows where the picture is transparent.
        QImage clear(10, 10, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        const QImage ring_only = effects::ringed(clear, 100).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(ring_only.pixelColor(50, 50).alpha(), 0);
        QVERIFY(ring_only.pixelColor(50, 94).alpha() > 240);
    }

    void ring_is_computed_once_per_picture_and_size()
    {
        effects::RingedPicture view;
        view.resize(58, 58);
        QImage blue(16, 16, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        view.set_picture(blue);
        QImage target(58, 58, QImage::Format_ARGB32_Premultiplied);
        view.render(&target);
        // The second drawing of the same picture at the same size must take the finished one, so
        // the count stays at 1.
        view.render(&target);
        QCOMPARE(view.renders(), 1);
        view.resize(70, 70);
        view.render(&target);
        QCOMPARE(view.renders(), 2);
        // A copy has the same pixels but is a new image, and it is computed again. Pictures are
        // thus not compared by their content.
        view.set_picture(blue.copy());
        view.render(&target);
        QCOMPARE(view.renders(), 3);
    }
};

// Makes a full QApplication before the tests run, which the widgets need. The generated file below
// has to be included because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_MAIN(TestShell)
#include "test_shell.moc"
