/*
 * Plugs a virtual SDL joystick into the running process and plays input on it. Each change is set
 * on the pad's own handle and followed by one tick of the shared frame clock, so it has been
 * through a frame when the call returns. If the controllers do not start or SDL refuses the
 * device, `_index` stays negative and the input calls do nothing.
 */
#include "virtual_pad.h"

#include "runtime/frame_clock.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace test_support {

VirtualPad::VirtualPad(runtime::Gamepads& gamepads, runtime::FrameClock& clock) : _clock(clock)
{
    // The controllers start on a worker thread; the pad is plugged into them
    // once they run.
    if (!gamepads.wait_until_started())
        return;
    _index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                       SDL_CONTROLLER_BUTTON_MAX, 0);
    if (_index < 0)
        return;
    // A handle of our own to set its state through; the runtime opens its own.
    _joystick = SDL_JoystickOpen(_index);
    _frame();
}

VirtualPad::~VirtualPad()
{
    unplug();
}

void VirtualPad::unplug()
{
    if (_index < 0)
        return;
    // Must be read before the handle is closed.
    const SDL_JoystickID id = SDL_JoystickInstanceID(static_cast<SDL_Joystick*>(_joystick));
    SDL_JoystickClose(static_cast<SDL_Joystick*>(_joystick));
    _joystick = nullptr;
    // Device indexes shift as controllers come and go, so the pad is looked up by its instance id,
    // not by the old `_index`.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    }
    _index = -1;
    _frame();
}

void VirtualPad::press(runtime::PadButton button)
{
    if (!_joystick)
        return;
    // The enumerator's value is used as SDL's button index, so the two numberings must agree.
    SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(_joystick), int(button), SDL_PRESSED);
    _frame();
}

void VirtualPad::release(runtime::PadButton button)
{
    if (!_joystick)
        return;
    SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(_joystick), int(button), SDL_RELEASED);
    _frame();
}

void VirtualPad::tap(runtime::PadButton button)
{
    // Takes two frames, so the button is seen down in one and up in the next.
    press(button);
    release(button);
}

void VirtualPad::tilt(runtime::PadAxis axis, double value)
{
    if (!_joystick)
        return;
    // Clamping keeps the result within Sint16: 0.5 becomes 16384, while 1.0 and 2.0 both become
    // 32767.
    const auto raw = Sint16(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
    SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(_joystick), int(axis), raw);
    _frame();
}

void VirtualPad::_frame()
{
    _clock.tick(1.0 / 60.0);
}

} // namespace test_support
