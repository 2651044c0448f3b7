#pragma once

#include "runtime/gamepad.h"
#include "runtime_window_export.h"

#include <QObject>
#include <QRect>

class QKeyEvent;
class QWidget;

namespace runtime {

// Moving the keyboard focus by direction, as the arrow keys and the d-pad do
// in every window of the application. The focus goes to the nearest widget
// that takes the focus by keyboard in that direction, staying inside the
// focus scope of the widget that has it.

// A focus scope keeps directional focus moves inside it (a modal layer,
// for example). The window is always one.
VELMORA_RUNTIME_WINDOW_EXPORT void set_focus_scope(QWidget* widget, bool scope = true);
VELMORA_RUNTIME_WINDOW_EXPORT QWidget* focus_scope_of(QWidget* widget);

// Of `candidates` (rectangles in one coordinate system), the position of the
// one nearest to `from` in `direction`, or -1. A candidate counts when it
// lies in that direction (it begins beyond `from`'s near edge and ends beyond
// its far one); those overlapping `from`'s band across the direction come
// first, then the nearest by distance along the direction (weighted) and
// across it.
VELMORA_RUNTIME_WINDOW_EXPORT int nearest_in_direction(const QRect& from, const QList<QRect>& candidates,
                                                       UiAction direction);

// The widget the focus would move to from `from` in `direction`, or none.
VELMORA_RUNTIME_WINDOW_EXPORT QWidget* focus_neighbour(QWidget* from, UiAction direction);
// Moves the focus from the focus widget of `window` (or, when none has it or
// the window holds it itself, to the first widget of the focus scope on top
// that takes it). Returns whether it moved.
VELMORA_RUNTIME_WINDOW_EXPORT bool move_focus(QWidget* window, UiAction direction);

// Arrow keys on widgets that do not use them themselves (buttons, boxes,
// option lists, labels) move the focus by direction at once, and Return or
// Enter on a focused button presses it. Widgets that use the arrows (text
// fields at the edge of their text excepted, lists, sliders) get them first;
// what they leave goes to the window, whose own handling moves the focus.
// Installed on the application once, by the runtime.
class VELMORA_RUNTIME_WINDOW_EXPORT FocusNavigation : public QObject {
    Q_OBJECT
public:
    explicit FocusNavigation(QObject* parent = nullptr);

    // The window's own handling of an arrow key that no widget consumed.
    static bool window_key(QWidget* window, QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace runtime
