/*
 * Turns a Qt event into an InputEvent: the type is compared first, which is what makes each cast
 * to a pad event valid, and everything else falls through to InputEvent::from_qt().
 */
#include "input_events.h"

#include "pad_events.h"

namespace runtime {

std::optional<InputEvent> input_event_of(const QEvent& event)
{
    if (event.type() == PadButtonEvent::event_type()) {
        const auto& pad = static_cast<const PadButtonEvent&>(event);
        return InputEvent::gamepad_button(int(pad.button()), pad.pressed());
    }
    if (event.type() == PadAxisEvent::event_type()) {
        const auto& pad = static_cast<const PadAxisEvent&>(event);
        return InputEvent::gamepad_axis(int(pad.axis()), pad.value());
    }
    return InputEvent::from_qt(event);
}

} // namespace runtime
