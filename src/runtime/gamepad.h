#pragma once

#include "runtime_export.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace runtime {

class FrameClock;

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
    explicit Gamepads(FrameClock& clock, QObject* parent = nullptr);
    ~Gamepads() override;

    // Whether the controller subsystem could start (without it no controller
    // is ever reported; nothing else changes).
    bool available() const { return _available; }
    // Controllers connected and open now.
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
    void _open_device(int index);
    void _close_device(int device);
    void _stick(int device, PadAxis axis, double value);
    void _frame();

    bool _available = false;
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
