// The launcher window driven by a controller alone, as a player on a couch
// would, against the reference server: a controller SDL knows as a device of
// its own (a virtual joystick, no /dev/uinput), read by the runtime's poll
// like any plugged-in controller. A press turns gamepad mode on, the d-pad
// moves the focus towards each control the player looks at, A presses it, Y
// brings the friends panel and B takes it away: from sign-in to Play.
#include "driver.h"

#include "launcher/account.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/gamepad.h"
#include "support/virtual_pad.h"
#include "window/main.h"
#include "window/shell.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using runtime::PadButton;

namespace {

window::Shell& shell_of(shots::Launch& launch)
{
    return static_cast<LauncherWindow*>(launch.root())->shell();
}

QString focus_name()
{
    const QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QString();
}

QPoint centre_of(const QWidget* widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}

} // namespace

class TestControllerFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<shots::Server> _server;

    // Moves the focus with the d-pad until `target` has it, each press
    // towards the target from the focused control, as a player aims. Every
    // press must move the focus; the path taken is in the failure.
    static bool _focus_by_dpad(shots::Launch& launch, test_support::VirtualPad& pad, QWidget* target, QStringList* path)
    {
        for (int press = 0; press < 24; ++press) {
            QWidget* focus = QApplication::focusWidget();
            *path << (focus ? focus->objectName() : QStringLiteral("(none)"));
            if (focus == target)
                return true;
            const QPoint from = focus ? centre_of(focus) : QPoint(0, 0);
            const QPoint to = centre_of(target);
            const QPoint step = to - from;
            const PadButton button = qAbs(step.y()) > qAbs(step.x()) / 2
                                         ? (step.y() > 0 ? PadButton::DpadDown : PadButton::DpadUp)
                                         : (step.x() > 0 ? PadButton::DpadRight : PadButton::DpadLeft);
            pad.tap(button);
            launch.run(0.05);
            if (QApplication::focusWidget() == focus && focus) {
                *path << QStringLiteral("(stuck)");
                return false;
            }
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<shots::Server>();
        QCOMPARE(_server->start(), QString());
    }
    void cleanupTestCase() { _server.reset(); }

    void from_sign_in_to_play_by_controller()
    {
        shots::Launch::Options options;
        options.server = _server->url();
        shots::Launch launch(options);
        QApplication::setActiveWindow(launch.window());
        auto* sign_in = launch.find<QPushButton>(QStringLiteral("SignIn"));
        QVERIFY(sign_in);
        QVERIFY(launch.run_until([&] { return sign_in->isVisible(); }));
        auto* account = qobject_cast<account::Account*>(launch.find_object(QStringLiteral("Account")));
        QVERIFY(account);
        QString opened;
        account->open_url = [&opened](const QString& url) {
            opened = url;
            return QString();
        };

        test_support::VirtualPad pad(launch.app().gamepads(), launch.clock());
        QVERIFY2(pad.plugged(), "SDL attached no virtual controller");
        window::Shell& shell = shell_of(launch);
        QVERIFY(!shell.using_pad);

        // The first press turns gamepad mode on; the d-pad walks to Sign in.
        QStringList path;
        QVERIFY2(_focus_by_dpad(launch, pad, sign_in, &path), qPrintable(path.join(QStringLiteral(" > "))));
        QVERIFY(shell.using_pad);
        pad.tap(PadButton::A);
        QVERIFY2(!opened.isEmpty(), "A on Sign in opened no login page");
        QCOMPARE(_server->sign_in_as(opened, QStringLiteral("Ayla")), QString());
        launch.run(account::Account::POLL_SECONDS + 0.1);
        QVERIFY(launch.run_until([account] { return account->signed_in_now(); }));

        // Download, then Play: both by A on the bar's button.
        auto* action = launch.find<QPushButton>(QStringLiteral("Action"));
        QVERIFY(launch.run_until([&] { return action->text() == QLatin1String("Download"); }));
        path.clear();
        QVERIFY2(_focus_by_dpad(launch, pad, action, &path), qPrintable(path.join(QStringLiteral(" > "))));
        pad.tap(PadButton::A);
        QVERIFY(launch.run_until([&] { return action->text() == QLatin1String("Play"); }, 30000));

        QTemporaryDir folder;
        const QString report = folder.filePath(QStringLiteral("report.json"));
        qputenv("VELMORA_DEMO_REPORT", report.toUtf8());
        if (QApplication::focusWidget() != action) {
            path.clear();
            QVERIFY2(_focus_by_dpad(launch, pad, action, &path), qPrintable(path.join(QStringLiteral(" > "))));
        }
        pad.tap(PadButton::A);
        qunsetenv("VELMORA_DEMO_REPORT");
        QVERIFY(
            launch.run_until([&] { return QFile::exists(report) && action->text() == QLatin1String("Play"); }, 30000));
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("Player")).toString(),
                 QStringLiteral("Ayla"));
        QVERIFY(shell.using_pad);
    }

    void the_friends_panel_by_controller()
    {
        const QString session = _server->new_session(QStringLiteral("Ayla"));
        QVERIFY(!session.isEmpty());
        shots::Launch::Options options;
        options.server = _server->url();
        options.prepare = [session](const QString&) { account::save(session, QStringLiteral("Ayla")); };
        shots::Launch launch(options);
        QApplication::setActiveWindow(launch.window());
        window::Shell& shell = shell_of(launch);
        QVERIFY(launch.run_until([&] { return shell.friends_button && shell.friends_button->isVisible(); }));

        test_support::VirtualPad pad(launch.app().gamepads(), launch.clock());
        QVERIFY(pad.plugged());
        pad.tap(PadButton::Y);
        launch.run(0.5);
        QVERIFY(shell.using_pad);
        QVERIFY(shell.friends_panel && shell.friends_panel->isVisible());
        // The focus is inside the panel and the d-pad moves it there.
        QVERIFY(launch.run_until([&] {
            const QWidget* focus = QApplication::focusWidget();
            return focus && shell.friends_panel->isAncestorOf(focus);
        }));
        const QWidget* first = QApplication::focusWidget();
        const QString first_name = focus_name();
        pad.tap(PadButton::DpadDown);
        launch.run(0.05);
        QVERIFY(QApplication::focusWidget() && shell.friends_panel->isAncestorOf(QApplication::focusWidget()));
        QVERIFY2(QApplication::focusWidget() != first, qPrintable(first_name));

        // A friend's row by the d-pad, A opens the chat with that friend.
        QWidget* chat = launch.find(QStringLiteral("Chat"));
        QVERIFY(chat);
        for (int press = 0; press < 12 && !focus_name().startsWith(QLatin1String("Friend_")); ++press) {
            pad.tap(PadButton::DpadDown);
            launch.run(0.05);
        }
        QVERIFY2(focus_name().startsWith(QLatin1String("Friend_")), qPrintable(focus_name()));
        pad.tap(PadButton::A);
        launch.run(0.5);
        QVERIFY(chat->isVisible());

        // B leaves the chat, then the panel (never more than these two).
        pad.tap(PadButton::B);
        launch.run(0.5);
        if (shell.friends_panel->isVisible()) {
            QVERIFY(!chat->isVisible());
            pad.tap(PadButton::B);
            launch.run(0.5);
        }
        QVERIFY(!shell.friends_panel->isVisible());
    }
};

QTEST_MAIN(TestControllerFlow)
#include "test_controller_flow.moc"
