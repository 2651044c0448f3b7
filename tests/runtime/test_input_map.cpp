/*
 * Checks how input events are read from records, stored under named actions and found again from
 * live key and controller events. An event comes from a record, a factory call or a Qt event, and
 * an InputMap then answers matches() or actions_for() for it. The file_form rows feed one check
 * that also writes each good event out and reads it back. Each test fills a map of its own, so
 * nothing carries over from one to the next.
 */
#include "runtime/input_events.h"
#include "runtime/input_map.h"
#include "runtime/pad_events.h"

#include <QKeyEvent>
#include <QTest>

namespace {

using runtime::InputEvent;
using runtime::InputMap;

// Takes the pairs as a list so that a row can use a variable such as key both as a member name and
// as a value. A name given twice would keep the later value, because insert() replaces.
QVariantMap record(std::initializer_list<std::pair<QString, QVariant>> members)
{
    QVariantMap map;
    for (const auto& [key, value] : members)
        map.insert(key, value);
    return map;
}

const QString TYPE = QStringLiteral("type");

} // namespace

// Lets the test table carry an InputEvent in a column, which Qt stores by its registered type.
Q_DECLARE_METATYPE(InputEvent)

class TestInputMap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void file_form_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<InputEvent>("event");
        const QString key = QStringLiteral("key");
        const QString button = QStringLiteral("button");
        const QString axis = QStringLiteral("axis");
        const QString direction = QStringLiteral("direction");
        QTest::newRow("key") << QVariant(record({{TYPE, key}, {key, QStringLiteral("Escape")}})) << true
                             << InputEvent::key(Qt::Key_Escape);
        QTest::newRow("mouse button") << QVariant(
            record({{TYPE, QStringLiteral("mouse_button")}, {button, QStringLiteral("right")}}))
                                      << true << InputEvent::mouse_button(Qt::RightButton);
        // The name b and the number 1 mean the same button: the record holds the name, the event
        // the number.
        QTest::newRow("gamepad button by name")
            << QVariant(record({{TYPE, QStringLiteral("gamepad_button")}, {button, QStringLiteral("b")}})) << true
            << InputEvent::gamepad_button(1);
        // The same member may hold a number instead of a name, here as the 64-bit integer that a
        // file reader would give.
        QTest::newRow("gamepad button by number")
            << QVariant(record({{TYPE, QStringLiteral("gamepad_button")}, {button, qint64(14)}})) << true
            << InputEvent::gamepad_button(14);
        // Only the sign of the direction is kept: -0.7 in the record becomes -1.0 in the event.
        // The name left_x becomes axis 0.
        QTest::newRow("axis pushed left") << QVariant(
            record({{TYPE, QStringLiteral("gamepad_axis")}, {axis, QStringLiteral("left_x")}, {direction, -0.7}}))
                                          << true << InputEvent::gamepad_axis(0, -1.0);
        // From here on the records are refused. Their InputEvent() only fills the column, since
        // file_form returns before it looks at it.
        QTest::newRow("unknown key") << QVariant(record({{TYPE, key}, {key, QStringLiteral("Nope")}})) << false
                                     << InputEvent();
        // Unlike a controller button, a key has to be given by name. The number is that of a real
        // key and is still refused.
        QTest::newRow("key given as number")
            << QVariant(record({{TYPE, key}, {key, qint64(Qt::Key_A)}})) << false << InputEvent();
        // Number 14 is taken above and 21 is refused here, so the last valid number lies somewhere
        // from 14 to 20. These rows do not fix it more closely.
        QTest::newRow("button past the layout")
            << QVariant(record({{TYPE, QStringLiteral("gamepad_button")}, {button, qint64(21)}})) << false
            << InputEvent();
        QTest::newRow("negative button") << QVariant(
            record({{TYPE, QStringLiteral("gamepad_button")}, {button, qint64(-1)}}))
                                         << false << InputEvent();
        // The member is there but zero, which has no sign and so names neither side of the axis.
        QTest::newRow("axis without direction") << QVariant(
            record({{TYPE, QStringLiteral("gamepad_axis")}, {axis, QStringLiteral("left_x")}, {direction, 0.0}}))
                                                << false << InputEvent();
        QTest::newRow("no type") << QVariant(record({{key, QStringLiteral("A")}})) << false << InputEvent();
        QTest::newRow("text") << QVariant(QStringLiteral("Escape")) << false << InputEvent();
        // The list holds the right words, but only a record has members to look up.
        QTest::newRow("list") << QVariant(QVariantList{TYPE, key}) << false << InputEvent();
    }
    // Runs once for each row above. A good row has to give the expected event and survive a round
    // trip; a bad one only has to give none.
    void file_form()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, valid);
        const std::optional<InputEvent> event = InputEvent::from_variant(value);
        // Stands before any use of the event: a mismatch leaves the function here, so the
        // dereference below is reached only when there is a value.
        QCOMPARE(event.has_value(), valid);
        if (!valid)
            return;
        QTEST(*event, "event");
        // What is written reads back as the same event.
        QCOMPARE(InputEvent::from_variant(event->to_variant()), event);
    }

    // A stored axis event gives an axis and a side, and the dead zone of the action gives the
    // least push. With 0.5, a value of -0.5 counts and -0.49 does not, so the limit itself belongs
    // to the match.
    void axes_count_past_the_dead_zone_in_their_direction()
    {
        InputMap map;
        map.add_action(QStringLiteral("left"), 0.5);
        QVERIFY(map.add_event(QStringLiteral("left"), InputEvent::gamepad_axis(0, -1.0)));
        QVERIFY(map.matches(QStringLiteral("left"), InputEvent::gamepad_axis(0, -0.5)));
        QVERIFY(map.matches(QStringLiteral("left"), InputEvent::gamepad_axis(0, -0.9)));
        QVERIFY(!map.matches(QStringLiteral("left"), InputEvent::gamepad_axis(0, -0.49)));
        // Pushed far enough, but to the other side.
        QVERIFY(!map.matches(QStringLiteral("left"), InputEvent::gamepad_axis(0, 0.9)));
        // The right side and strength, but on another axis.
        QVERIFY(!map.matches(QStringLiteral("left"), InputEvent::gamepad_axis(1, -0.9)));
        QVERIFY(!map.matches(QStringLiteral("left"), InputEvent::gamepad_axis(0, 0.0)));
    }

    // add_event answers whether the event was taken. It refuses an action that was not added
    // before, and an input that the action already holds.
    void one_input_is_held_once_per_action()
    {
        InputMap map;
        QVERIFY(!map.add_event(QStringLiteral("jump"), InputEvent::key(Qt::Key_Space)));
        map.add_action(QStringLiteral("jump"));
        QVERIFY(map.add_event(QStringLiteral("jump"), InputEvent::key(Qt::Key_Space)));
        // The flag differs but the key is the same, so this counts as the input already held and
        // is not added a second time.
        QVERIFY(!map.add_event(QStringLiteral("jump"), InputEvent::key(Qt::Key_Space, false)));
        QVERIFY(map.add_event(QStringLiteral("jump"), InputEvent::gamepad_button(0)));
        // Space and button 0 remain; the refused calls left nothing behind.
        QCOMPARE(map.events(QStringLiteral("jump")).size(), 2);
        // The action was added without a dead zone of its own, so it has the default one.
        QCOMPARE(map.deadzone(QStringLiteral("jump")), InputMap::DEFAULT_DEADZONE);
    }

    // One input may belong to several actions, and a lookup gives all of them. Escape is bound to
    // both actions here, button 6 to quit alone.
    void events_of_the_runtime_find_their_actions()
    {
        InputMap map;
        map.add_action(QStringLiteral("cancel"));
        map.add_action(QStringLiteral("quit"));
        map.add_event(QStringLiteral("cancel"), InputEvent::key(Qt::Key_Escape));
        map.add_event(QStringLiteral("quit"), InputEvent::key(Qt::Key_Escape));
        map.add_event(QStringLiteral("quit"), InputEvent::gamepad_button(6));
        const QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        const std::optional<InputEvent> from_key = InputEvent::from_qt(press);
        QVERIFY(from_key);
        // The comparison is sensitive to order. The names were added in alphabetical order, so
        // either rule, order of adding or order of name, would satisfy it.
        QCOMPARE(map.actions_for(*from_key), (QStringList{QStringLiteral("cancel"), QStringLiteral("quit")}));
        QCOMPARE(map.actions_for(InputEvent::gamepad_button(6)), QStringList{QStringLiteral("quit")});
        // The last argument marks the press as an auto-repeat. Such a press gives no event, so
        // holding a key down does not trigger its action over and over.
        const QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        QVERIFY(!InputEvent::from_qt(repeat));
        // Erasing the action takes its events along: button 6 was bound to nothing else and now
        // finds no action.
        map.erase_action(QStringLiteral("quit"));
        QCOMPARE(map.actions_for(InputEvent::gamepad_button(6)), QStringList());
    }

    // Joins the two ends: bindings read from records, and the events that widgets receive. The
    // name back has to end up as the same button as PadButton::Back, and left_x as the same axis
    // as PadAxis::LeftX.
    void controller_events_as_the_widgets_get_them_find_their_actions()
    {
        InputMap map;
        map.add_action(QStringLiteral("quit"));
        map.add_event(QStringLiteral("quit"),
                      *InputEvent::from_variant(QVariantMap{{TYPE, QStringLiteral("gamepad_button")},
                                                            {QStringLiteral("button"), QStringLiteral("back")}}));
        map.add_action(QStringLiteral("left"));
        // The direction is a whole number here, where the row in the table above uses a fraction.
        // Both kinds have to be read.
        map.add_event(QStringLiteral("left"),
                      *InputEvent::from_variant(QVariantMap{{TYPE, QStringLiteral("gamepad_axis")},
                                                            {QStringLiteral("axis"), QStringLiteral("left_x")},
                                                            {QStringLiteral("direction"), qint64(-1)}}));
        const runtime::PadButtonEvent back(0, runtime::PadButton::Back, true);
        const runtime::PadButtonEvent start(0, runtime::PadButton::Start, true);
        const runtime::PadAxisEvent leaning(0, runtime::PadAxis::LeftX, -0.8);
        // No dead zone was given for left, so the default decides: a push of -0.8 passes it and
        // -0.1 does not.
        const runtime::PadAxisEvent resting(0, runtime::PadAxis::LeftX, -0.1);
        QCOMPARE(map.actions_for(*runtime::input_event_of(back)), QStringList{QStringLiteral("quit")});
        QCOMPARE(map.actions_for(*runtime::input_event_of(start)), QStringList());
        QCOMPARE(map.actions_for(*runtime::input_event_of(leaning)), QStringList{QStringLiteral("left")});
        // A resting stick still becomes an input event, which is dereferenced here; it just
        // matches no action.
        QCOMPARE(map.actions_for(*runtime::input_event_of(resting)), QStringList());
        // An event that is not from a controller gives an empty result.
        QVERIFY(!runtime::input_event_of(QEvent(QEvent::FocusIn)));
    }
};

QTEST_MAIN(TestInputMap)
#include "test_input_map.moc"
