/*
 * Carries controller input to the widgets in two steps. A button or axis report is first offered
 * as a pad event, from the target widget up to its window, and _source_consumed records whether
 * one accepted it. An action press that follows becomes a key event only if nobody did, so
 * Gamepads must report the button or axis before the action that comes from it. Directions held
 * down repeat through the frame clock, and ui_action() maps keys back to actions for receivers.
 */
#include "pad_events.h"

#include "frame_clock.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace runtime {

namespace {

QEvent::Type _registered_type()
{
    // Each call reserves a new number, so the event_type() methods keep theirs in a static;
    // calling this per event would leave receivers nothing to compare with.
    return QEvent::Type(QEvent::registerEventType());
}

// Space would type into a text field and does not choose a list item; Return
// does both jobs there.
bool _accepts_with_return(const QWidget* widget)
{
    // A null widget fails each cast and so gets Space.
    return qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QLineEdit*>(widget)
           || qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QTextEdit*>(widget)
           || qobject_cast<const QPlainTextEdit*>(widget);
}

int _key_for(UiAction action, const QWidget* target)
{
    switch (action) {
    case UiAction::Accept:
        return _accepts_with_return(target) ? Qt::Key_Return : Qt::Key_Space;
    case UiAction::Cancel:
        return Qt::Key_Escape;
    case UiAction::Left:
        return Qt::Key_Left;
    case UiAction::Right:
        return Qt::Key_Right;
    case UiAction::Up:
        return Qt::Key_Up;
    case UiAction::Down:
        return Qt::Key_Down;
    case UiAction::None:
        break;
    }
    return 0;
}

QString _text_of(int key)
{
    if (key == Qt::Key_Space)
        return QStringLiteral(" ");
    if (key == Qt::Key_Return)
        return QStringLiteral("\r");
    if (key == Qt::Key_Escape)
        return QString(QChar(0x1b));
    return {};
}

} // namespace

PadButtonEvent::PadButtonEvent(int device, PadButton button, bool pressed)
    : QInputEvent(event_type(), pad_device()), _pad(device), _button(button), _pressed(pressed)
{}

QEvent::Type PadButtonEvent::event_type()
{
    static const QEvent::Type type = _registered_type();
    return type;
}

PadAxisEvent::PadAxisEvent(int device, PadAxis axis, double value)
    : QInputEvent(event_type(), pad_device()), _pad(device), _axis(axis), _value(value)
{}

QEvent::Type PadAxisEvent::event_type()
{
    static const QEvent::Type type = _registered_type();
    return type;
}

const QInputDevice* pad_device()
{
    // Kept for the life of the process: events made at any time point at it.
    static const QInputDevice* const device = new QInputDevice(QStringLiteral("Gamepad"), 0x70616400,
                                                               QInputDevice::DeviceType::Unknown);
    return device;
}

bool from_gamepad(const QEvent* event)
{
    // The cast below is valid only for input events. The device is compared by address, which is
    // why pad_device() hands out one object for the whole process.
    if (!event || !event->isInputEvent())
        return false;
    return static_cast<const QInputEvent*>(event)->device() == pad_device();
}

UiAction ui_action(const QEvent* event)
{
    if (!event || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return UiAction::None;
    // Presses and releases map alike, so a caller that should act once must check the event type
    // itself. Shift+Return gives None, while Enter on the keypad still accepts.
    const auto* key = static_cast<const QKeyEvent*>(event);
    // The keypad's own modifier comes with its Enter and arrows.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return UiAction::None;
    switch (key->key()) {
    case Qt::Key_Escape:
        return UiAction::Cancel;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        return UiAction::Accept;
    case Qt::Key_Left:
        return UiAction::Left;
    case Qt::Key_Right:
        return UiAction::Right;
    case Qt::Key_Up:
        return UiAction::Up;
    case Qt::Key_Down:
        return UiAction::Down;
    default:
        return UiAction::None;
    }
}

QWidget* pad_target(QWidget* fallback)
{
    // An open pop-up comes first because it takes the keyboard while it is shown, even if a widget
    // beneath it still has the focus.
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    if (QWidget* focused = QApplication::focusWidget())
        return focused;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return fallback;
}

PadDelivery::PadDelivery(Gamepads& gamepads, FrameClock& clock, std::function<QWidget*()> fallback, QObject* parent)
    : QObject(parent), _fallback(std::move(fallback)), _clock(clock)
{
    connect(&gamepads, &Gamepads::button, this, &PadDelivery::_on_button);
    connect(&gamepads, &Gamepads::axis, this, &PadDelivery::_on_axis);
    connect(&gamepads, &Gamepads::action, this, &PadDelivery::_on_action);
}

bool PadDelivery::deliver(QWidget* target, QEvent& event)
{
    for (QWidget* widget = target; widget; widget = widget->parentWidget()) {
        // Events start out accepted, so without this a widget that does not know the event would
        // seem to have consumed it. It is repeated for each parent.
        event.ignore();
        QCoreApplication::sendEvent(widget, &event);
        if (event.isAccepted())
            return true;
        // A dialog's parent widget can be the window behind it; input must not pass through to
        // that.
        if (widget->isWindow())
            break;
    }
    return false;
}

QWidget* PadDelivery::_target() const
{
    return pad_target(_fallback ? _fallback() : nullptr);
}

bool PadDelivery::_application_active()
{
    return QApplication::activeWindow() || QApplication::activePopupWidget();
}

void PadDelivery::_on_button(int device, PadButton button, bool pressed)
{
    // While another program has the focus (the game the player started,
    // among others) the controller is that program's: nothing is delivered.
    if (!_application_active()) {
        // Counts as consumed so that the action press reported next sends no key either.
        _source_consumed = true;
        return;
    }
    PadButtonEvent event(device, button, pressed);
    _source_consumed = deliver(_target(), event);
}

void PadDelivery::_on_axis(int device, PadAxis axis, double value)
{
    if (!_application_active()) {
        _source_consumed = true;
        return;
    }
    PadAxisEvent event(device, axis, value);
    _source_consumed = deliver(_target(), event);
}

void PadDelivery::_on_action(UiAction action, bool pressed)
{
    const int slot = int(action);
    if (pressed) {
        if (_source_consumed)
            return;
        const int key = _key_for(action, _target());
        // The key is kept because the focus may move before the release: a press sent to a button
        // as Space must not be released as Return in a list. Storing it before sending lets a
        // release that arrives while the press is still being handled find it.
        _action_keys.insert(slot, key);
        _send_key(key, true, false);
        if (action != UiAction::Accept && action != UiAction::Cancel)
            _start_repeat(key);
        return;
    }
    const int key = _action_keys.take(slot);
    // take() gives 0 when no press was sent. With Left held and then Right, only Right repeats, so
    // letting go of Left must not stop it.
    if (key && key == _repeat_key)
        _stop_repeat();
    // A release away from the application would finish a press there.
    if (key && _application_active())
        _send_key(key, false, false);
}

void PadDelivery::_send_key(int key, bool pressed, bool repeat)
{
    QWidget* target = _target();
    if (!target)
        return;
    QKeyEvent event(pressed ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, 0, 0, 0, _text_of(key),
                    repeat, 1, pad_device());
    // Unlike pad events, key events are passed on to parent widgets by QApplication itself, so
    // deliver() is not needed here.
    QCoreApplication::sendEvent(target, &event);
}

void PadDelivery::_start_repeat(int key)
{
    _stop_repeat();
    _repeat_key = key;
    // A direction held for 0.75 seconds gives the first press and then repeats at about 0.5, 0.6
    // and 0.7.
    _repeat_timer = _clock.after(REPEAT_DELAY, this, [this] { _repeat(); });
}

void PadDelivery::_repeat()
{
    // This timer has just fired, so its number must not be cancelled later.
    _repeat_timer = 0;
    if (!_application_active()) {
        // Losing the application's focus ends the repeat for good; coming back with the direction
        // still held needs a new press.
        _repeat_key = 0;
        return;
    }
    _send_key(_repeat_key, true, true);
    _repeat_timer = _clock.after(REPEAT_INTERVAL, this, [this] { _repeat(); });
}

void PadDelivery::_stop_repeat()
{
    if (_repeat_timer)
        _clock.cancel(_repeat_timer);
    _repeat_timer = 0;
    _repeat_key = 0;
}

} // namespace runtime
