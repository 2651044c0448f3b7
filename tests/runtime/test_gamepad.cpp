/*
 * Feeds a virtual controller through SDL and checks the signals that come out: plugging in and
 * out, raw buttons and axes, and the interface actions derived from them. The usual path is a
 * manual clock, a Gamepads object on it and a VirtualPad on both; signal spies record what arrives
 * while the pad is pressed, tilted or unplugged. Other tests cover the start of the controllers:
 * waited for, brought about by frames, or failing because the library cannot be loaded. The last
 * one checks that a mapping file from the user data folder reaches SDL.
 */
#include "runtime/frame_clock.h"
#include "runtime/gamepad.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <SDL.h>

#include "support/test_support.h"
#include "support/virtual_pad.h"

using runtime::FrameClock;
using runtime::Gamepads;
using runtime::PadAxis;
using runtime::PadButton;
using runtime::UiAction;
using test_support::VirtualPad;

namespace {

// "Right+" for a press of Right, "Right-" for its release.
QString _action_text(UiAction action, bool pressed)
{
    // Indexed by the numeric value of the action, so the order must follow the enumerators of
    // UiAction. The seven entries cover values 0 to 6; a new enumerator needs a name here too, or
    // the lookup reads past the end.
    static const char* const names[] = {"None", "Accept", "Cancel", "Left", "Right", "Up", "Down"};
    return QString::fromLatin1(names[int(action)]) + (pressed ? QLatin1Char('+') : QLatin1Char('-'));
}

// Turns recorded action signals into short texts, so a whole sequence can be compared at once and
// a failure prints readably. Expects the action as first argument and the pressed state as second.
QStringList _actions(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << _action_text(args.at(0).value<UiAction>(), args.at(1).toBool());
    return out;
}

} // namespace

class TestGamepad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void starts_headless_and_plugs_in_and_out()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        Gamepads pads(clock);
        QVERIFY(pads.wait_until_started());
        QVERIFY(pads.available());
        // Counts are compared with this value because the machine running the test may have
        // controllers of its own.
        const int before = pads.count();
        QSignalSpy connected(&pads, &Gamepads::connected);
        QSignalSpy disconnected(&pads, &Gamepads::disconnected);
        {
            // Lives in its own block so that its destruction unplugs the pad, which the checks
            // after the block rely on. Both spies are created beforehand to catch the signals.
            VirtualPad pad(pads, clock);
            QVERIFY(pad.plugged());
            QCOMPARE(connected.size(), 1);
            QCOMPARE(pads.count(), before + 1);
            const int device = connected.at(0).at(0).toInt();
            QVERIFY(!pads.name(device).isEmpty());
            QCOMPARE(connected.at(0).at(1).toString(), pads.name(device));
            QCOMPARE(disconnected.size(), 0);
        }
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(pads.count(), before);
        // The id from the signal is no longer known after unplugging, and asking for its name
        // gives an empty string.
        QVERIFY(pads.name(disconnected.at(0).at(0).toInt()).isEmpty());
    }

    void counts_controllers_present_at_start()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        Gamepads first(clock);
        VirtualPad pad(first, clock);
        // A second start of the controllers while one is plugged in: it is
        // reported as the controllers start, and its "added" event in the
        // next frame changes nothing.
        FrameClock other_clock(FrameClock::Mode::Manual);
        Gamepads later(other_clock);
        QSignalSpy connected(&later, &Gamepads::connected);
        // Zero although a pad is plugged in: controllers are counted only from the start on.
        QCOMPARE(later.count(), 0);
        QVERIFY(later.wait_until_started());
        QCOMPARE(later.count(), first.count());
        QVERIFY(later.count() >= 1);
        QCOMPARE(connected.size(), later.count());
        // This frame would bring the duplicate "added" event; a connected signal sent twice or a
        // count raised twice would show in the two checks that follow.
        other_clock.tick(1.0 / 60.0);
        QCOMPARE(connected.size(), later.count());
        QCOMPARE(later.count(), first.count());
    }

    // Nothing is loaded before the start: frames before it report nothing,
    // and the frames themselves start the controllers when nobody did.
    void the_frames_start_the_controllers_when_nobody_does()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        // Keeps a virtual pad plugged in through a separate instance, so that the instance under
        // test has something to find once it starts.
        Gamepads holder(clock);
        VirtualPad pad(holder, clock);
        FrameClock other_clock(FrameClock::Mode::Manual);
        Gamepads pads(other_clock);
        QSignalSpy connected(&pads, &Gamepads::connected);
        // Runs START_FRAMES - 1 frames, one short of the start.
        for (int frame = 1; frame < Gamepads::START_FRAMES; ++frame)
            other_clock.tick(1.0 / 60.0);
        QVERIFY(!pads.available());
        QCOMPARE(pads.count(), 0);
        QCOMPARE(connected.size(), 0);
        // Started by the next frame; a later frame takes it over once it is ready.
        QTRY_VERIFY_WITH_TIMEOUT((other_clock.tick(1.0 / 60.0), pads.available()), 10000);
        QVERIFY(connected.size() >= 1);
        QCOMPARE(pads.count(), holder.count());
    }

    // Without the library there are no controllers, one line in the log,
    // and every call still works.
    void a_missing_library_means_no_controllers()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        Gamepads pads(clock, QStringLiteral("velmora-no-such-controller-library"));
        QSignalSpy connected(&pads, &Gamepads::connected);
        // Has to be set up before the start that logs the warning. It also makes the test fail if
        // the message does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^controllers unavailable: .+")));
        QVERIFY(!pads.wait_until_started());
        QVERIFY(!pads.available());
        pads.poll();
        // Covers the time after which frames would start the controllers by themselves; the counts
        // below must still be zero after the failed start.
        clock.advance(Gamepads::START_FRAMES / 60.0);
        QCOMPARE(pads.count(), 0);
        QCOMPARE(connected.size(), 0);
        VirtualPad pad(pads, clock);
        QVERIFY(!pad.plugged());
        // Must have no effect on a pad that could not be plugged in.
        pad.tap(PadButton::A);
        // Fed input still arrives: other stand-ins for a controller work.
        QSignalSpy buttons(&pads, &Gamepads::button);
        // Goes straight to the signals without SDL, and the signal is there as soon as the call
        // returns, with no frame in between.
        pads.feed_button(0, PadButton::A, true);
        QCOMPARE(buttons.size(), 1);
    }

    // Rows with UiAction::None are buttons that must report their raw press and release but cause
    // no action.
    void buttons_arrive_with_their_actions_data()
    {
        QTest::addColumn<PadButton>("button");
        QTest::addColumn<UiAction>("action");
        QTest::newRow("A accepts") << PadButton::A << UiAction::Accept;
        QTest::newRow("B cancels") << PadButton::B << UiAction::Cancel;
        QTest::newRow("d-pad left") << PadButton::DpadLeft << UiAction::Left;
        QTest::newRow("d-pad right") << PadButton::DpadRight << UiAction::Right;
        QTest::newRow("d-pad up") << PadButton::DpadUp << UiAction::Up;
        QTest::newRow("d-pad down") << PadButton::DpadDown << UiAction::Down;
        QTest::newRow("X") << PadButton::X << UiAction::None;
        QTest::newRow("Y") << PadButton::Y << UiAction::None;
        QTest::newRow("left shoulder") << PadButton::LeftShoulder << UiAction::None;
        QTest::newRow("right shoulder") << PadButton::RightShoulder << UiAction::None;
        QTest::newRow("start") << PadButton::Start << UiAction::None;
    }
    void buttons_arrive_with_their_actions()
    {
        QFETCH(PadButton, button);
        QFETCH(UiAction, action);
        FrameClock clock(FrameClock::Mode::Manual);
        Gamepads pads(clock);
        VirtualPad pad(pads, clock);
        QSignalSpy buttons(&pads, &Gamepads::button);
        QSignalSpy actions(&pads, &Gamepads::action);
        pad.press(button);
        // The recorded arguments are the device, the button and the pressed state, so the checks
        // read positions 1 and 2.
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.at(0).at(1).value<PadButton>(), button);
        QCOMPARE(buttons.at(0).at(2).toBool(), true);
        pad.release(button);
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(1).at(2).toBool(), false);
        // For None the expected list is empty: no action signal at all, not a "None+" and "None-"
        // pair.
        const QStringList expected = action == UiAction::None
                                         ? QStringList()
                                         : QStringList{_action_text(action, true), _action_text(action, false)};
        QCOMPARE(_actions(actions), expected);
    }

    // Each row tilts one axis through its values in turn and lists the actions expected over the
    // whole sequence. A direction that is still held at the end has no release in the list.
    void the_left_stick_gives_directions_data()
    {
        QTest::addColumn<PadAxis>("axis");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("0.4 is no direction") << PadAxis::LeftX << QList<double>{0.4} << QStringList();
        QTest::newRow("0.6 is right") << PadAxis::LeftX << QList<double>{0.6} << QStringList{QStringLiteral("Right+")};
        QTest::newRow("back to the middle lets go") << PadAxis::LeftX << QList<double>{0.6, 0.0}
                                                    << QStringList{QStringLiteral("Right+"), QStringLiteral("Right-")};
        // Pressing and letting go use different limits: 0.6 presses, while 0.45 and 0.55 keep the
        // direction held. With a single limit of 0.5 the same values would give Right+, Right-,
        // Right+, Right-.
        QTest::newRow("hovering near the threshold holds")
            << PadAxis::LeftX << QList<double>{0.6, 0.45, 0.55, 0.45} << QStringList{QStringLiteral("Right+")};
        // Jumping from one side to the other without a stop in the middle must release the old
        // direction before pressing the new one.
        QTest::newRow("straight across") << PadAxis::LeftX << QList<double>{-0.7, 0.7}
                                         << QStringList{QStringLiteral("Left+"), QStringLiteral("Left-"),
                                                        QStringLiteral("Right+")};
        QTest::newRow("down is positive")
            << PadAxis::LeftY << QList<double>{0.8, -0.8}
            << QStringList{QStringLiteral("Down+"), QStringLiteral("Down-"), QStringLiteral("Up+")};
        QTest::newRow("the right stick is no direction") << PadAxis::RightX << QList<double>{1.0} << QStringList();
        QTest::newRow("a trigger is no direction") << PadAxis::LeftTrigger << QList<double>{1.0} << QStringList();
    }
    void the_left_stick_gives_directions()
    {
        QFETCH(PadAxis, axis);
        QFETCH(QList<double>, values);
        FrameClock clock(FrameClock::Mode::Manual);
        Gamepads pads(clock);
        VirtualPad pad(pads, clock);
        QSignalSpy axes(&pads, &Gamepads::axis);
        QSignalSpy actions(&pads, &Gamepads::action);
        for (const double value : values)
            pad.tilt(axis, value);
        QTEST(_actions(actions), "actions");
        // Guards the calls to last() below, which need at least one recorded signal.
        QVERIFY(!axes.isEmpty());
        QCOMPARE(axes.last().at(1).value<PadAxis>(), axis);
        // SDL axes are 16-bit integers, so a value such as 0.6 comes back slightly rounded; the
        // tolerance allows for that.
        QVERIFY(qAbs(axes.last().at(2).toDouble() - values.last()) < 0.001);
    }

    // Holds one direction by the stick and another by the d-pad, since each has to be released.
    // Exactly one release of each is expected, in either order; a missing one would leave the
    // direction held with no device to end it.
    void unplugging_lets_go_of_a_held_direction()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        Gamepads pads(clock);
        VirtualPad pad(pads, clock);
        QSignalSpy actions(&pads, &Gamepads::action);
        pad.tilt(PadAxis::LeftX, -0.9);
        pad.press(PadButton::DpadUp);
        pad.unplug();
        QStringList seen = _actions(actions);
        QCOMPARE(seen.count(QStringLiteral("Left-")), 1);
        QCOMPARE(seen.count(QStringLiteral("Up-")), 1);
        QCOMPARE(pads.count(), 0);
    }

    void reads_the_mapping_file_of_the_user_data_folder()
    {
        test_support::TempUserData data;
        const char* const guid = "03000000f0ba0000d0a1000000000000";
        // Written before the controllers start, because the file is read during the start. SDL
        // takes over only lines whose platform field matches the running system, so this entry
        // applies on Linux.
        data.write(QStringLiteral("gamecontrollerdb.txt"),
                   QByteArray("# newer controllers\n") + guid
                       + ",Velmora Test Pad,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,platform:Linux,\n");
        FrameClock clock(FrameClock::Mode::Manual);
        Gamepads pads(clock);
        QVERIFY(pads.wait_until_started());
        // Asks SDL itself rather than Gamepads, using the same id string as the file. The returned
        // text belongs to the caller, so it is copied into a QString and then released with
        // SDL_free().
        char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid));
        QVERIFY(mapping);
        const QString text = QString::fromUtf8(mapping);
        SDL_free(mapping);
        QVERIFY2(text.contains(QStringLiteral("Velmora Test Pad")), qPrintable(text));
    }
};

// Runs without a GUI application, so no display is needed; the signals, timers and SDL calls here
// use no widgets.
QTEST_GUILESS_MAIN(TestGamepad)
#include "test_gamepad.moc"
