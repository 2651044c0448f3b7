#include "gamepad.h"

#include "app.h"
#include "frame_clock.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <SDL.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lc_gamepad, "velmora.gamepad")

namespace runtime {

namespace {

constexpr Uint32 SUBSYSTEMS = SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;

double _axis_value(Sint16 raw)
{
    return std::clamp(double(raw) / 32767.0, -1.0, 1.0);
}

bool _known_button(Uint8 button)
{
    return button <= Uint8(PadButton::Touchpad);
}

bool _known_axis(Uint8 axis)
{
    return axis <= Uint8(PadAxis::RightTrigger);
}

// Which direction a stick axis holds after moving to `value`, given the one
// it held before.
UiAction _stick_direction(UiAction held, double value, UiAction negative, UiAction positive)
{
    if (value <= -STICK_PRESS)
        return negative;
    if (value >= STICK_PRESS)
        return positive;
    if (held == negative && value <= -STICK_RELEASE)
        return negative;
    if (held == positive && value >= STICK_RELEASE)
        return positive;
    return UiAction::None;
}

} // namespace

UiAction action_of(PadButton button)
{
    switch (button) {
    case PadButton::A:
        return UiAction::Accept;
    case PadButton::B:
        return UiAction::Cancel;
    case PadButton::DpadLeft:
        return UiAction::Left;
    case PadButton::DpadRight:
        return UiAction::Right;
    case PadButton::DpadUp:
        return UiAction::Up;
    case PadButton::DpadDown:
        return UiAction::Down;
    default:
        return UiAction::None;
    }
}

Gamepads::Gamepads(FrameClock& clock, QObject* parent) : QObject(parent)
{
    // The application has its own signal handling and its own window; SDL
    // is asked for controllers only, and must report them while another
    // program's window (or none of SDL's) has the focus.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SUBSYSTEMS) != 0) {
        qCDebug(lc_gamepad, "controllers unavailable: %s", SDL_GetError());
        return;
    }
    _available = true;
    const QString database = user_data_dir() + QStringLiteral("/gamecontrollerdb.txt");
    if (QFileInfo(database).isFile()
        && SDL_GameControllerAddMappingsFromFile(QFile::encodeName(database).constData()) < 0)
        qCDebug(lc_gamepad, "mapping file not read: %s", SDL_GetError());
    // Controllers present at start are counted at once (the window asks at
    // its set-up); their "added" events on the first poll find them open.
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_IsGameController(index))
            _open_device(index);
    }
    connect(&clock, &FrameClock::frame, this, [this](double) { _frame(); });
}

void Gamepads::_frame()
{
    // Looking for new devices costs system calls in every poll; while SDL
    // knows of no device at all, that is all a poll would do.
    if (_open.isEmpty() && SDL_NumJoysticks() == 0 && ++_frames_unpolled < HOT_PLUG_FRAMES)
        return;
    _frames_unpolled = 0;
    poll();
}

Gamepads::~Gamepads()
{
    if (!_available)
        return;
    for (void* controller : std::as_const(_open))
        SDL_GameControllerClose(static_cast<SDL_GameController*>(controller));
    SDL_QuitSubSystem(SUBSYSTEMS);
}

QString Gamepads::name(int device) const
{
    return _names.value(device);
}

void Gamepads::poll()
{
    if (!_available)
        return;
    // Taking the events updates the controllers first (SDL pumps them), so
    // a separate SDL_GameControllerUpdate would read every device twice.
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED:
            _open_device(event.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            _close_device(event.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (_known_button(event.cbutton.button))
                feed_button(event.cbutton.which, PadButton(event.cbutton.button), event.cbutton.state == SDL_PRESSED);
            break;
        case SDL_CONTROLLERAXISMOTION:
            if (_known_axis(event.caxis.axis))
                feed_axis(event.caxis.which, PadAxis(event.caxis.axis), _axis_value(event.caxis.value));
            break;
        default:
            break;
        }
    }
}

void Gamepads::feed_button(int device, PadButton pressed_button, bool pressed)
{
    Q_EMIT button(device, pressed_button, pressed);
    if (const UiAction ui = action_of(pressed_button); ui != UiAction::None)
        Q_EMIT action(ui, pressed);
}

void Gamepads::feed_axis(int device, PadAxis moved_axis, double value)
{
    value = std::clamp(value, -1.0, 1.0);
    Q_EMIT axis(device, moved_axis, value);
    _stick(device, moved_axis, value);
}

void Gamepads::_stick(int device, PadAxis moved_axis, double value)
{
    QHash<int, UiAction>* held_by = nullptr;
    UiAction negative = UiAction::None;
    UiAction positive = UiAction::None;
    if (moved_axis == PadAxis::LeftX) {
        held_by = &_stick_x;
        negative = UiAction::Left;
        positive = UiAction::Right;
    } else if (moved_axis == PadAxis::LeftY) {
        // Down is positive on the standard layout.
        held_by = &_stick_y;
        negative = UiAction::Up;
        positive = UiAction::Down;
    } else {
        return;
    }
    const UiAction held = held_by->value(device, UiAction::None);
    const UiAction now = _stick_direction(held, value, negative, positive);
    if (now == held)
        return;
    (*held_by)[device] = now;
    if (held != UiAction::None)
        Q_EMIT action(held, false);
    if (now != UiAction::None)
        Q_EMIT action(now, true);
}

void Gamepads::_open_device(int index)
{
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (!controller) {
        qCDebug(lc_gamepad, "controller %d not opened: %s", index, SDL_GetError());
        return;
    }
    const int device = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    if (_open.contains(device)) {
        // Opened before (an "added" event for a controller already open).
        SDL_GameControllerClose(controller);
        return;
    }
    const char* raw_name = SDL_GameControllerName(controller);
    const QString controller_name = raw_name ? QString::fromUtf8(raw_name) : QStringLiteral("Controller");
    _open.insert(device, controller);
    _names.insert(device, controller_name);
    Q_EMIT connected(device, controller_name);
}

void Gamepads::_close_device(int device)
{
    const auto it = _open.find(device);
    if (it == _open.end())
        return;
    SDL_GameControllerClose(static_cast<SDL_GameController*>(it.value()));
    _open.erase(it);
    _names.remove(device);
    // A stick held at the moment of unplugging lets its direction go.
    for (QHash<int, UiAction>* held_by : {&_stick_x, &_stick_y}) {
        const UiAction held = held_by->take(device);
        if (held != UiAction::None)
            Q_EMIT action(held, false);
    }
    Q_EMIT disconnected(device);
}

} // namespace runtime
