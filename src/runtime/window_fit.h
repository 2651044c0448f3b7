#pragma once

#include "runtime_window_export.h"

#include <QRect>
#include <QSize>

class QWidget;

// The main window on the screen it is on: its first size and every restore
// lie inside the screen's available area (without the desktop's panels), at
// any scale, and a minimum size keeps its layout whole where the screen has
// room for it.
namespace runtime::window_fit {

// The size the window asks for at its first showing, in logical pixels.
inline constexpr QSize FIRST_SIZE{1280, 760};
// The smallest size at which the window's layout stays whole.
inline constexpr QSize MINIMUM_SIZE{1000, 560};

// MINIMUM_SIZE, no larger than `available`.
VELMORA_RUNTIME_WINDOW_EXPORT QSize minimum_size(const QSize& available);

// `frame` (the window with its frame, if it has one) shrunk to `available`
// where it is larger, but never below `minimum`, then moved the least
// that brings it inside.
VELMORA_RUNTIME_WINDOW_EXPORT QRect fitted(const QRect& frame, const QRect& available, const QSize& minimum);

// The first frame of a window wanting `wanted` on `available`: fitted and
// centred there.
VELMORA_RUNTIME_WINDOW_EXPORT QRect first_frame(const QSize& wanted, const QRect& available, const QSize& minimum);

// Keeps `window` (a top-level widget) fitting its screen from now on: at
// its first showing, whenever it is restored to a plain window, and when it
// moves to another screen or that screen's available area changes.
VELMORA_RUNTIME_WINDOW_EXPORT void keep_fitted(QWidget* window);

} // namespace runtime::window_fit
