#pragma once

#include "runtime/gamepad.h"
#include "runtime_window_export.h"

#include <QEvent>
#include <QInputEvent>
#include <QObject>

#include <functional>

class QInputDevice;
class QWidget;

namespace runtime {

class FrameClock;

// A controller button pressed or released, delivered to the widget that has
// the keyboard focus (else the active window) and passed on to its parents
// until one accepts it, as key events are.
class VELMORA_RUNTIME_WINDOW_EXPORT PadButtonEvent : public QInputEvent {
public:
    PadButtonEvent(int device, PadButton button, bool pressed);
    static QEvent::Type event_type();

    PadButtonEvent* clone() const override { return new PadButtonEvent(*this); }
    int pad() const { return _pad; }
    PadButton button() const { return _button; }
    bool pressed() const { return _pressed; }

private:
    int _pad;
    PadButton _button;
    bool _pressed;
};

// A controller axis moved to `value` (-1 to 1; triggers 0 to 1), delivered as
// a button event is.
class VELMORA_RUNTIME_WINDOW_EXPORT PadAxisEvent : public QInputEvent {
public:
    PadAxisEvent(int device, PadAxis axis, double value);
    static QEvent::Type event_type();

    PadAxisEvent* clone() const override { return new PadAxisEvent(*this); }
    int pad() const { return _pad; }
    PadAxis axis() const { return _axis; }
    double value() const { return _value; }

private:
    int _pad;
    PadAxis _axis;
    double _value;
};

// The input device that controller events, and the keys made from the
// controller's standard actions, name as theirs.
VELMORA_RUNTIME_WINDOW_EXPORT const QInputDevice* pad_device();
// Whether `event` came from a controller (its own events and the keys of its
// standard actions).
VELMORA_RUNTIME_WINDOW_EXPORT bool from_gamepad(const QEvent* event);
// The standard action a key event stands for: Escape cancels, Return, Enter
// and Space accept, the arrow keys are the four directions (no modifiers).
VELMORA_RUNTIME_WINDOW_EXPORT UiAction ui_action(const QEvent* event);

// The widget controller input goes to now: the open pop-up's focus widget,
// else the focus widget, else the active window, else `fallback`.
VELMORA_RUNTIME_WINDOW_EXPORT QWidget* pad_target(QWidget* fallback);

// Delivers what `Gamepads` reports to the widgets, while the application is
// the active one. A button or axis becomes a
// PadButtonEvent or PadAxisEvent; a standard action that no widget consumed
// as a controller event becomes the key the widgets already understand:
// Escape for cancel, the arrow keys, and for accept Space (which presses
// buttons, ticks boxes and opens option lists) or Return in lists and
// fields. Those keys carry `pad_device()`.
class VELMORA_RUNTIME_WINDOW_EXPORT PadDelivery : public QObject {
    Q_OBJECT
public:
    // A direction held down repeats, as a held key does: first after
    // REPEAT_DELAY seconds, then every REPEAT_INTERVAL (frame time).
    static constexpr double REPEAT_DELAY = 0.5;
    static constexpr double REPEAT_INTERVAL = 0.1;

    // `fallback` gives the widget that receives the input when no window is
    // active (a headless run).
    PadDelivery(Gamepads& gamepads, FrameClock& clock, std::function<QWidget*()> fallback, QObject* parent = nullptr);

    // Sends `event` to `target` and up its parents until one accepts it.
    // Returns whether one did.
    static bool deliver(QWidget* target, QEvent& event);

private:
    void _on_button(int device, PadButton button, bool pressed);
    void _on_axis(int device, PadAxis axis, double value);
    void _on_action(UiAction action, bool pressed);

    QWidget* _target() const;
    static bool _application_active();
    void _send_key(int key, bool pressed, bool repeat);
    void _start_repeat(int key);
    void _repeat();
    void _stop_repeat();

    std::function<QWidget*()> _fallback;
    // Whether a widget consumed the controller event that the action being
    // reported comes from (a consumed press gives no key).
    bool _source_consumed = false;
    // The key each action's press was sent as, so its release matches and a
    // release is sent only for a press that was.
    QHash<int, int> _action_keys;
    FrameClock& _clock;
    // The direction key held now and the timer of its next repeat (0: none).
    int _repeat_key = 0;
    int _repeat_timer = 0;
};

} // namespace runtime
