/*
 * Checks how controller input reaches widgets. A button goes as a controller event to the focused
 * widget and up its parents; if none of them accepts it and it has a standard action, a key event
 * follows. Fixture sets up the app, the window, a panel and a virtual pad, and Recorder notes what
 * is delivered. Time passes only as the tests move the manual clock, so delays and repeats are
 * exact. The focus needs an active window, which Fixture provides.
 */
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/gamepad.h"
#include "runtime/main_window.h"
#include "runtime/pad_events.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "support/virtual_pad.h"

using runtime::PadButton;
using runtime::PadButtonEvent;
using runtime::UiAction;
using test_support::VirtualPad;

namespace {

// Sees every key and controller event the application delivers, the way a
// window's input watch does.
class Recorder : public QObject {
public:
    // One key event as it was delivered. The receiver is kept only to be compared with a widget
    // that the test still holds.
    struct Key {
        int key;
        bool press;
        bool from_pad;
        QObject* receiver;
    };
    QList<Key> keys;
    QList<PadButton> pad_presses;

    // A filter on the application sees events before their receivers do. Qt drops it when the
    // recorder is destroyed.
    Recorder() { qApp->installEventFilter(this); }

protected:
    // Returns false on every path, so watching never keeps an event from its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Key events may also pass through objects that are not widgets, such as the window
        // handle, and would be counted twice. The type check has to stand first, as the cast is
        // valid only for widgets.
        if (!watched->isWidgetType() || _passing_up(static_cast<QWidget*>(watched), event))
            return false;
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            keys.append({key->key(), event->type() == QEvent::KeyPress, runtime::from_gamepad(event), watched});
        }
        if (event->type() == PadButtonEvent::event_type()) {
            const auto* pad = static_cast<PadButtonEvent*>(event);
            // Releases are left out, so a tap gives one entry in this list, while it gives two in
            // the list of keys.
            if (pad->pressed())
                pad_presses.append(pad->button());
        }
        return false;
    }

private:
    // The same event travelling on to a parent of the widget that had it;
    // it is recorded once.
    bool _passing_up(QWidget* widget, QEvent* event)
    {
        // The address alone would not do, since a later event may be created in the same place;
        // the type must agree and the widget must lie above the last one. For a button in the
        // panel, the event is new at the button, then passing at the panel, then passing at the
        // window.
        const bool passing = event == _last && event->type() == _last_type && _last_widget
                             && widget->isAncestorOf(_last_widget);
        // Updated on every call, also for a passing event, so that each step upwards is compared
        // with the step just below it.
        _last = event;
        _last_type = event->type();
        _last_widget = widget;
        return passing;
    }

    // Only compared, never followed, since the event may be gone by the next call.
    QEvent* _last = nullptr;
    QEvent::Type _last_type = QEvent::None;
    // Turns null if the widget is deleted in between, and the test above then skips the ancestor
    // check.
    QPointer<QWidget> _last_widget;
};

// A panel that consumes the controller buttons it is given.
class ConsumingPanel : public QWidget {
public:
    // The buttons to accept. Those not listed are still noted in seen, but go on as if the panel
    // were not there.
    QList<PadButton> consume;
    QList<PadButton> seen;

protected:
    // Notes presses and releases alike, so a tap adds its button to seen twice. The result is true
    // for every controller button; what counts as consumed is decided by accept() alone.
    bool event(QEvent* event) override
    {
        if (event->type() == PadButtonEvent::event_type()) {
            auto* pad = static_cast<PadButtonEvent*>(event);
            seen.append(pad->button());
            if (consume.contains(pad->button()))
                pad->accept();
            return true;
        }
        return QWidget::event(event);
    }
};

// The order of the members matters. Each one uses those before it, and they are destroyed in
// reverse, so the virtual pad goes while the app and the clock still exist. The panel is a plain
// pointer because the window owns it.
struct Fixture {
    runtime::FrameClock clock{runtime::FrameClock::Mode::Manual};
    runtime::App app{{QStringLiteral("test")}, &clock};
    runtime::MainWindow main_window{app};
    ConsumingPanel* panel = nullptr;
    std::unique_ptr<VirtualPad> pad;

    Fixture()
    {
        QWidget* window = main_window.window();
        auto* layout = new QVBoxLayout(window);
        panel = new ConsumingPanel;
        // Sets itself as the panel's layout; add() relies on finding it there.
        new QVBoxLayout(panel);
        layout->addWidget(panel);
        window->show();
        // Marks the application as active without waiting for a window system. Without an active
        // window there is no focus widget, and controller input would not be delivered.
        QApplication::setActiveWindow(window);
        pad = std::make_unique<VirtualPad>(app.gamepads(), clock);
    }

    // Puts a widget into the panel, which takes ownership, and returns it with its own type so
    // that it can be created and kept in one line. It is shown here because a widget added to a
    // visible window does not appear at once, and a hidden one cannot take the focus.
    template <typename W> W* add(W* widget)
    {
        panel->layout()->addWidget(widget);
        widget->show();
        return widget;
    }
};

} // namespace

class TestPadEvents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The controllers start soon after the window's first frame is painted,
    // well before the frames would start them on their own.
    void the_first_paint_starts_the_controllers()
    {
        // Built by hand, because Fixture shows its window in the constructor and this test has to
        // look at the time before that.
        runtime::FrameClock clock{runtime::FrameClock::Mode::Manual};
        runtime::App app{{QStringLiteral("test")}, &clock};
        runtime::MainWindow main_window{app};
        QWidget* window = main_window.window();
        clock.tick(1.0 / 60.0);
        QVERIFY(!app.gamepads().started());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Paints immediately, so the wait is known to have begun before the clock moves.
        window->repaint();
        // After 0.45 seconds nothing has started, after 0.55 it has: the delay lies between the
        // two.
        clock.advance(0.45);
        QVERIFY(!app.gamepads().started());
        clock.advance(0.1);
        QVERIFY(app.gamepads().started());
        // Shows that the paint was the cause, since too few frames have passed for the other way
        // of starting.
        QVERIFY(clock.frame_count() < runtime::Gamepads::START_FRAMES);
        // Each try first ticks one frame and then asks, because the controllers become available
        // only some time after they were started.
        QTRY_VERIFY_WITH_TIMEOUT((clock.tick(1.0 / 60.0), app.gamepads().available()), 10000);
    }

    void buttons_go_to_the_focus_and_up_its_parents()
    {
        Fixture f;
        QVERIFY(f.pad->plugged());
        auto* button = f.add(new QPushButton(QStringLiteral("One")));
        button->setFocus();
        // X is accepted by the panel and Y by nobody, so the two show both outcomes.
        f.panel->consume = {PadButton::X};
        Recorder recorder;
        f.pad->tap(PadButton::X);
        f.pad->tap(PadButton::Y);
        // The button has the focus but accepts neither, so the panel gets the press and the
        // release of both.
        QCOMPARE(f.panel->seen, (QList<PadButton>{PadButton::X, PadButton::X, PadButton::Y, PadButton::Y}));
        QCOMPARE(recorder.pad_presses, (QList<PadButton>{PadButton::X, PadButton::Y}));
        // Neither has a standard action: no key.
        QVERIFY(recorder.keys.isEmpty());
    }

    // The key depends on the widget. Buttons, check boxes and option lists act on Space, but Space
    // would type a blank into a text field, so fields and lists get Return.
    void accept_presses_the_focused_widget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key");
        QTest::newRow("button") << QStringLiteral("button") << int(Qt::Key_Space);
        QTest::newRow("check box") << QStringLiteral("check") << int(Qt::Key_Space);
        QTest::newRow("option list") << QStringLiteral("choice") << int(Qt::Key_Space);
        QTest::newRow("text field") << QStringLiteral("field") << int(Qt::Key_Return);
        QTest::newRow("list") << QStringLiteral("list") << int(Qt::Key_Return);
    }
    void accept_presses_the_focused_widget()
    {
        QFETCH(QString, kind);
        QFETCH(int, key);
        Fixture f;
        QWidget* widget = nullptr;
        // Each branch sets this to its own sign that the widget was really used, so the part after
        // the branches is the same for all kinds.
        std::function<bool()> chosen;
        if (kind == QLatin1String("button")) {
            auto* button = f.add(new QPushButton(QStringLiteral("Go")));
            // Made on the heap because the check runs after this branch has ended. With the widget
            // as its parent it is freed along with it.
            auto* spy = new QSignalSpy(button, &QPushButton::clicked);
            spy->setParent(button);
            chosen = [spy] { return spy->size() == 1; };
            widget = button;
        } else if (kind == QLatin1String("check")) {
            auto* check = f.add(new QCheckBox(QStringLiteral("Sounds")));
            chosen = [check] { return check->isChecked(); };
            widget = check;
        } else if (kind == QLatin1String("choice")) {
            auto* choice = f.add(new QComboBox);
            choice->addItems({QStringLiteral("Stable"), QStringLiteral("Early Access")});
            // For an option list, success means that its popup has opened; nothing is chosen yet.
            chosen = [] { return QApplication::activePopupWidget() != nullptr; };
            widget = choice;
        } else if (kind == QLatin1String("field")) {
            auto* field = f.add(new QLineEdit);
            auto* spy = new QSignalSpy(field, &QLineEdit::returnPressed);
            spy->setParent(field);
            // The field also has to stay empty, which would not hold if the key had typed
            // something.
            chosen = [spy, field] { return spy->size() == 1 && field->text().isEmpty(); };
            widget = field;
        } else {
            auto* list = f.add(new QListWidget);
            list->addItems({QStringLiteral("Mira"), QStringLiteral("Tobin")});
            // Return activates the current item, so there has to be one.
            list->setCurrentRow(0);
            auto* spy = new QSignalSpy(list, &QListWidget::activated);
            spy->setParent(list);
            chosen = [spy] { return spy->size() == 1; };
            widget = list;
        }
        widget->setFocus();
        // Made after the setup, so that it holds nothing but the effects of the tap.
        Recorder recorder;
        f.pad->tap(PadButton::A);
        QVERIFY(chosen());
        // One press and one release, with no second key beside them.
        QCOMPARE(recorder.keys.size(), 2);
        QCOMPARE(recorder.keys.at(0).key, key);
        QVERIFY(recorder.keys.at(0).press);
        QVERIFY(recorder.keys.at(0).from_pad);
        QCOMPARE(recorder.keys.at(0).receiver, widget);
        QCOMPARE(recorder.keys.at(1).key, key);
        QVERIFY(!recorder.keys.at(1).press);
        // Only the option list leaves a popup open. It is closed so that it does not reach into
        // the next row.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    // Covers three situations: taps while the application is inactive, a press whose release comes
    // after switching away, and a normal tap after coming back.
    void nothing_goes_to_an_application_in_the_background()
    {
        Fixture f;
        auto* button = f.add(new QPushButton(QStringLiteral("Play")));
        QSignalSpy clicked(button, &QPushButton::clicked);
        button->setFocus();
        Recorder recorder;
        // The player switched to the game and plays it with the controller.
        QApplication::setActiveWindow(nullptr);
        f.pad->tap(PadButton::A);
        f.pad->tap(PadButton::X);
        // A has a standard action and X has none, so both the key path and the plain controller
        // path are seen to stay silent.
        QVERIFY(recorder.keys.isEmpty());
        QVERIFY(recorder.pad_presses.isEmpty());
        // Pressed here, let go after switching away: no click either.
        QApplication::setActiveWindow(f.main_window.window());
        // The focus is set again, as switching away took it from the button.
        button->setFocus();
        f.pad->press(PadButton::A);
        QApplication::setActiveWindow(nullptr);
        f.pad->release(PadButton::A);
        // The button was held down when the window lost its place; the late release must not
        // complete the click.
        QCOMPARE(clicked.size(), 0);
        QApplication::setActiveWindow(f.main_window.window());
        button->setFocus();
        f.pad->tap(PadButton::A);
        // The count covers the whole test, so this one click is also the only one. It shows that
        // the unfinished press did not leave the button stuck.
        QCOMPARE(clicked.size(), 1);
    }

    // The popup takes part as well: while it is open, directions and buttons go to it and not to
    // the list beneath. The choice goes from index 0 to 1.
    void an_option_list_is_chosen_with_the_pad()
    {
        Fixture f;
        auto* choice = f.add(new QComboBox);
        choice->addItems({QStringLiteral("Stable"), QStringLiteral("Early Access"), QStringLiteral("Other")});
        choice->setFocus();
        f.pad->tap(PadButton::A);
        QVERIFY(QApplication::activePopupWidget());
        f.pad->tap(PadButton::DpadDown);
        f.pad->tap(PadButton::A);
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(choice->currentIndex(), 1);
        // B closes the list without choosing.
        f.pad->tap(PadButton::A);
        // Moves the highlight from 1 to 2, which would become the choice if it were accepted.
        f.pad->tap(PadButton::DpadDown);
        f.pad->tap(PadButton::B);
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(choice->currentIndex(), 1);
        // The focus is back on the list, so the pad can go on from there.
        QCOMPARE(QApplication::focusWidget(), choice);
    }

    // The panel is only a parent of the focused button, yet its accept() is enough: the button
    // gets no key and is not clicked.
    void a_consumed_press_gives_no_key()
    {
        Fixture f;
        auto* button = f.add(new QPushButton(QStringLiteral("Go")));
        QSignalSpy clicked(button, &QPushButton::clicked);
        button->setFocus();
        f.panel->consume = {PadButton::A};
        Recorder recorder;
        f.pad->tap(PadButton::A);
        QCOMPARE(clicked.size(), 0);
        QVERIFY(recorder.keys.isEmpty());
    }

    // Each row gives the button, the key that it must send, and the action that this key must mean
    // when read back.
    void cancel_and_directions_are_keys_from_the_pad_data()
    {
        QTest::addColumn<PadButton>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<UiAction>("action");
        QTest::newRow("B") << PadButton::B << int(Qt::Key_Escape) << UiAction::Cancel;
        QTest::newRow("d-pad left") << PadButton::DpadLeft << int(Qt::Key_Left) << UiAction::Left;
        QTest::newRow("d-pad right") << PadButton::DpadRight << int(Qt::Key_Right) << UiAction::Right;
        QTest::newRow("d-pad up") << PadButton::DpadUp << int(Qt::Key_Up) << UiAction::Up;
        QTest::newRow("d-pad down") << PadButton::DpadDown << int(Qt::Key_Down) << UiAction::Down;
    }
    // Press and release are done apart, so that each is seen to give exactly one key.
    void cancel_and_directions_are_keys_from_the_pad()
    {
        QFETCH(PadButton, button);
        QFETCH(int, key);
        QFETCH(UiAction, action);
        Fixture f;
        Recorder recorder;
        // Nothing has the focus: the active window gets them.
        f.pad->press(button);
        QCOMPARE(recorder.keys.size(), 1);
        QCOMPARE(recorder.keys.at(0).key, key);
        QVERIFY(recorder.keys.at(0).from_pad);
        QCOMPARE(recorder.keys.at(0).receiver, f.main_window.window());
        // The same key as if typed on a keyboard. It means the same action but does not count as
        // coming from the controller, so the two can still be told apart.
        QKeyEvent same(QEvent::KeyPress, key, Qt::NoModifier);
        QCOMPARE(runtime::ui_action(&same), action);
        QVERIFY(!runtime::from_gamepad(&same));
        f.pad->release(button);
        QCOMPARE(recorder.keys.size(), 2);
        QVERIFY(!recorder.keys.at(1).press);
    }

    // The keypad modifier makes no difference, since it only tells where the key sits. Shift does:
    // with an arrow it extends a selection, so it must not count as a direction.
    void keys_stand_for_actions_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<UiAction>("action");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << UiAction::Cancel;
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << UiAction::Accept;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << UiAction::Accept;
        QTest::newRow("Space") << int(Qt::Key_Space) << 0 << UiAction::Accept;
        QTest::newRow("keypad arrow") << int(Qt::Key_Left) << int(Qt::KeypadModifier) << UiAction::Left;
        QTest::newRow("shift arrow selects") << int(Qt::Key_Left) << int(Qt::ShiftModifier) << UiAction::None;
        QTest::newRow("F11") << int(Qt::Key_F11) << 0 << UiAction::None;
    }
    void keys_stand_for_actions()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QTEST(runtime::ui_action(&event), "action");
        // An event that is not a key has no action, so any event may be passed in.
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCOMPARE(runtime::ui_action(&click), UiAction::None);
    }

    // The press moves the focus at once, from 0 to 1. Nothing more happens by 0.4 seconds, the
    // first repeat has come by 0.55, and the next 0.3 seconds bring three more, about a tenth of a
    // second apart. Eight buttons leave room, as the focus gets no further than 5.
    void a_held_direction_repeats()
    {
        Fixture f;
        QList<QPushButton*> column;
        for (int i = 0; i < 8; ++i)
            column << f.add(new QPushButton(QStringLiteral("Item %1").arg(i)));
        column.first()->setFocus();
        // Gives the position of the focused button, or -1 if the focus is on none of them.
        const auto at = [&column] { return column.indexOf(qobject_cast<QPushButton*>(QApplication::focusWidget())); };
        f.pad->press(PadButton::DpadDown);
        QCOMPARE(at(), 1);
        f.clock.advance(0.4);
        QCOMPARE(at(), 1);
        f.clock.advance(0.15);
        QCOMPARE(at(), 2);
        f.clock.advance(0.3);
        QCOMPARE(at(), 5);
        f.pad->release(PadButton::DpadDown);
        // A full second would bring many repeats if the release had not ended them.
        f.clock.advance(1.0);
        QCOMPARE(at(), 5);
        // Accept held does not repeat: one press, one click.
        QSignalSpy clicked(column.at(5), &QPushButton::clicked);
        f.pad->press(PadButton::A);
        f.clock.advance(1.0);
        f.pad->release(PadButton::A);
        QCOMPARE(clicked.size(), 1);
    }

    // A positive value on this axis means down. The clock is never moved here, so each step comes
    // from the tilt itself and not from a repeat.
    void the_stick_moves_the_focus()
    {
        Fixture f;
        auto* first = f.add(new QPushButton(QStringLiteral("One")));
        auto* second = f.add(new QPushButton(QStringLiteral("Two")));
        first->setFocus();
        f.pad->tilt(runtime::PadAxis::LeftY, 0.9);
        QCOMPARE(QApplication::focusWidget(), second);
        // Held, it moves no further; back and down again, it moves again.
        f.pad->tilt(runtime::PadAxis::LeftY, 0.95);
        // Coming back to the middle ends the first push; only then does the next tilt count as a
        // new one.
        f.pad->tilt(runtime::PadAxis::LeftY, 0.0);
        f.pad->tilt(runtime::PadAxis::LeftY, -0.9);
        QCOMPARE(QApplication::focusWidget(), first);
    }
};

QTEST_MAIN(TestPadEvents)
#include "test_pad_events.moc"
