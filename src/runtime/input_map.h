#pragma once

#include "runtime_export.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QEvent;

namespace runtime {

// One input of the player, as the runtime delivers it and as the input map
// stores it: a key, a mouse button, a gamepad button or a gamepad axis.
//
// Gamepad buttons and axes use the standard controller layout (A, B, X, Y,
// back, guide, start, left stick, right stick, left and right shoulder, the
// four d-pad directions, misc, four paddles, touchpad; left x/y, right x/y,
// left and right trigger), numbered as runtime::PadButton and PadAxis, so a
// mapped controller and the boot file of a game mean the same thing.
//
// In files an event is a record (a state-file value):
//   {"type":"key","key":"Escape"}             Qt key name without "Key_"
//   {"type":"mouse_button","button":"left"}   left, right, middle, back, forward
//   {"type":"gamepad_button","button":"b"}    a name of GAMEPAD_BUTTONS
//   {"type":"gamepad_axis","axis":"left_x","direction":-1}
// A button may also be given by its number.
struct VELMORA_RUNTIME_EXPORT InputEvent {
    enum class Kind { Key, MouseButton, GamepadButton, GamepadAxis };

    Kind kind = Kind::Key;
    // Qt::Key, Qt::MouseButton, or the gamepad button or axis number.
    int code = 0;
    // Axis events: the position, -1.0 to 1.0. In the input map only its sign
    // counts (which way the axis is pushed); buttons and keys ignore it.
    double axis_value = 0.0;
    // Whether the input is held (true) or let go (false).
    bool pressed = true;

    static InputEvent key(int qt_key, bool pressed = true);
    static InputEvent mouse_button(int qt_button, bool pressed = true);
    static InputEvent gamepad_button(int button, bool pressed = true);
    static InputEvent gamepad_axis(int axis, double value);

    // The event of a Qt key or mouse-button press or release; none for any
    // other event (and for auto-repeated keys).
    static std::optional<InputEvent> from_qt(const QEvent& event);

    // The file form above, and back. from_variant() answers none for any
    // value that is not an input event.
    QVariantMap to_variant() const;
    static std::optional<InputEvent> from_variant(const QVariant& value);

    // Whether two events name the same input (kind, code and, for axes, the
    // direction), whatever their state.
    bool same_input(const InputEvent& other) const;
    bool operator==(const InputEvent& other) const = default;
};

VELMORA_RUNTIME_EXPORT extern const QStringList GAMEPAD_BUTTONS;
VELMORA_RUNTIME_EXPORT extern const QStringList GAMEPAD_AXES;

// Named actions ("ui_accept", "jump"), each with a dead zone and the input
// events that trigger it, in the order they were added.
class VELMORA_RUNTIME_EXPORT InputMap {
public:
    static constexpr double DEFAULT_DEADZONE = 0.5;

    bool has_action(const QString& action) const { return _actions.contains(action); }
    QStringList actions() const { return _actions.keys(); }
    // Adds an action without events; an existing action of that name is left as it is.
    void add_action(const QString& action, double deadzone = DEFAULT_DEADZONE);
    void erase_action(const QString& action);
    // Adds `event` to an existing action; false when there is no such action
    // or the action holds that input already.
    bool add_event(const QString& action, const InputEvent& event);

    double deadzone(const QString& action) const;
    QList<InputEvent> events(const QString& action) const;

    // Whether `event` is one of the action's inputs: the same key, button, or
    // axis pushed the same way at least as far as the dead zone.
    bool matches(const QString& action, const InputEvent& event) const;
    // Every action that `event` matches, in name order.
    QStringList actions_for(const InputEvent& event) const;

private:
    struct Action {
        double deadzone = DEFAULT_DEADZONE;
        QList<InputEvent> events;
    };
    QMap<QString, Action> _actions;
};

} // namespace runtime
