/*
 * Translates player input between Qt events, InputEvent values and the records kept in files, and
 * looks up which named actions an input triggers. from_qt() and from_variant() both build their
 * results through the small factories such as key() and gamepad_axis(). An InputMap stores a
 * normalised copy of each event in add_event(). matches() then compares incoming events with those
 * copies through same_input(), and actions_for() asks matches() about every action.
 */
#include "input_map.h"

#include <QKeyEvent>
#include <QMetaEnum>
#include <QMouseEvent>

#include <cmath>

namespace runtime {

// The position in this list is the button's number, so "dpad_up" is 11. to_variant() reads the
// name at that position and from_variant() searches for it, so moving an entry changes what stored
// numbers and incoming codes mean.
const QStringList GAMEPAD_BUTTONS = {
    QStringLiteral("a"),
    QStringLiteral("b"),
    QStringLiteral("x"),
    QStringLiteral("y"),
    QStringLiteral("back"),
    QStringLiteral("guide"),
    QStringLiteral("start"),
    QStringLiteral("left_stick"),
    QStringLiteral("right_stick"),
    QStringLiteral("left_shoulder"),
    QStringLiteral("right_shoulder"),
    QStringLiteral("dpad_up"),
    QStringLiteral("dpad_down"),
    QStringLiteral("dpad_left"),
    QStringLiteral("dpad_right"),
    QStringLiteral("misc"),
    QStringLiteral("paddle1"),
    QStringLiteral("paddle2"),
    QStringLiteral("paddle3"),
    QStringLiteral("paddle4"),
    QStringLiteral("touchpad"),
};

// Ordered by axis number in the same way: "left_trigger" is 4.
const QStringList GAMEPAD_AXES = {
    QStringLiteral("left_x"),  QStringLiteral("left_y"),       QStringLiteral("right_x"),
    QStringLiteral("right_y"), QStringLiteral("left_trigger"), QStringLiteral("right_trigger"),
};

namespace {

const QString TYPE = QStringLiteral("type");
const QString KEY = QStringLiteral("key");
const QString BUTTON = QStringLiteral("button");
const QString AXIS = QStringLiteral("axis");
const QString DIRECTION = QStringLiteral("direction");

struct Named {
    const char* name;
    Qt::MouseButton button;
};
// The order matters here too, because a record may give a mouse button by its position in this
// table.
constexpr Named MOUSE_BUTTONS[] = {
    {"left", Qt::LeftButton}, {"right", Qt::RightButton},     {"middle", Qt::MiddleButton},
    {"back", Qt::BackButton}, {"forward", Qt::ForwardButton},
};

QString _type_name(InputEvent::Kind kind)
{
    switch (kind) {
    case InputEvent::Kind::Key:
        return QStringLiteral("key");
    case InputEvent::Kind::MouseButton:
        return QStringLiteral("mouse_button");
    case InputEvent::Kind::GamepadButton:
        return QStringLiteral("gamepad_button");
    case InputEvent::Kind::GamepadAxis:
        return QStringLiteral("gamepad_axis");
    }
    return {};
}

// Looks the name up in Qt's own enum table, so "Escape" is searched as "Key_Escape". The spelling
// must match the enumerator exactly, including case.
std::optional<int> _key_code(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString name = value.toString();
    if (name.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int code = QMetaEnum::fromType<Qt::Key>().keyToValue((QStringLiteral("Key_") + name).toLatin1().constData(),
                                                               &ok);
    if (!ok)
        return std::nullopt;
    return code;
}

QString _key_name(int code)
{
    // A code without an enumerator gives a null name and so an empty string, which _key_code()
    // refuses: the record of such a key cannot be read back.
    const char* name = QMetaEnum::fromType<Qt::Key>().valueToKey(code);
    return name ? QString::fromLatin1(name).mid(4) : QString();
}

// A whole number in [0, count) given as a number, or a name of `names`.
std::optional<int> _index(const QVariant& value, const QStringList& names)
{
    if (value.typeId() == QMetaType::QString) {
        const qsizetype index = names.indexOf(value.toString());
        return index < 0 ? std::nullopt : std::optional<int>(int(index));
    }
    // Only integer variants count as numbers; a double such as 1.0 is refused. The range is
    // checked in 64 bits, before the value is narrowed to int.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
        const qint64 number = value.toLongLong();
        if (number >= 0 && number < names.size())
            return int(number);
    }
    return std::nullopt;
}

std::optional<int> _mouse_code(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString) {
        for (const Named& named : MOUSE_BUTTONS) {
            if (value.toString() == QLatin1String(named.name))
                return int(named.button);
        }
        return std::nullopt;
    }
    // A number is a position in the table, not Qt's flag value: 2 gives Qt::MiddleButton, whose
    // own value is 4. Names were settled above, so the list only supplies the range for _index().
    QStringList names;
    for (const Named& named : MOUSE_BUTTONS)
        names << QLatin1String(named.name);
    const std::optional<int> index = _index(value, names);
    return index ? std::optional<int>(int(MOUSE_BUTTONS[*index].button)) : std::nullopt;
}

QString _mouse_name(int code)
{
    for (const Named& named : MOUSE_BUTTONS) {
        if (int(named.button) == code)
            return QLatin1String(named.name);
    }
    return {};
}

// Zero counts as positive, so callers for which a centred axis matters must test for it
// themselves.
double _sign(double value)
{
    return value < 0.0 ? -1.0 : 1.0;
}

} // namespace

InputEvent InputEvent::key(int qt_key, bool pressed)
{
    return {Kind::Key, qt_key, 0.0, pressed};
}

InputEvent InputEvent::mouse_button(int qt_button, bool pressed)
{
    return {Kind::MouseButton, qt_button, 0.0, pressed};
}

InputEvent InputEvent::gamepad_button(int button, bool pressed)
{
    return {Kind::GamepadButton, button, 0.0, pressed};
}

InputEvent InputEvent::gamepad_axis(int axis, double value)
{
    // Any position other than the exact centre counts as held; the dead zone belongs to an action
    // and is applied in InputMap::matches().
    return {Kind::GamepadAxis, axis, value, value != 0.0};
}

std::optional<InputEvent> InputEvent::from_qt(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto& key_event = static_cast<const QKeyEvent&>(event);
        // Without this, a key kept down would keep producing new events although the player
        // pressed it once.
        if (key_event.isAutoRepeat())
            return std::nullopt;
        return key(key_event.key(), event.type() == QEvent::KeyPress);
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        const auto& mouse_event = static_cast<const QMouseEvent&>(event);
        return mouse_button(int(mouse_event.button()), event.type() == QEvent::MouseButtonPress);
    }
    default:
        return std::nullopt;
    }
}

QVariantMap InputEvent::to_variant() const
{
    QVariantMap record{{TYPE, _type_name(kind)}};
    switch (kind) {
    case Kind::Key:
        record.insert(KEY, _key_name(code));
        break;
    case Kind::MouseButton:
        record.insert(BUTTON, _mouse_name(code));
        break;
    case Kind::GamepadButton:
        // value() answers an empty string for a number outside the list, where indexing would be
        // out of bounds.
        record.insert(BUTTON, GAMEPAD_BUTTONS.value(code));
        break;
    case Kind::GamepadAxis:
        record.insert(AXIS, GAMEPAD_AXES.value(code));
        // Only the side is written, so a position of -0.7 is stored as -1. The integer type is one
        // that from_variant() accepts.
        record.insert(DIRECTION, qint64(_sign(axis_value)));
        break;
    }
    return record;
}

std::optional<InputEvent> InputEvent::from_variant(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap record = value.toMap();
    const QString type = record.value(TYPE).toString();
    std::optional<int> code;
    if (type == QLatin1String("key")) {
        // The assignment inside the condition is intended: it keeps the code and tests whether
        // there is one.
        if ((code = _key_code(record.value(KEY))))
            return key(*code);
    } else if (type == QLatin1String("mouse_button")) {
        if ((code = _mouse_code(record.value(BUTTON))))
            return mouse_button(*code);
    } else if (type == QLatin1String("gamepad_button")) {
        if ((code = _index(record.value(BUTTON), GAMEPAD_BUTTONS)))
            return gamepad_button(*code);
    } else if (type == QLatin1String("gamepad_axis")) {
        const QVariant direction = record.value(DIRECTION);
        const bool numeric = direction.typeId() == QMetaType::LongLong || direction.typeId() == QMetaType::Double
                             || direction.typeId() == QMetaType::Int;
        // Zero points neither way, and NaN would pass the comparison with zero, hence the separate
        // finite test. The size of the number is dropped: -0.25 gives an axis value of -1.0.
        if (numeric && direction.toDouble() != 0.0 && std::isfinite(direction.toDouble())
            && (code = _index(record.value(AXIS), GAMEPAD_AXES)))
            return gamepad_axis(*code, _sign(direction.toDouble()));
    }
    return std::nullopt;
}

// Left_x at -0.2 and at -1.0 are the same input, while -0.2 and 0.2 are two different ones. An
// axis at 0.0 compares as if pushed the positive way.
bool InputEvent::same_input(const InputEvent& other) const
{
    if (kind != other.kind || code != other.code)
        return false;
    return kind != Kind::GamepadAxis || _sign(axis_value) == _sign(other.axis_value);
}

void InputMap::add_action(const QString& action, double deadzone)
{
    // The check keeps an existing action's events and dead zone, which insert() would replace.
    if (!_actions.contains(action))
        _actions.insert(action, Action{deadzone, {}});
}

void InputMap::erase_action(const QString& action)
{
    _actions.remove(action);
}

bool InputMap::add_event(const QString& action, const InputEvent& event)
{
    const auto it = _actions.find(action);
    if (it == _actions.end())
        return false;
    for (const InputEvent& held : it->events) {
        if (held.same_input(event))
            return false;
    }
    // The copy is brought to one form, held and with an axis value of -1.0 or 1.0, so stored
    // events do not depend on the state in which the input was captured.
    InputEvent stored = event;
    stored.pressed = true;
    if (stored.kind == InputEvent::Kind::GamepadAxis)
        stored.axis_value = _sign(stored.axis_value);
    it->events.append(stored);
    return true;
}

double InputMap::deadzone(const QString& action) const
{
    // An unknown action yields a default Action, so the answer is DEFAULT_DEADZONE, 0.5, and
    // cannot be told apart from a real setting; has_action() can tell.
    return _actions.value(action).deadzone;
}

QList<InputEvent> InputMap::events(const QString& action) const
{
    // The list is empty both for an unknown action and for one without events.
    return _actions.value(action).events;
}

// The pressed flag is not looked at, so letting go of a button matches just as pressing it does,
// and the caller has to read event.pressed.
bool InputMap::matches(const QString& action, const InputEvent& event) const
{
    const auto it = _actions.find(action);
    if (it == _actions.end())
        return false;
    // The first stored event naming the same input decides, since add_event() lets no second one
    // in. With a dead zone of 0.5, an axis at 0.5 matches and one at 0.49 does not. With a dead
    // zone of 0, the distance test alone would let a centred axis through.
    for (const InputEvent& held : it->events) {
        if (!held.same_input(event))
            continue;
        // An axis counts once pushed past the dead zone; a centred axis matches nothing.
        if (event.kind == InputEvent::Kind::GamepadAxis)
            return std::abs(event.axis_value) >= it->deadzone && event.axis_value != 0.0;
        return true;
    }
    return false;
}

QStringList InputMap::actions_for(const InputEvent& event) const
{
    QStringList found;
    // QMap iterates in key order, which is what puts the result in name order.
    for (auto it = _actions.cbegin(); it != _actions.cend(); ++it) {
        if (matches(it.key(), event))
            found << it.key();
    }
    return found;
}

} // namespace runtime
