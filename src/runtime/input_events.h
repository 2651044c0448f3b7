#pragma once

#include "runtime/input_map.h"
#include "runtime_window_export.h"

#include <optional>

class QEvent;

namespace runtime {

// The input event a widget received, in the input map's terms: keys and
// mouse buttons, and the controller's buttons and axes as they are delivered
// to the widgets (PadButtonEvent, PadAxisEvent). None for any other event.
VELMORA_RUNTIME_WINDOW_EXPORT std::optional<InputEvent> input_event_of(const QEvent& event);

} // namespace runtime
