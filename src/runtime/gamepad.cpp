#include "gamepad.h"

#include "app.h"
#include "frame_clock.h"

#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

#include <SDL.h>

#include <algorithm>
#include <future>
#include <system_error>

Q_LOGGING_CATEGORY(lc_gamepad, "velmora.gamepad")

namespace runtime {

// The SDL functions the controllers use, resolved from the library loaded at
// run time (the build needs SDL's headers only).
#define VELMORA_SDL_FUNCTIONS(X)                                                                                       \
    X(SetHint)                                                                                                         \
    X(InitSubSystem)                                                                                                   \
    X(QuitSubSystem)                                                                                                   \
    X(GetError)                                                                                                        \
    X(RWFromFile)                                                                                                      \
    X(GameControllerAddMappingsFromRW)                                                                                 \
    X(NumJoysticks)                                                                                                    \
    X(IsGameController)                                                                                                \
    X(GameControllerOpen)                                                                                              \
    X(GameControllerClose)                                                                                             \
    X(GameControllerGetJoystick)                                                                                       \
    X(GameControllerName)                                                                                              \
    X(JoystickInstanceID)                                                                                              \
    X(PollEvent)

struct SdlApi {
#define VELMORA_SDL_POINTER(name) decltype(&SDL_##name) name = nullptr;
    VELMORA_SDL_FUNCTIONS(VELMORA_SDL_POINTER)
#undef VELMORA_SDL_POINTER
};

// What the worker thread hands over: SDL's functions once the library is
// loaded, or why it is not.
struct Gamepads::Starting {
    std::future<std::unique_ptr<SdlApi>> sdl;
    QString error;
};

namespace {

constexpr Uint32 SUBSYSTEMS = SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;

// On the worker thread: loads `library` and resolves the functions; null,
// with `error` set, when either fails. Nothing of SDL runs here: what SDL
// keeps per thread would be lost with the worker, and every SDL call is
// the clock's thread's.
std::unique_ptr<SdlApi> _load_sdl(const QString& library_name, QString* error)
{
    // Never unloaded, not even by Qt's clean-up at exit: SDL keeps threads,
    // hints and handlers of its own while the process runs, and a later
    // start loads it again at no cost.
    QLibrary library(library_name, 0);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        *error = library.errorString();
        return nullptr;
    }
    auto sdl = std::make_unique<SdlApi>();
#define VELMORA_SDL_RESOLVE(name)                                                                                      \
    sdl->name = reinterpret_cast<decltype(&SDL_##name)>(library.resolve("SDL_" #name));                                \
    if (!sdl->name) {                                                                                                  \
        *error = QStringLiteral("%1 has no SDL_" #name).arg(library.fileName());                                       \
        return nullptr;                                                                                                \
    }
    VELMORA_SDL_FUNCTIONS(VELMORA_SDL_RESOLVE)
#undef VELMORA_SDL_RESOLVE
    return sdl;
}

// Starts the controller subsystem, with the mappings of `database` when it
// is a file. False when it does not start.
bool _start_subsystem(const SdlApi& sdl, const QString& database)
{
    // The application has its own signal handling and its own window; SDL
    // is asked for controllers only, and must report them while another
    // program's window (or none of SDL's) has the focus.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl.SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (sdl.InitSubSystem(SUBSYSTEMS) != 0) {
        qCDebug(lc_gamepad, "controllers unavailable: %s", sdl.GetError());
        return false;
    }
    if (QFileInfo(database).isFile()) {
        SDL_RWops* file = sdl.RWFromFile(QFile::encodeName(database).constData(), "rb");
        if (!file || sdl.GameControllerAddMappingsFromRW(file, 1) < 0)
            qCDebug(lc_gamepad, "mapping file not read: %s", sdl.GetError());
    }
    return true;
}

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

#if defined(Q_OS_WIN)
const QString Gamepads::LIBRARY = QStringLiteral("SDL2");
#else
const QString Gamepads::LIBRARY = QStringLiteral("SDL2-2.0");
#endif

Gamepads::Gamepads(FrameClock& clock, QObject* parent) : Gamepads(clock, LIBRARY, parent) {}

Gamepads::Gamepads(FrameClock& clock, const QString& library, QObject* parent) : QObject(parent), _library(library)
{
    connect(&clock, &FrameClock::frame, this, [this](double) { _frame(); });
}

void Gamepads::start()
{
    if (_state != State::Idle)
        return;
    _state = State::Starting;
    _starting = std::make_unique<Starting>();
    try {
        _starting->sdl = std::async(std::launch::async, _load_sdl, _library, &_starting->error);
    } catch (const std::system_error& error) {
        _starting->error = QString::fromLocal8Bit(error.what());
        std::promise<std::unique_ptr<SdlApi>> none;
        _starting->sdl = none.get_future();
        none.set_value(nullptr);
    }
}

bool Gamepads::wait_until_started(std::chrono::milliseconds bound)
{
    start();
    if (_state == State::Starting && _starting->sdl.wait_for(bound) == std::future_status::ready)
        _take_over();
    return available();
}

void Gamepads::_take_over()
{
    std::unique_ptr<SdlApi> sdl = _starting->sdl.get();
    const QString error = _starting->error;
    _starting.reset();
    _state = State::Unavailable;
    if (!sdl) {
        qCWarning(lc_gamepad, "controllers unavailable: %s", qUtf8Printable(error));
        return;
    }
    if (!_start_subsystem(*sdl, user_data_dir() + QStringLiteral("/gamecontrollerdb.txt")))
        return;
    _sdl = std::move(sdl);
    _state = State::Available;
    // Controllers present now are reported at once; their "added" events on
    // the first poll find them open.
    for (int index = 0; index < _sdl->NumJoysticks(); ++index) {
        if (_sdl->IsGameController(index))
            _open_device(index);
    }
}

void Gamepads::_frame()
{
    if (_state == State::Idle && ++_frames_unstarted >= START_FRAMES)
        start();
    if (_state == State::Starting && _starting->sdl.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        _take_over();
    if (_state != State::Available)
        return;
    // Looking for new devices costs system calls in every poll; while SDL
    // knows of no device at all, that is all a poll would do.
    if (_open.isEmpty() && _sdl->NumJoysticks() == 0 && ++_frames_unpolled < HOT_PLUG_FRAMES)
        return;
    _frames_unpolled = 0;
    poll();
}

Gamepads::~Gamepads()
{
    // A load under way ends before its worker's results go (the future
    // waits for it); its subsystem never started.
    if (_state != State::Available)
        return;
    for (void* controller : std::as_const(_open))
        _sdl->GameControllerClose(static_cast<SDL_GameController*>(controller));
    _sdl->QuitSubSystem(SUBSYSTEMS);
}

QString Gamepads::name(int device) const
{
    return _names.value(device);
}

void Gamepads::poll()
{
    if (_state != State::Available)
        return;
    // Taking the events updates the controllers first (SDL pumps them), so
    // a separate SDL_GameControllerUpdate would read every device twice.
    SDL_Event event;
    while (_sdl->PollEvent(&event)) {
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
    SDL_GameController* controller = _sdl->GameControllerOpen(index);
    if (!controller) {
        qCDebug(lc_gamepad, "controller %d not opened: %s", index, _sdl->GetError());
        return;
    }
    const int device = _sdl->JoystickInstanceID(_sdl->GameControllerGetJoystick(controller));
    if (_open.contains(device)) {
        // Opened before (an "added" event for a controller already open).
        _sdl->GameControllerClose(controller);
        return;
    }
    const char* raw_name = _sdl->GameControllerName(controller);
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
    _sdl->GameControllerClose(static_cast<SDL_GameController*>(it.value()));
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
