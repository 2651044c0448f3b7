/*
 * Checks how the launcher turns keys, mouse, touch and controller input into actions, first
 * through plain decision functions and then through a real launcher window. The decision functions
 * are run against tables of inputs and expected answers. The window tests build a fixture on a
 * manually stepped clock, send input as a player would, and then read the page, focus, popups,
 * sounds and requested slides. A recorder on the main window notes the presses that got that far,
 * so a test can tell input the launcher took from input it let through. State is set up before the
 * input is sent, and recorded lists that set-up may have filled are cleared first.
 */
#include "window/input.h"
#include "window/main.h"
#include "window/shell.h"
#include "window/sounds.h"

#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/pad_events.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "support/test_support.h"
#include "support/virtual_pad.h"

using runtime::PadAxis;
using runtime::PadButton;
using runtime::WindowMode;
using window::InputSample;
using window::ModeChange;

// Test tables store their columns through Qt's meta-type system, so both types are declared to it
// here. The macro has to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(window::InputSample::Kind)
Q_DECLARE_METATYPE(window::ModeChange)

namespace {

// Counts the controller buttons and keys that reach the main window itself:
// what the launcher left alone.
class LeftAlone : public QObject {
public:
    // Holds presses without their releases, so one tap of an unhandled button adds a single entry.
    QList<PadButton> pad_presses;
    QList<int> keys;

protected:
    // A key event climbs from the focused widget to its parents while nobody accepts it, so seeing
    // a key here means that no widget below the window took it.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == runtime::PadButtonEvent::event_type()) {
            auto* pad = static_cast<runtime::PadButtonEvent*>(event);
            if (pad->pressed())
                pad_presses.append(pad->button());
        } else if (event->type() == QEvent::KeyPress) {
            keys.append(static_cast<QKeyEvent*>(event)->key());
        }
        // Returning false lets the event go on as if no filter were there; true would swallow it
        // and change the behaviour under test.
        return false;
    }
};

// The real launcher window, signed out, against a server that answers
// nothing, with a controller plugged in.
struct Launcher {
    // Member order matters: the app is given the clock and the main window is given the app, so
    // each must be declared after what it uses. Destruction runs backwards, which removes the pad
    // before the app whose gamepads it was plugged into.
    test_support::TempUserData data;
    // Time moves when a test steps this clock, so held buttons and frame-driven work do not depend
    // on how fast the machine is.
    runtime::FrameClock clock{runtime::FrameClock::Mode::Manual};
    runtime::App app{
        {QStringLiteral("velmora-launcher"), QStringLiteral("--"), QStringLiteral("--server=http://127.0.0.1:1")},
        &clock};
    runtime::MainWindow main_window{app};
    LauncherWindow* launcher = nullptr;
    std::unique_ptr<test_support::VirtualPad> pad;
    LeftAlone left_alone;
    QStringList sounds;
    QList<int> slides_shown;
    int slide = 0;

    // `pad_first`: the controller is plugged in before the window is made.
    explicit Launcher(bool pad_first = false)
    {
        // A controller present now can count towards the mode the window starts in. One plugged in
        // further down arrives after that choice was made.
        if (pad_first)
            pad = std::make_unique<test_support::VirtualPad>(app.gamepads(), clock);
        launcher = new LauncherWindow(app);
        main_window.show_root(launcher);
        QApplication::setActiveWindow(main_window.window());
        // This frame runs before the sound recorder is connected, so sounds from start-up do not
        // land in the list.
        clock.tick(1.0 / 60);
        QObject::connect(shell().sounds, &window::MenuSounds::played, shell().sounds,
                         [this](const QString& key) { sounds << key; });
        launcher->input().slide_index = [this] { return slide; };
        launcher->input().show_slide = [this](int index) { slides_shown << index; };
        if (!pad)
            pad = std::make_unique<test_support::VirtualPad>(app.gamepads(), clock);
        // Qt runs the newest event filter on an object first, so this one sees an event ahead of
        // filters put on the window earlier. Input counts as taken when it is stopped before
        // delivery to the window, for example by a child widget or an application-wide filter.
        main_window.window()->installEventFilter(&left_alone);
    }
    // The body of a destructor runs before the members go, so the window and the filter both still
    // exist here.
    ~Launcher() { main_window.window()->removeEventFilter(&left_alone); }

    window::Shell& shell() { return launcher->shell(); }
    QWidget* window() { return main_window.window(); }
    // Falls back to the main window when no widget has the focus, so a key still has a receiver.
    QWidget* focus_target() { return QApplication::focusWidget() ? QApplication::focusWidget() : window(); }

    // A key press where the player's keys go.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
    {
        // Delivery is synchronous, and the press may move the focus. The target is therefore
        // looked up again for the release, which can go to a different widget than the press did.
        // One frame then passes before the caller checks anything.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), repeat);
        QCoreApplication::sendEvent(focus_target(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), repeat);
        QCoreApplication::sendEvent(focus_target(), &release);
        clock.tick(1.0 / 60);
    }
    // Sends the same request by controller or keyboard, so one table can hold both to the same
    // results.
    void cancel(bool via_pad)
    {
        if (via_pad)
            pad->tap(PadButton::B);
        else
            key(Qt::Key_Escape);
    }
    void nothing_focused()
    {
        // "Nothing focused" means here that the main window itself has the focus, not that the
        // focus widget is null. The check makes sure the window really accepted it.
        window()->setFocus();
        QCOMPARE(QApplication::focusWidget(), window());
    }
    void mouse_to(QPoint at) { QTest::mouseMove(window(), at); }
};

// The device is made on the first call and then shared by all later touches, so the press, drag
// and release of one gesture come from the same screen.
QPointingDevice* touch_screen()
{
    static QPointingDevice* const device = QTest::createTouchDevice();
    return device;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in `_data` fills the table for
// the slot without that ending, so the two names must be changed together.
class TestInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test row, so an identity set for one row cannot leak into the next.
    void cleanup() { runtime::set_identity(runtime::Identity::of_build()); }

    void mode_change_data()
    {
        QTest::addColumn<InputSample::Kind>("kind");
        // The stick position from -1 to 1 or the distance the pointer moved in pixels. Kinds that
        // are judged without an amount pass 0.
        QTest::addColumn<double>("amount");
        QTest::addColumn<ModeChange>("change");
        QTest::newRow("a button") << InputSample::PadButton << 0.0 << ModeChange::PadOn;
        QTest::newRow("stick at 0.4") << InputSample::PadAxis << 0.4 << ModeChange::Keep;
        // Exactly 0.5 still counts as rest, while 0.6 switches the mode on. The row with -0.6
        // shows that the size of the tilt decides, not its direction.
        QTest::newRow("stick at 0.5") << InputSample::PadAxis << 0.5 << ModeChange::Keep;
        QTest::newRow("stick at 0.6") << InputSample::PadAxis << 0.6 << ModeChange::PadOn;
        QTest::newRow("stick at -0.6") << InputSample::PadAxis << -0.6 << ModeChange::PadOn;
        QTest::newRow("a key") << InputSample::Key << 0.0 << ModeChange::PadOff;
        QTest::newRow("a click") << InputSample::MouseButton << 0.0 << ModeChange::PadOff;
        QTest::newRow("a touch") << InputSample::Touch << 0.0 << ModeChange::PadOff;
        QTest::newRow("mouse 2 px") << InputSample::MouseMotion << 2.0 << ModeChange::Keep;
        // The mouse has a dead zone as well: 3 px keeps the mode and 4 px ends it, so a nudged
        // desk does not hide the hints.
        QTest::newRow("mouse 3 px") << InputSample::MouseMotion << 3.0 << ModeChange::Keep;
        QTest::newRow("mouse 4 px") << InputSample::MouseMotion << 4.0 << ModeChange::PadOff;
        // Well past the mouse limit and still without effect, so a drag must not be judged by the
        // mouse rule.
        QTest::newRow("a touch drag") << InputSample::TouchDrag << 50.0 << ModeChange::Keep;
    }
    void mode_change()
    {
        QFETCH(InputSample::Kind, kind);
        QFETCH(double, amount);
        QTEST(window::pad_mode_change({kind, amount}), "change");
    }

    void first_mode_data()
    {
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QString>("os");
        QTest::addColumn<bool>("steam_deck");
        QTest::addColumn<int>("pads");
        QTest::addColumn<bool>("on");
        // A controller alone does not switch a desktop on. The same count of 1 does so on Android,
        // while the Steam Deck and Xbox rows start on with no pad counted.
        QTest::newRow("desktop") << QStringList() << QStringLiteral("Linux") << false << 1 << false;
        QTest::newRow("Steam Deck") << QStringList() << QStringLiteral("Linux") << true << 0 << true;
        QTest::newRow("Xbox") << QStringList{QStringLiteral("xbox")} << QStringLiteral("Windows") << false << 0 << true;
        QTest::newRow("Android without a pad") << QStringList() << QStringLiteral("Android") << false << 0 << false;
        QTest::newRow("Android with a pad") << QStringList() << QStringLiteral("Android") << false << 1 << true;
    }
    void first_mode()
    {
        QFETCH(QStringList, features);
        QFETCH(QString, os);
        QFETCH(bool, steam_deck);
        QFETCH(int, pads);
        QTEST(window::first_pad_mode(features, os, steam_deck, pads), "on");
    }

    void cycled_page_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("next");
        const QString a = QStringLiteral("announcements");
        const QString s = QStringLiteral("settings");
        QTest::newRow("forward") << a << 1 << s;
        QTest::newRow("forward wraps") << s << 1 << a;
        QTest::newRow("back wraps") << a << -1 << s;
        QTest::newRow("back") << s << -1 << a;
        // A step longer than the cycle: three moves over two pages end where one move does, on
        // settings. In C++ -3 % 2 is -1, so a bare remainder would not do as a list index.
        QTest::newRow("three back") << a << -3 << s;
    }
    void cycled_page()
    {
        QFETCH(QString, page);
        QFETCH(int, step);
        QTEST(window::cycled_page(page, step), "next");
    }

    void hints_at_the_start_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QStringList>("features");
        // Without this the fixture still plugs a controller in, but after the window is made.
        // "Without a controller" therefore means none at the moment the starting mode is chosen.
        QTest::addColumn<bool>("pad_first");
        QTest::addColumn<bool>("shown");
        const QString linux_name = QStringLiteral("Linux");
        const QString android = QStringLiteral("Android");
        QTest::newRow("a desktop with a controller") << linux_name << QStringList() << true << false;
        QTest::newRow("a Steam Deck") << linux_name << QStringList{QStringLiteral("steam_deck")} << false << true;
        QTest::newRow("an Xbox") << QStringLiteral("Windows") << QStringList{QStringLiteral("xbox")} << false << true;
        QTest::newRow("Android without a controller") << android << QStringList() << false << false;
        QTest::newRow("Android with a controller") << android << QStringList() << true << true;
    }
    void hints_at_the_start()
    {
        QFETCH(QString, os);
        QFETCH(QStringList, features);
        QFETCH(bool, pad_first);
        // The identity has to be in place before the launcher is built, since the window picks its
        // starting mode then. It is put back straight afterwards, which does not alter the mode
        // already chosen.
        runtime::set_identity(runtime::Identity{os, features});
        Launcher l(pad_first);
        runtime::set_identity(runtime::Identity::of_build());
        QTEST(l.shell().using_pad, "shown");
    }

    // Gamepad mode as the player meets it in the window, from its hints.
    void hints_follow_the_input_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("shown");
        // Steps are words split at spaces, each a verb with an optional argument after a colon.
        // Splitting "" gives one empty step, which matches no branch in the test and so sends
        // nothing.
        const auto steps = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        QTest::newRow("a desktop starts without") << steps("") << false;
        QTest::newRow("a button shows them") << steps("tap:start") << true;
        QTest::newRow("the mouse moving 2 px keeps them") << steps("tap:start move:2") << true;
        QTest::newRow("the mouse moving 4 px hides them") << steps("tap:start move:4") << false;
        QTest::newRow("a stick at 0.4 changes nothing") << steps("tilt:0.4") << false;
        QTest::newRow("a stick at 0.6 shows them") << steps("tilt:0.6") << true;
        // The press shows the hints, the 4 px move hides them, and the release has to bring them
        // back by itself.
        QTest::newRow("a release alone shows them") << steps("press:start move:4 release:start") << true;
        QTest::newRow("a key hides them") << steps("tap:start key") << false;
        QTest::newRow("a click hides them") << steps("tap:start click") << false;
        QTest::newRow("A's own keys keep them") << steps("tap:start tap:a") << true;
        QTest::newRow("a touch hides them") << steps("tap:start touch:down touch:up") << false;
        // The finger goes down before the button, so the drag is the last input and would hide the
        // hints if it counted as a touch.
        QTest::newRow("a touch drag changes nothing") << steps("touch:down tap:start touch:drag") << true;
    }
    void hints_follow_the_input()
    {
        QFETCH(QStringList, steps);
        Launcher l;
        // Gives the pointer a known start, so `move:4` goes to x = 304 and is exactly 4 px of
        // motion.
        l.mouse_to(QPoint(300, 300));
        auto* controls = l.launcher->findChild<QLabel*>(QStringLiteral("Controls"));
        QVERIFY(controls);
        // Any name other than "a" means Start, so a new button in the table needs a case here.
        const auto button = [](const QString& name) {
            return name == QLatin1String("a") ? PadButton::A : PadButton::Start;
        };
        // Plays the steps in order. The last three branches look at the argument alone, because
        // `touch` is the verb left over by then. A touch sequence is sent when its temporary
        // object is destroyed at the end of the statement, so no explicit commit is needed.
        for (const QString& step : std::as_const(steps)) {
            const QString verb = step.section(QLatin1Char(':'), 0, 0);
            const QString arg = step.section(QLatin1Char(':'), 1);
            if (verb == QLatin1String("tap"))
                l.pad->tap(button(arg));
            else if (verb == QLatin1String("press"))
                l.pad->press(button(arg));
            else if (verb == QLatin1String("release"))
                l.pad->release(button(arg));
            else if (verb == QLatin1String("tilt"))
                l.pad->tilt(PadAxis::RightX, arg.toDouble());
            else if (verb == QLatin1String("move"))
                l.mouse_to(QPoint(300 + arg.toInt(), 300));
            else if (verb == QLatin1String("key"))
                l.key(Qt::Key_Shift);
            else if (verb == QLatin1String("click"))
                QTest::mouseClick(l.window(), Qt::LeftButton, {}, QPoint(300, 300));
            else if (arg == QLatin1String("down"))
                QTest::touchEvent(l.window(), touch_screen()).press(0, QPoint(300, 300), l.window());
            else if (arg == QLatin1String("drag"))
                QTest::touchEvent(l.window(), touch_screen()).move(0, QPoint(360, 300), l.window());
            else if (arg == QLatin1String("up"))
                QTest::touchEvent(l.window(), touch_screen()).release(0, QPoint(300, 300), l.window());
        }
        QFETCH(bool, shown);
        QCOMPARE(l.shell().using_pad, shown);
        // Shown or not, the hints keep their place in the footer.
        QVERIFY(controls->isVisible());
        // The two checks together rule out a half-faded label. An alpha of 100 fails the first
        // when the hints should be shown and the second when they should be hidden.
        QCOMPARE(controls->palette().color(QPalette::WindowText).alpha() > 200, shown);
        QCOMPARE(controls->palette().color(QPalette::WindowText).alpha() == 0, !shown);
    }

    void f11_toggles_fullscreen()
    {
        Launcher l;
        // Starts from maximized so that the way back can be told apart from a return to the
        // earlier mode.
        l.shell().set_window_mode(WindowMode::Maximized);
        QCOMPARE(l.shell().window_mode(), WindowMode::Maximized);
        l.key(Qt::Key_F11);
        QCOMPARE(l.shell().window_mode(), WindowMode::Fullscreen);
        // Back to a plain window, not the maximized one.
        l.key(Qt::Key_F11);
        QCOMPARE(l.shell().window_mode(), WindowMode::Windowed);
        // Held, it toggles on every repeat; modifiers do not matter.
        l.key(Qt::Key_F11, Qt::NoModifier, true);
        QCOMPARE(l.shell().window_mode(), WindowMode::Fullscreen);
        l.key(Qt::Key_F11, Qt::ShiftModifier, true);
        QCOMPARE(l.shell().window_mode(), WindowMode::Windowed);
        // Covers all four presses above, including the repeats and the one with Shift.
        QVERIFY(!l.left_alone.keys.contains(Qt::Key_F11));
    }

    void shoulders_change_the_page()
    {
        Launcher l;
        QCOMPARE(l.shell().page, QStringLiteral("announcements"));
        // Going back from the first page wraps round to the last.
        l.pad->tap(PadButton::LeftShoulder);
        QCOMPARE(l.shell().page, QStringLiteral("settings"));
        l.pad->tap(PadButton::RightShoulder);
        QCOMPARE(l.shell().page, QStringLiteral("announcements"));
        l.pad->tap(PadButton::RightShoulder);
        QCOMPARE(l.shell().page, QStringLiteral("settings"));
        // One sound for each of the three taps, so wrapping sounds the same as an ordinary step.
        QCOMPARE(l.sounds, QStringList(3, QStringLiteral("CARD_MOVE")));
        QVERIFY(l.left_alone.pad_presses.isEmpty());
    }

    void y_asks_for_the_friends_panel()
    {
        Launcher l;
        l.pad->tap(PadButton::Y);
        // Signed out, the panel stays shut and the player is told why.
        QVERIFY(l.shell().friends_panel->isHidden());
        // The refusal makes no sound: the list checked at the end holds just the closing sound of
        // the second tap.
        QCOMPARE(l.shell().status_override, QStringLiteral("Sign in to see your friends."));
        // A panel left open from before the sign-out still closes.
        l.shell().friends_panel->show();
        l.pad->tap(PadButton::Y);
        QVERIFY(l.shell().friends_panel->isHidden());
        QCOMPARE(l.sounds, QStringList{QStringLiteral("WINDOW_CL")});
        QVERIFY(l.left_alone.pad_presses.isEmpty());
    }

    void x_shows_the_next_picture_on_announcements_only()
    {
        Launcher l;
        l.slide = 2;
        l.pad->tap(PadButton::X);
        // Picture 2 is showing, so the request is for 2 + 1 = 3. The same list is compared again
        // after the tap on settings to show that nothing was added.
        QCOMPARE(l.slides_shown, QList<int>{3});
        l.shell()._show_page(QStringLiteral("settings"));
        l.pad->tap(PadButton::X);
        QCOMPARE(l.slides_shown, QList<int>{3});
        // Taken on both pages; silent.
        QVERIFY(l.left_alone.pad_presses.isEmpty());
        QVERIFY(l.sounds.isEmpty());
        // Any other button is left alone.
        l.pad->tap(PadButton::Start);
        QCOMPARE(l.left_alone.pad_presses, QList<PadButton>{PadButton::Start});
    }

    void the_cancel_chain_data()
    {
        QTest::addColumn<bool>("via_pad");
        QTest::addColumn<QString>("popup");
        QTest::addColumn<bool>("friends");
        QTest::addColumn<QString>("page");
        // The columns up to here set the scene; this one and those after it give the expected
        // outcome.
        QTest::addColumn<bool>("popup_after");
        QTest::addColumn<bool>("friends_after");
        QTest::addColumn<QString>("page_after");
        QTest::addColumn<QStringList>("sounds");
        QTest::addColumn<bool>("taken");
        const QString a = QStringLiteral("announcements");
        const QString s = QStringLiteral("settings");
        const QString notice = QStringLiteral("Notice");
        const QString update = QStringLiteral("LauncherUpdate");
        // Every case runs once with Escape and once with B. Cancel acts on the first thing it can
        // close or leave, in the order popup, friends panel, page. The update popup refuses to
        // close but does not block the steps after it.
        for (const bool pad : {false, true}) {
            const char* how = pad ? "B: " : "Escape: ";
            // The joined name is a temporary that lives to the end of the statement, long enough
            // for `newRow` to copy it.
            const auto row = [how](const char* name) { return QByteArray(how) + name; };
            QTest::newRow(row("a popup closes, nothing else").constData())
                << pad << notice << true << s << false << true << s << QStringList{QStringLiteral("CANCEL")} << true;
            QTest::newRow(row("then the friends panel").constData())
                << pad << QString() << true << s << false << false << s << QStringList{QStringLiteral("WINDOW_CL")}
                << true;
            QTest::newRow(row("then back to announcements").constData())
                << pad << QString() << false << s << false << false << a << QStringList() << true;
            QTest::newRow(row("on announcements with nothing open it is left alone").constData())
                << pad << QString() << false << a << false << false << a << QStringList() << false;
            QTest::newRow(row("the update popup stays, the panel closes").constData())
                << pad << update << true << a << true << false << a << QStringList{QStringLiteral("WINDOW_CL")} << true;
            QTest::newRow(row("the update popup stays, the page goes back").constData())
                << pad << update << false << s << true << false << a << QStringList() << true;
            QTest::newRow(row("the update popup stays and nothing else is open").constData())
                << pad << update << false << a << true << false << a << QStringList() << false;
        }
    }
    void the_cancel_chain()
    {
        QFETCH(bool, via_pad);
        QFETCH(QString, popup);
        QFETCH(bool, friends);
        QFETCH(QString, page);
        Launcher l;
        l.shell()._show_page(page);
        if (friends)
            l.shell().friends_panel->show();
        if (!popup.isEmpty()) {
            QWidget* layer = l.shell()._popup(QStringLiteral("Title"), QStringLiteral("Text"));
            // Both kinds of popup are made by the same call, so this object name is all that marks
            // one as the update popup. It must be set before cancel is sent.
            layer->setObjectName(popup);
        }
        // Lets the set-up finish, then empties the records, so that what is compared below comes
        // from the cancel alone.
        l.clock.tick(1.0 / 60);
        l.sounds.clear();
        l.left_alone.keys.clear();
        l.cancel(via_pad);
        QFETCH(bool, popup_after);
        QFETCH(bool, friends_after);
        QCOMPARE(!l.shell().notice.isNull(), popup_after);
        QCOMPARE(!l.shell().friends_panel->isHidden(), friends_after);
        QTEST(l.shell().page, "page_after");
        QTEST(l.sounds, "sounds");
        QFETCH(bool, taken);
        // Serves the B rows too: a B that nothing takes is expected to reach the main window as an
        // Escape key press.
        QCOMPARE(!l.left_alone.keys.contains(Qt::Key_Escape), taken);
    }

    void left_and_right_turn_slides_while_nothing_has_the_focus()
    {
        Launcher l;
        l.slide = 0;
        l.nothing_focused();
        l.key(Qt::Key_Right);
        l.pad->tap(PadButton::DpadLeft);
        // The -1 shows that requests are passed on unwrapped; bringing them into range is left to
        // whoever shows the slide.
        QCOMPARE(l.slides_shown, (QList<int>{1, -1}));
        QVERIFY(l.sounds.isEmpty());
        QCOMPARE(QApplication::focusWidget(), l.window());
        QVERIFY(!l.left_alone.keys.contains(Qt::Key_Right));
        // Held, it turns one picture and takes no focus.
        l.pad->press(PadButton::DpadRight);
        // A full second of holding would give a repeating button time to fire again, yet one
        // request is expected.
        l.clock.advance(1.0);
        l.pad->release(PadButton::DpadRight);
        QCOMPARE(l.slides_shown, (QList<int>{1, -1, 1}));
        QCOMPARE(QApplication::focusWidget(), l.window());
        // Back to two entries, so each later check for a size of 2 means that no slide was
        // requested since.
        l.slides_shown = {1, -1};

        // With the action button focused the arrows move the focus instead.
        auto* action = l.launcher->findChild<QWidget*>(QStringLiteral("Action"));
        QVERIFY(action);
        action->setFocus();
        l.key(Qt::Key_Up);
        QVERIFY(QApplication::focusWidget() != action);
        action->setFocus();
        l.key(Qt::Key_Left);
        QCOMPARE(l.slides_shown.size(), 2);

        // Not on the settings page, and not while the friends panel is shown.
        l.nothing_focused();
        l.shell()._show_page(QStringLiteral("settings"));
        l.key(Qt::Key_Right);
        l.shell()._show_page(QStringLiteral("announcements"));
        l.shell().friends_panel->show();
        // Focus is set again after the panel opens, so the panel itself is what stops the slide,
        // not a widget that took the focus.
        l.nothing_focused();
        l.key(Qt::Key_Right);
        QCOMPARE(l.slides_shown.size(), 2);
    }

    void the_popup_keeps_the_focus_among_its_buttons()
    {
        Launcher l;
        QPushButton* ok = nullptr;
        l.shell()._popup(QStringLiteral("Title"), QStringLiteral("Text"), {{QStringLiteral("OK"), [] {}}});
        l.clock.tick(1.0 / 60);
        // The popup's button is expected to have the focus within one frame, without the test
        // setting it.
        ok = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        // Tries all four directions. Losing the focus altogether would fail as well, since a null
        // widget has no ancestor.
        for (const int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left}) {
            l.key(key);
            QVERIFY(l.shell().notice->isAncestorOf(QApplication::focusWidget()));
        }
        l.key(Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("ClosePopup"));
        // A presses the focused button.
        l.pad->tap(PadButton::A);
        QVERIFY(l.shell().notice.isNull());
    }
};

// Supplies `main` with a QApplication, which widgets need before they can be made. The class is
// defined in a .cpp file, so its moc output is included after it.
QTEST_MAIN(TestInput)
#include "test_input.moc"
