#pragma once

#include "runtime_export.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace runtime {

class FrameClock;
struct SdlApi;

// Buttons and axes of the standard controller layout (a mapped controller of
// any make reports these; the values follow SDL's game-controller layout).
enum class PadButton {
    A,
    B,
    X,
    Y,
    Back,
    Guide,
    Start,
    LeftStick,
    RightStick,
    LeftShoulder,
    RightShoulder,
    DpadUp,
    DpadDown,
    DpadLeft,
    DpadRight,
    Misc,
    Paddle1,
    Paddle2,
    Paddle3,
    Paddle4,
    Touchpad,
};
enum class PadAxis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };

// The standard user-interface actions that gamepads and keys both give.
enum class UiAction { None, Accept, Cancel, Left, Right, Up, Down };

VELMORA_RUNTIME_EXPORT UiAction action_of(PadButton button);
// How far a stick must lean before it counts as a direction, and how far back
// it must come before the direction is let go (a gap, so a stick resting near
// the threshold does not chatter).
inline constexpr double STICK_PRESS = 0.5;
inline constexpr double STICK_RELEASE = 0.4;

// The game controllers: SDL's game-controller API with its mapping database,
// polled once per frame on the frame clock. Controllers plugged in or out
// while the application runs are opened and closed as they come and go.
//
// SDL is loaded at run time, on a worker thread, once `start()` is called
// (the main window calls it soon after its first frame is painted; without
// that, the controllers start START_FRAMES frames after the first). Loading it
// and the audio, display and device libraries it pulls in would otherwise
// delay the first frame. The frame after the library is loaded starts SDL's
// controller subsystem on the clock's thread, where every SDL call is made;
// until then, and for good when the library is missing or the subsystem
// cannot start, no controller is reported and nothing else changes.
//
// Everything a controller does reaches the rest of the application through
// `feed_button`/`feed_axis`, which turn it into the signals below; the window
// side of the runtime delivers those to the widgets.
//
// Mappings: SDL's built-in database, the SDL_GAMECONTROLLERCONFIG variable
// (Steam sets it), and a `gamecontrollerdb.txt` in the user data folder for
// controllers newer than the build.
class VELMORA_RUNTIME_EXPORT Gamepads : public QObject {
    Q_OBJECT
public:
    // The SDL library, by its name without the platform's prefix, suffix and
    // version (major version 0: "libSDL2-2.0.so.0" on Linux).
    static const QString LIBRARY;

    explicit Gamepads(FrameClock& clock, QObject* parent = nullptr);
    // Loads SDL from `library` (named as LIBRARY is, searched for as the
    // system searches for libraries) instead of LIBRARY.
    Gamepads(FrameClock& clock, const QString& library, QObject* parent = nullptr);
    ~Gamepads() override;

    // Starts loading SDL and its controller subsystem on a worker thread; a
    // later frame takes them over. Does nothing when already started.
    void start();
    static constexpr int START_FRAMES = 60;
    // Whether start() has been called.
    bool started() const { return _state != State::Idle; }
    // Starts the controllers if need be and waits at most `bound` for them,
    // then takes them over at once (for what needs them before a frame has
    // run, and for tests). Whether controllers are available.
    bool wait_until_started(std::chrono::milliseconds bound = std::chrono::seconds(10));

    // Whether the controller subsystem has started (without it no controller
    // is ever reported; nothing else changes).
    bool available() const { return _state == State::Available; }
    // Controllers connected and open now (none before the subsystem started;
    // those present then are reported by `connected` as it starts).
    int count() const { return int(_open.size()); }
    QString name(int device) const;

    // Reads every pending controller event. Runs in every frame while a
    // controller is known; with none, in every HOT_PLUG_FRAMES-th frame, which
    // is as often as a plugged-in controller needs to be noticed.
    void poll();
    static constexpr int HOT_PLUG_FRAMES = 8;

    // The way in for every controller input: from SDL's events, and from
    // anything else that stands for a controller.
    void feed_button(int device, PadButton button, bool pressed);
    void feed_axis(int device, PadAxis axis, double value);

Q_SIGNALS:
    void connected(int device, const QString& name);
    void disconnected(int device);
    void button(int device, runtime::PadButton button, bool pressed);
    void axis(int device, runtime::PadAxis axis, double value);
    // A standard action pressed or released, from the buttons or the left stick.
    void action(runtime::UiAction action, bool pressed);

private:
    enum class State { Idle, Starting, Available, Unavailable };
    struct Starting;

    void _take_over();
    void _open_device(int index);
    void _close_device(int device);
    void _stick(int device, PadAxis axis, double value);
    void _frame();

    QString _library;
    State _state = State::Idle;
    std::unique_ptr<Starting> _starting;
    // SDL's functions, once it is taken over.
    std::unique_ptr<SdlApi> _sdl;
    int _frames_unstarted = 0;
    int _frames_unpolled = 0;
    QHash<int, void*> _open;
    QHash<int, QString> _names;
    // Per device, the direction each stick axis holds now (None, or a direction).
    QHash<int, UiAction> _stick_x;
    QHash<int, UiAction> _stick_y;
};

} // namespace runtime

Q_DECLARE_METATYPE(runtime::PadButton)
Q_DECLARE_METATYPE(runtime::PadAxis)
Q_DECLARE_METATYPE(runtime::UiAction)
