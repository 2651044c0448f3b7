// The settings page: which rows a signed-out and a signed-in player see,
// the privacy controls and a refused change, the installed versions, the
// install folder rules, and the region choice.
#include "window/main.h"
#include "window/settings_page.h"
#include "window/shell.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/downloader.h"
#include "launcher/installer.h"
#include "launcher/settings.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/scenes.h"
#include "support/http_fixture.h"
#include "support/test_support.h"
#include "support/window_rig.h"
#include "window/action_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <map>
#include <memory>

using test_support::HttpFixture;
using test_support::HttpReply;
using test_support::HttpRequest;

namespace {

} // namespace

// Drives a real launcher window against a local HTTP server, and checks the settings page through
// its named widgets, the stored settings and the shell's state. Before a test or data row runs,
// `init` builds the server with its canned replies, points the launcher's API at it and then
// creates the window rig. A test first prepares what the window reads while starting (settings,
// installed builds, the profile reply) and then calls `_start` or `_start_signed_in`, so that
// order matters. The choice and folder rules are plain functions, tested from tables without
// starting the window.
class TestSettingsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpFixture> _server;
    // Depends on the server above: it is created after it and torn down before it.
    std::unique_ptr<test_support::WindowRig> _rig;
    // The profile sent for /launcher/me. The handler reads this field when a request arrives, so a
    // test that wants another profile edits it before starting signed in.
    QJsonObject _me;
    // The answer to a privacy change. It is also read at request time, so a test can turn a
    // refusal into a success between two calls without registering the handler again.
    HttpReply _privacy_reply;

    LauncherWindow& _window() { return _rig->window(); }
    window::Shell& _shell() { return _rig->shell(); }
    template <class T = QWidget> T* _find(const QString& name) { return _rig->find<T>(name); }
    void _start() { _rig->start(); }
    // Signs in, waits for the profile, and shows the page.
    void _start_signed_in()
    {
        // Saved before the start, so the window comes up with a session in place and asks for the
        // profile by itself.
        account::save(QStringLiteral("session-of-ayla"), QStringLiteral("Ayla"));
        _start();
        // The page is shown after the profile has arrived; otherwise its rows could be built
        // without the id and privacy values that the tests compare.
        QVERIFY(test_support::wait_for_io([&] { return !_shell().account->profile().isEmpty(); }));
        _shell()._show_page(QStringLiteral("settings"));
    }
    // Installs a fake build of `channel` in the registry.
    void _installed(const QString& channel, const QString& version)
    {
        // The registry entry names a program file, so a small script is written at that path for
        // the entry to point to.
        const QString program = _rig->data().file(channel + QStringLiteral("-game"));
        _rig->data().write(channel + QStringLiteral("-game"), "#!/bin/sh\n");
        // Earlier entries are read back and kept, so calls add up: "early" followed by "stable"
        // leaves two sections in that order. The first call starts from nothing.
        QByteArray registry = _rig->data().exists(QStringLiteral("installed.cfg"))
                                  ? _rig->data().read(QStringLiteral("installed.cfg"))
                                  : QByteArray();
        // One section per build, for example [early] with version="0.10.0-131", kind="appimage"
        // and the program's path. Nothing replaces an older section, so a test calls this once per
        // channel, before the window starts.
        registry += "[" + channel.toUtf8() + "]\nversion=\"" + version.toUtf8() + "\"\nkind=\"appimage\"\nprogram=\""
                    + program.toUtf8() + "\"\n";
        _rig->data().write(QStringLiteral("installed.cfg"), registry);
    }

private Q_SLOTS:
    void init()
    {
        // The server comes first because its address is needed below, before the rig exists.
        _server = std::make_unique<HttpFixture>();
        // An empty channel list: the server offers no build, so no test here depends on an update
        // being available.
        _server->on("/launcher/info", [](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{QStringLiteral("channels"), QJsonObject{}}});
        });
        // The privacy object holds just "requests". The other privacy controls therefore show what
        // the page falls back to when the server sends no value for them.
        _me = QJsonObject{
            {QStringLiteral("ok"), true},
            {QStringLiteral("name"), QStringLiteral("Ayla")},
            {QStringLiteral("id"), QStringLiteral("7")},
            {QStringLiteral("privacy"), QJsonObject{{QStringLiteral("requests"), QStringLiteral("nobody")}}}};
        _server->on("/launcher/me", [this](const HttpRequest&) { return HttpReply::json(_me); });
        // Privacy changes are refused with a 500 unless a test sets another reply.
        _privacy_reply = HttpReply::json(QJsonObject{{QStringLiteral("error"), QStringLiteral("No.")}}, 500);
        _server->on("/launcher/privacy", [this](const HttpRequest&) { return _privacy_reply; });
        // A global of the API code, so it is set again for each run: the new server's origin
        // replaces the one of a fixture that is gone.
        api::base_override = _server->origin();
        _rig = std::make_unique<test_support::WindowRig>();
    }
    void cleanup()
    {
        // The reverse of the order in `init`: the window and its pending requests go while the
        // server they talk to still exists.
        _rig.reset();
        _server.reset();
    }

    void region_choice_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("selected");
        // Three entries of which two are usable. The bare string is skipped, and "us" has no name
        // and so is listed as "Default", which gives the ids eu, us.
        const QJsonObject two{
            {QStringLiteral("regions"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("eu")},
                                    {QStringLiteral("name"), QStringLiteral("Europe")}},
                        QStringLiteral("not a region"), QJsonObject{{QStringLiteral("id"), QStringLiteral("us")}}}}};
        // Without a region list the choice still has one entry, "Default" with the id "default",
        // so the combo box is not left empty and index 0 is valid.
        QTest::newRow("no document") << QJsonObject{} << "" << QStringList{QStringLiteral("Default")}
                                     << QStringList{QStringLiteral("default")} << 0;
        // A stored "eu" cannot be selected when the list is empty; the single fallback entry is.
        QTest::newRow("empty list") << QJsonObject{{QStringLiteral("regions"), QJsonArray{}}} << "eu"
                                    << QStringList{QStringLiteral("Default")} << QStringList{QStringLiteral("default")}
                                    << 0;
        QTest::newRow("first by default")
            << two << "" << QStringList{QStringLiteral("Europe"), QStringLiteral("Default")}
            << QStringList{QStringLiteral("eu"), QStringLiteral("us")} << 0;
        QTest::newRow("the stored region")
            << two << "us" << QStringList{QStringLiteral("Europe"), QStringLiteral("Default")}
            << QStringList{QStringLiteral("eu"), QStringLiteral("us")} << 1;
        // "asia" is stored but no longer offered, so the selection falls back to the first region,
        // index 0, and not to an index outside the list.
        QTest::newRow("a region gone") << two << "asia"
                                       << QStringList{QStringLiteral("Europe"), QStringLiteral("Default")}
                                       << QStringList{QStringLiteral("eu"), QStringLiteral("us")} << 0;
    }
    void region_choice()
    {
        QFETCH(QJsonObject, info);
        QFETCH(QString, stored);
        QFETCH(QStringList, names);
        QFETCH(QStringList, ids);
        QFETCH(int, selected);
        const window::RegionChoice choice = window::region_choice(info, stored);
        QCOMPARE(choice.names, names);
        QCOMPARE(choice.ids, ids);
        QCOMPARE(choice.selected, selected);
    }

    void speed_limit_choice_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<int>("selected");
        QTest::newRow("none") << qint64(0) << 0;
        // Limits are bytes per second and the options are whole megabytes: 5 * 1048576 is an exact
        // match at index 3.
        QTest::newRow("an option") << qint64(5) * (1 << 20) << 3;
        // 3 MB/s has no entry of its own. The next one up is 5 MB/s at index 3, so index 2 is
        // selected, which does not show a higher limit than the stored one.
        QTest::newRow("between options: the one below") << qint64(3) * (1 << 20) << 2;
        // 1024 MB/s is beyond the last entry and is shown as that entry, index 6.
        QTest::newRow("above every option: the highest") << (qint64(1) << 30) << 6;
        // Rounding down must stop at index 1 here: index 0 means no limit, so a very small limit
        // would otherwise be shown as none at all.
        QTest::newRow("below every option: the lowest") << qint64(1000) << 1;
        QTest::newRow("negative: none") << qint64(-5) << 0;
    }
    void speed_limit_choice()
    {
        QFETCH(qint64, stored);
        QFETCH(int, selected);
        const window::SpeedLimitChoice choice = window::speed_limit_choice(stored);
        QCOMPARE(choice.selected, selected);
        // The two lists run in parallel: the index picked in the combo box is also the index of
        // the limit, so they must have equal lengths, with "No limit" and 0 both in first place.
        QCOMPARE(choice.names.size(), choice.limits.size());
        QCOMPARE(choice.names.first(), QStringLiteral("No limit"));
        QCOMPARE(choice.limits.first(), qint64(0));
    }

    // The stored limit holds from the start, and a new pick holds at once,
    // for the game's downloads and the launcher's own.
    void the_speed_limit_holds_from_the_start_and_at_once()
    {
        // Stored before the window starts, since the first checks are that both downloaders
        // already carry the value without anyone touching the page.
        settings::set_value(QStringLiteral("download_speed_limit"), qint64(2) << 20);
        _start_signed_in();
        QCOMPARE(_shell().downloader->speed_limit(), qint64(2) << 20);
        QCOMPARE(_shell().updater->speed_limit(), qint64(2) << 20);
        auto* list = _find<QComboBox>(QStringLiteral("SpeedLimit"));
        QVERIFY(list);
        QCOMPARE(list->currentText(), QStringLiteral("2 MB/s"));
        list->setCurrentIndex(4);
        // Qt emits `activated` for a user's pick and not for `setCurrentIndex`, so the signal is
        // sent by hand. Index 4 is 10 MB/s, or 10485760 bytes per second.
        Q_EMIT list->activated(4);
        QCOMPARE(settings::get_value(QStringLiteral("download_speed_limit")).toLongLong(), qint64(10) << 20);
        QCOMPARE(_shell().downloader->speed_limit(), qint64(10) << 20);
        QCOMPARE(_shell().updater->speed_limit(), qint64(10) << 20);
        list->setCurrentIndex(0);
        Q_EMIT list->activated(0);
        // Index 0 takes the limit off a downloader that had one, which is a different path from
        // never having set it.
        QCOMPARE(_shell().downloader->speed_limit(), qint64(0));
    }

    void install_target_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("target");
        // An empty choice stands for the default folder and must stay empty; adding the subfolder
        // to it would turn it into a custom location.
        QTest::newRow("default") << ""
                                 << "";
        // The games get a folder of their own inside the chosen one, so they do not mix with what
        // is already in /media/games.
        QTest::newRow("any folder") << "/media/games"
                                    << "/media/games/Velmora Games";
        // Choosing the games folder itself must not nest a second one, as in "/media/Velmora
        // Games/Velmora Games".
        QTest::newRow("already there") << "/media/Velmora Games"
                                       << "/media/Velmora Games";
        // The trailing slash must not hide that the last part is already the games folder. The
        // path comes back unchanged, slash included.
        QTest::newRow("with a slash") << "/media/Velmora Games/"
                                      << "/media/Velmora Games/";
    }
    void install_target()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, target);
        QCOMPARE(window::install_target(chosen), target);
    }

    void signed_out_rows()
    {
        _start();
        _shell()._show_page(QStringLiteral("settings"));
        QVERIFY(!_find(QStringLiteral("SignedInAs")));
        QVERIFY(_find(QStringLiteral("SettingsSignIn")));
        QVERIFY(_find(QStringLiteral("OpenDiscord")));
        QVERIFY(!_find(QStringLiteral("SignOut")));
        // Signed out, the privacy controls are still on the page but disabled, so the check is on
        // their state and not on their absence.
        QVERIFY(!_find<QComboBox>(QStringLiteral("PrivacyRequests"))->isEnabled());
        QVERIFY(!_find<QCheckBox>(QStringLiteral("PrivacyInvisible"))->isEnabled());
        QVERIFY(_find(QStringLiteral("CheckUpdates")));
        // The button for going back to the default folder is shown while a custom folder is set;
        // here nothing is stored.
        QVERIFY(!_find(QStringLiteral("DefaultFolder")));
        QCOMPARE(_find<QLabel>(QStringLiteral("InstallFolder"))->text(),
                 QDir(installer::default_root()).absolutePath());
    }

    void signed_in_rows_data()
    {
        QTest::addColumn<bool>("with_id");
        QTest::addColumn<bool>("with_privacy");
        QTest::newRow("whole profile") << true << true;
        QTest::newRow("no id") << false << true;
        QTest::newRow("no privacy") << true << false;
    }
    void signed_in_rows()
    {
        QFETCH(bool, with_id);
        QFETCH(bool, with_privacy);
        // The fields are taken out before the start because the profile is fetched while the
        // window comes up.
        if (!with_id)
            _me.remove(QStringLiteral("id"));
        if (!with_privacy)
            _me.remove(QStringLiteral("privacy"));
        _start_signed_in();
        // Without an id the whole "(ID 7)" part is dropped, brackets included.
        QCOMPARE(_find<QLabel>(QStringLiteral("SignedInAs"))->text(),
                 with_id ? QStringLiteral("Signed in as Ayla (ID 7)") : QStringLiteral("Signed in as Ayla"));
        QVERIFY(_find(QStringLiteral("SignOut")));
        QVERIFY(!_find(QStringLiteral("SettingsSignIn")));
        auto* requests = _find<QComboBox>(QStringLiteral("PrivacyRequests"));
        QCOMPARE(requests->isEnabled(), with_privacy);
        // "nobody" is index 1 of the list. With no privacy in the profile the list rests at index
        // 0, and is disabled so that this is not taken for the player's own choice.
        QCOMPARE(requests->currentIndex(), with_privacy ? 1 : 0);
        // No row of this test sends a value for activity, so a missing value counts as switched
        // on.
        QVERIFY(_find<QCheckBox>(QStringLiteral("PrivacyActivity"))->isChecked());
    }

    // The account rows say who is signed in, in the frame of the press,
    // also while the pressed button holds the keyboard focus; the focus
    // moves to the new row's sign-in button.
    void a_pressed_account_button_shows_the_new_state_at_once_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("sign_in_text");
        QTest::newRow("Sign out") << "SignOut"
                                  << "Sign in with Discord";
        QTest::newRow("Switch account") << "SwitchAccount"
                                        << "Cancel sign-in";
    }
    void a_pressed_account_button_shows_the_new_state_at_once()
    {
        QFETCH(QString, button);
        QFETCH(QString, sign_in_text);
        _start_signed_in();
        QStringList opened;
        // Collects the addresses, so no browser opens during the test and the count can be checked
        // at the end.
        _shell().open_url = [&opened](const QString& url) {
            opened << url;
            return QString();
        };
        auto* pressed = _find<QPushButton>(button);
        QVERIFY(pressed);
        // Keyboard focus on the pressed button is the hard case: the rebuild removes the very
        // widget that holds it, and the focus must land on a sensible successor.
        pressed->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), pressed);
        // The frame count is taken before the click and compared after it. No tick runs in
        // between, so whatever is checked below was done inside the click itself.
        const qint64 frame = _rig->clock().frame_count();
        pressed->click();
        QCOMPARE(_rig->clock().frame_count(), frame);
        // The old rows must no longer be found by name right after the press, or two sets of
        // account rows would exist side by side.
        QVERIFY(!_find(QStringLiteral("SignedInAs")));
        QVERIFY(!_find(QStringLiteral("SignOut")));
        auto* sign_in = _find<QPushButton>(QStringLiteral("SettingsSignIn"));
        QVERIFY(sign_in);
        QVERIFY(!sign_in->isHidden());
        QCOMPARE(sign_in->text(), sign_in_text);
        QCOMPARE(QApplication::focusWidget(), sign_in);
        QVERIFY(!_find<QComboBox>(QStringLiteral("PrivacyRequests"))->isEnabled());
        // Switching accounts goes straight on to a new sign-in and opens one address. Signing out
        // opens none and leaves the next step to the player.
        QCOMPARE(opened.size(), button == QLatin1String("SwitchAccount") ? 1 : 0);
    }

    // The profile's invite is opened only as an https:// address; any other
    // link from the server counts as none, and the built-in one is opened.
    void discord_invite_from_the_profile_data()
    {
        // A `QJsonValue` column can also carry a number or an undefined value, which a string
        // column could not.
        QTest::addColumn<QJsonValue>("invite");
        QTest::addColumn<bool>("taken");
        QTest::newRow("https") << QJsonValue(QStringLiteral("https://discord.gg/velmora-friends")) << true;
        QTest::newRow("http") << QJsonValue(QStringLiteral("http://discord.gg/velmora-friends")) << false;
        QTest::newRow("a local file") << QJsonValue(QStringLiteral("file:///etc/passwd")) << false;
        QTest::newRow("another scheme") << QJsonValue(QStringLiteral("steam://run/1")) << false;
        // The scheme is right but there is no host between the slashes, so checking the prefix
        // alone would let it through.
        QTest::newRow("no host") << QJsonValue(QStringLiteral("https:///x")) << false;
        QTest::newRow("empty") << QJsonValue(QString()) << false;
        QTest::newRow("not a text") << QJsonValue(5) << false;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
    }
    void discord_invite_from_the_profile()
    {
        QFETCH(QJsonValue, invite);
        QFETCH(bool, taken);
        // The undefined row leaves the key out of the reply, so that a missing invite is tested
        // apart from an empty one.
        if (!invite.isUndefined())
            _me.insert(QStringLiteral("invite"), invite);
        _start_signed_in();
        QStringList opened;
        _shell().open_url = [&opened](const QString& url) {
            opened << url;
            return QString();
        };
        _find<QPushButton>(QStringLiteral("OpenDiscord"))->click();
        QCOMPARE(opened, QStringList{taken ? invite.toString() : window::SettingsPage::builtin_invite()});
        // The fallback has to meet the same https rule as the address it replaces.
        QVERIFY(window::SettingsPage::builtin_invite().startsWith(QLatin1String("https://")));
    }

    // An account that ended without the player's own sign-out (an expired
    // download request clears the session) takes its profile along: the
    // next player's line never carries the previous player's id or privacy.
    void the_next_player_never_sees_the_previous_profile()
    {
        _start_signed_in();
        QCOMPARE(_find<QLabel>(QStringLiteral("SignedInAs"))->text(), QStringLiteral("Signed in as Ayla (ID 7)"));
        // These two calls play out a session that ends from the launcher's side: the stored
        // account goes first, then the shell is told with a reason. The sign-out button is not
        // involved.
        account::clear();
        _shell()._on_signed_out(QStringLiteral("link"), QStringLiteral("Your Discord login expired. Sign in again."));
        QVERIFY(_shell().account->profile().isEmpty());
        account::save(QStringLiteral("session-of-bea"), QStringLiteral("Bea"));
        // Rebuilds the page with Bea's name saved but no profile fetched for her. That is the
        // moment when leftovers of Ayla's profile would show up.
        Q_EMIT _shell().settings_rebuild_needed();
        // No "(ID 7)": the id came with the old profile, and Bea's own has not been loaded.
        QCOMPARE(_find<QLabel>(QStringLiteral("SignedInAs"))->text(), QStringLiteral("Signed in as Bea"));
        QVERIFY(!_find<QComboBox>(QStringLiteral("PrivacyRequests"))->isEnabled());
    }

    void a_refused_privacy_change_keeps_the_profile()
    {
        _start_signed_in();
        const QJsonObject before = _shell().account->profile();
        // Called directly with the change a checkbox would send. The server still has the 500
        // reply from `init`.
        _window().settings_page()._privacy(QJsonObject{{QStringLiteral("invisible"), true}});
        QVERIFY(test_support::wait_for_io([&] { return !_shell().status_override.isEmpty(); }));
        QCOMPARE(_shell().status_override, QStringLiteral("Could not save privacy settings. Check your connection."));
        // The change must not be put into the profile ahead of the server's answer, or a refusal
        // would leave the page showing a setting that was not saved.
        QCOMPARE(_shell().account->profile(), before);

        const QJsonObject confirmed{{QStringLiteral("invisible"), true}};
        _privacy_reply = HttpReply::json(
            QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("privacy"), confirmed}});
        _window().settings_page()._privacy(confirmed);
        // The whole privacy object is compared. "requests" from the first profile is gone, so the
        // server's answer replaces the old object and is not merged into it.
        QVERIFY(test_support::wait_for_io(
            [&] { return _shell().account->profile().value(QStringLiteral("privacy")).toObject() == confirmed; }));
    }

    void uninstall_rows_in_channel_order()
    {
        // Early Access is registered first on purpose: the registry order is then the opposite of
        // the expected one, and rows listed as they are read would fail.
        _installed(QStringLiteral("early"), QStringLiteral("0.10.0-131"));
        _installed(QStringLiteral("stable"), QStringLiteral("0.9.4-112"));
        _start_signed_in();
        auto* stable = _find<QPushButton>(QStringLiteral("Uninstall_stable"));
        auto* early = _find<QPushButton>(QStringLiteral("Uninstall_early"));
        QVERIFY(stable && early);
        // Each button sits in a row widget of its own, so the positions compared are those of the
        // parents in the page's layout.
        const QLayout* rows = _find(QStringLiteral("settings_box"))->layout();
        QVERIFY(rows->indexOf(stable->parentWidget()) < rows->indexOf(early->parentWidget()));
        // Versions are written as everywhere else in the window.
        QCOMPARE(stable->parentWidget()->findChild<QLabel*>()->text(), QStringLiteral("Stable v0.9.4(112) installed"));
        early->click();
        QVERIFY(_shell().notice);
        QCOMPARE(_shell().notice->findChild<QLabel*>(QStringLiteral("Title"))->text(),
                 QStringLiteral("Uninstall Early Access?"));
        QCOMPARE(
            _shell().notice->findChild<QLabel*>(QStringLiteral("Text"))->text(),
            QStringLiteral("This removes Early Access v0.10.0(131) from this device. You can download it again any "
                           "time."));
        // Enter right away keeps the game: the focus is on Close.
        _rig->clock().tick(1.0 / 60.0);
        // The frame before this lets the popup take the focus. Return then presses Close, so a
        // hasty key press cannot uninstall the build.
        QCOMPARE(QApplication::focusWidget(), _shell().notice->findChild<QWidget*>(QStringLiteral("ClosePopup")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        _rig->clock().tick(1.0 / 60.0);
        QVERIFY(!installer::version_of(QStringLiteral("early")).isEmpty());
    }

    // Back from a game (the window refreshes everything while another
    // window has the focus), the page is rebuilt where the player had
    // scrolled it, and the focus comes back to the same control.
    void a_rebuild_keeps_the_scroll_position()
    {
        _installed(QStringLiteral("stable"), QStringLiteral("0.9.4-112"));
        _start_signed_in();
        QScrollArea* scroll = nullptr;
        // The scroll area has no name to look up, so the loop climbs from the page's box until a
        // parent turns out to be one.
        for (QWidget* up = _find(QStringLiteral("settings_box"))->parentWidget(); up && !scroll;
             up = up->parentWidget())
            scroll = qobject_cast<QScrollArea*>(up);
        QVERIFY(scroll);
        QWidget* window = _rig->main_window().window();
        window->resize(1000, 560); // the page is taller than its view
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Resizing and activating leave layout and focus work in the event queue and for the next
        // frame. Both are run here, or the scroll range read below could still be the old one.
        QCoreApplication::sendPostedEvents();
        _rig->clock().tick(1.0 / 60.0);
        QCoreApplication::sendPostedEvents();
        QScrollBar* bar = scroll->verticalScrollBar();
        // Makes sure there is something to scroll: in a page that fits its view the position would
        // be 0 before and after, and the test would prove nothing.
        QVERIFY2(bar->maximum() > 40, qPrintable(QString::number(bar->maximum())));
        // A guarded pointer, which turns null when the widget is destroyed. That is how the test
        // later knows that the page was really rebuilt.
        QPointer<QWidget> deep = _find(QStringLiteral("Uninstall_stable"));
        QVERIFY(deep);
        deep->setFocus(Qt::TabFocusReason); // the view follows it down
        QCoreApplication::sendPostedEvents();
        const int scrolled = bar->value();
        QVERIFY(scrolled > 0);

        // The game's window takes the focus; the launcher rebuilds meanwhile.
        QWidget game;
        game.resize(200, 200);
        game.show();
        game.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&game));
        _shell()._refresh_all();
        // Widgets given to `deleteLater` are not destroyed by an ordinary `sendPostedEvents` call
        // at this point; asking for this event type by name gets rid of the old rows now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!deep); // built anew
        QCoreApplication::sendPostedEvents();
        _rig->clock().tick(1.0 / 60.0);

        // The game ends: the launcher is active again.
        game.hide();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCoreApplication::sendPostedEvents();
        _rig->clock().tick(1.0 / 60.0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(bar->value(), scrolled);
        QVERIFY(QApplication::focusWidget());
        // Compared by name, because the button that had the focus no longer exists and its
        // replacement is a different object.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Uninstall_stable"));
    }

    void install_folder_rules()
    {
        _start_signed_in();
        window::SettingsPage& page = _window().settings_page();

        // No folder can be created below /proc, so the choice fails whatever rights the test runs
        // with. The setting must stay empty and not keep the unusable path.
        page.set_install_folder(QStringLiteral("/proc/no-such-place"));
        QVERIFY(_shell().notice);
        QCOMPARE(_shell().notice->findChild<QLabel*>(QStringLiteral("Title"))->text(),
                 QStringLiteral("Can't use that folder"));
        QVERIFY(settings::get_value(QStringLiteral("install_root")).toString().isEmpty());
        _shell()._close_popup();

        const QString chosen = _rig->data().file(QStringLiteral("media"));
        page.set_install_folder(chosen);
        // The stored root is the games folder inside the chosen one, following `install_target`,
        // and the page shows that same full path.
        const QString target = QDir(chosen).filePath(QStringLiteral("Velmora Games"));
        QCOMPARE(settings::get_value(QStringLiteral("install_root")).toString(), target);
        QCOMPARE(_find<QLabel>(QStringLiteral("InstallFolder"))->text(), target);
        QVERIFY(_find(QStringLiteral("DefaultFolder")));

        // Going back to the default clears the setting and does not store the default path. The
        // label then shows the default root, and the button removes itself.
        _find<QPushButton>(QStringLiteral("DefaultFolder"))->click();
        QVERIFY(settings::get_value(QStringLiteral("install_root")).toString().isEmpty());
        QCOMPARE(_find<QLabel>(QStringLiteral("InstallFolder"))->text(),
                 QDir(installer::default_root()).absolutePath());
        QVERIFY(!_find(QStringLiteral("DefaultFolder")));
    }

    // With mouse and keyboard the desktop's own folder dialog opens as a
    // window of its own; with a controller the launcher's chooser opens
    // inside the window, titled, its controls whole.
    void the_folder_chooser_follows_the_input_data()
    {
        QTest::addColumn<bool>("pad");
        QTest::newRow("mouse and keyboard: the desktop's dialog") << false;
        QTest::newRow("gamepad mode: inside the window") << true;
    }
    void the_folder_chooser_follows_the_input()
    {
        QFETCH(bool, pad);
        _start_signed_in();
        // Set by hand in place of real controller input; the chooser depends on this flag at the
        // moment of the click.
        _shell().using_pad = pad;
        _find<QPushButton>(QStringLiteral("ChangeFolder"))->click();
        auto* chooser = _find<QFileDialog>(QStringLiteral("FolderChooser"));
        QVERIFY(chooser);
        QCOMPARE(chooser->isWindow(), !pad);
        QCOMPARE(chooser->testOption(QFileDialog::DontUseNativeDialog), pad);
        QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
        if (!pad) {
            // The desktop's dialog carries the text as its window title. Inside the launcher there
            // is no title bar, so a label takes over that job and is checked below.
            QCOMPARE(chooser->windowTitle(), QStringLiteral("Choose where to install Quintar Velmora"));
            return;
        }
        QCOMPARE(_find<QLabel>(QStringLiteral("FolderChooserTitle"))->text(),
                 QStringLiteral("Choose where to install Quintar Velmora"));
        // Lets the pending layout run, so the sizes measured below are final ones.
        QCoreApplication::sendPostedEvents();
        for (auto* tool : chooser->findChildren<QToolButton*>()) {
            if (!tool->isVisibleTo(chooser))
                continue;
            // At least 8 pixels more than the icon in both directions: a 16 pixel icon needs a
            // button of 24 by 24, or its edges are cut off by the padding.
            QVERIFY2(tool->width() >= tool->iconSize().width() + 8 && tool->height() >= tool->iconSize().height() + 8,
                     qPrintable(tool->objectName()));
        }
        for (auto* box : chooser->findChildren<QDialogButtonBox*>()) {
            for (QAbstractButton* button : box->buttons()) {
                // The ampersand marks the shortcut letter and is not drawn, so it is removed
                // before the text is measured.
                const QString shown = button->text().remove(QLatin1Char('&'));
                QVERIFY2(button->width() > button->fontMetrics().horizontalAdvance(shown) + 20, qPrintable(shown));
            }
        }
    }

    // An install always finishes in the folder it began in.
    void the_folder_change_waits_for_a_running_download()
    {
        // A reply that does not finish keeps the downloader busy for as long as the test needs,
        // without relying on timing.
        _server->on("/files/game.AppImage", [](const HttpRequest&) { return HttpReply::stalled(); });
        _start_signed_in();
        _shell().downloader->start(_server->origin() + QStringLiteral("/files/game.AppImage"),
                                   _rig->data().file(QStringLiteral("game.AppImage")), 1000, {});
        QVERIFY(_shell().downloader->busy());

        _find<QPushButton>(QStringLiteral("ChangeFolder"))->click();
        // The refusal is told in the status line and no chooser opens, so the player cannot pick a
        // folder that would then be ignored.
        QCOMPARE(_find<QLabel>(QStringLiteral("Status"))->text(),
                 QStringLiteral("Wait for the current download to finish first."));
        QVERIFY(!_find(QStringLiteral("FolderChooser")));

        // Cancelling frees the downloader, and the same button works again without the page being
        // reopened.
        _shell().downloader->cancel();
        _find<QPushButton>(QStringLiteral("ChangeFolder"))->click();
        QVERIFY(_find(QStringLiteral("FolderChooser")));
    }

    // A download that filled the disk: once its toast is gone the bar's line
    // names the cause and counts what is on disk, and moving to the default
    // folder leaves no partial file behind in the old one.
    void a_full_disk_is_told_and_its_partial_file_goes_with_the_folder()
    {
        // 78 KB against a disk of 40 KB, so the download has to stop partway.
        const QByteArray content(78 * 1024, 'v');
        _server->on("/files/game.AppImage",
                    [content](const HttpRequest& r) { return test_support::serve_bytes(r, content); });
        _start_signed_in();
        // A custom folder is needed so that the default-folder button exists and there is an old
        // folder to move away from.
        _window().settings_page().set_install_folder(_rig->data().file(QStringLiteral("media")));
        // Kept now, because the function gives a different path once the install folder has
        // changed.
        const QString old_downloads = installer::downloads_dir();
        downloader::Downloader& downloader = *_shell().downloader;
        // A disk of 40 KB: the partial file takes it all.
        const qint64 disk = 40 * 1024;
        // Reports 1 GB free until the partial file reaches 40 KB, and nothing from then on. The
        // download can therefore start, and the shortage appears just when the disk is full.
        downloader.free_space = [&](const QString&) {
            return QFileInfo(downloader.partial_path()).size() >= disk ? qint64(0) : qint64(1) << 30;
        };
        // The download is started on the downloader directly and not through the bar, so the bar
        // is told by hand which build it belongs to.
        _window().action_bar().pending = QVariantMap{{QStringLiteral("channel"), QStringLiteral("stable")},
                                                     {QStringLiteral("version"), QStringLiteral("1.0")},
                                                     {QStringLiteral("kind"), QStringLiteral("appimage")}};
        {
            // Makes writes beyond 40 KB really fail. The inner block keeps the limit to the
            // download, so files written later in the test are not affected.
            const test_support::FileSizeLimit limit(disk);
            downloader.start(_server->origin() + QStringLiteral("/files/game.AppImage"),
                             QDir(old_downloads).filePath(QStringLiteral("stable-1.0.AppImage")), content.size(), {});
            QVERIFY(test_support::run_frames_until(
                _rig->clock(), [&] { return downloader.phase() == downloader::Phase::Failed; }, 6000));
        }
        // The failure toast covers the status line at first; half a second past its time, the
        // lasting text is what gets read.
        _rig->clock().advance(window::TOAST_SECONDS + 0.5);
        const QString status = _find<QLabel>(QStringLiteral("Status"))->text();
        const QString cause = QStringLiteral("Not enough space in %1: 38 KB more are needed.")
                                  .arg(QDir::toNativeSeparators(old_downloads));
        // 40 of 78 KB is 51.28 percent, shown as 51%, and 78 - 40 leaves the 38 KB named in the
        // cause. The start of the line is left open, so just its ending is compared.
        QVERIFY2(status.endsWith(QStringLiteral(" · 51% · 40 KB / 78 KB\n") + cause), qPrintable(status));
        QCOMPARE(_find<QPushButton>(QStringLiteral("Action"))->text(), QStringLiteral("Resume"));
        // The part already received stays on disk, which is what makes "Resume" a true label.
        QCOMPARE(QFileInfo(downloader.partial_path()).size(), disk);

        _find<QPushButton>(QStringLiteral("DefaultFolder"))->click();
        // Hidden files are listed too, so a leftover whose name starts with a dot would also be
        // noticed.
        QCOMPARE(QDir(old_downloads).entryList(QDir::Files | QDir::Hidden), QStringList());
        // With its partial file gone the downloader must not stay in the failed state, where it
        // would go on offering to resume.
        QCOMPARE(downloader.phase(), downloader::Phase::Idle);
        QVERIFY(installer::downloads_dir() != old_downloads);
    }
};

// Creates the `QApplication` that widgets need and runs the private slots as tests, with `init`
// and `cleanup` around each data row, so rows do not share a window or a server.
QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
