#pragma once

#include "runtime/gamepad.h"

namespace runtime {
class FrameClock;
}

namespace test_support {

// A controller that exists only in software, plugged in for as long as the
// object lives. It is a device of SDL's own, so what it does reaches the
// application exactly as a real controller's input does: SDL's events, read
// by the runtime's poll in the next frame.
class VirtualPad {
public:
    // Waits for `gamepads` to start (bounded), plugs the controller in and
    // runs one frame, so `gamepads` has opened it.
    VirtualPad(runtime::Gamepads& gamepads, runtime::FrameClock& clock);
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool plugged() const { return _index >= 0; }
    // Each change runs one frame, in which the runtime reads it.
    void press(runtime::PadButton button);
    void release(runtime::PadButton button);
    void tap(runtime::PadButton button);
    void tilt(runtime::PadAxis axis, double value);
    // Unplugs the controller now (the destructor then does nothing).
    void unplug();

private:
    void _frame();

    runtime::FrameClock& _clock;
    int _index = -1;
    void* _joystick = nullptr;
};

} // namespace test_support
