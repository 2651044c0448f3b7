#include "focus_navigation.h"

#include "pad_events.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

#include <limits>

namespace runtime {

namespace {

const char* const SCOPE_PROPERTY = "velmora_focus_scope";

bool _is_direction(UiAction action)
{
    return action == UiAction::Left || action == UiAction::Right || action == UiAction::Up || action == UiAction::Down;
}

bool _horizontal(UiAction direction)
{
    return direction == UiAction::Left || direction == UiAction::Right;
}

// Whether `candidate` lies in `direction` from `from`: it begins beyond
// `from`'s near edge (or past its far edge) and ends beyond its far edge, so
// a widget that merely sticks out a little to one side does not count.
bool _beyond(const QRect& from, const QRect& candidate, UiAction direction)
{
    const int f_left = from.x(), f_right = from.x() + from.width();
    const int f_top = from.y(), f_bottom = from.y() + from.height();
    const int c_left = candidate.x(), c_right = candidate.x() + candidate.width();
    const int c_top = candidate.y(), c_bottom = candidate.y() + candidate.height();
    switch (direction) {
    case UiAction::Right:
        return (f_left < c_left || f_right <= c_left) && f_right < c_right;
    case UiAction::Left:
        return (f_right > c_right || f_left >= c_right) && f_left > c_left;
    case UiAction::Down:
        return (f_top < c_top || f_bottom <= c_top) && f_bottom < c_bottom;
    case UiAction::Up:
        return (f_bottom > c_bottom || f_top >= c_bottom) && f_top > c_top;
    default:
        return false;
    }
}

// The gap between the two rectangles along the direction (0 when they overlap).
qint64 _gap_along(const QRect& from, const QRect& candidate, UiAction direction)
{
    const int end = from.x() + from.width();
    const int bottom = from.y() + from.height();
    switch (direction) {
    case UiAction::Right:
        return qMax(0, candidate.x() - end);
    case UiAction::Left:
        return qMax(0, from.x() - (candidate.x() + candidate.width()));
    case UiAction::Down:
        return qMax(0, candidate.y() - bottom);
    case UiAction::Up:
        return qMax(0, from.y() - (candidate.y() + candidate.height()));
    default:
        return 0;
    }
}

bool _in_band(const QRect& from, const QRect& candidate, UiAction direction)
{
    if (_horizontal(direction))
        return candidate.y() < from.y() + from.height() && candidate.y() + candidate.height() > from.y();
    return candidate.x() < from.x() + from.width() && candidate.x() + candidate.width() > from.x();
}

qint64 _offset_across(const QRect& from, const QRect& candidate, UiAction direction)
{
    const QPoint f = from.center();
    const QPoint c = candidate.center();
    return _horizontal(direction) ? qAbs(c.y() - f.y()) : qAbs(c.x() - f.x());
}

bool _takes_keyboard_focus(const QWidget* widget)
{
    bool by_keyboard = widget->focusPolicy() & Qt::TabFocus;
    // Qt lets only one button of an exclusive group be reached by Tab (it
    // takes the others' TabFocus away); by direction each can be reached.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
        button && (button->group() || button->autoExclusive()))
        by_keyboard = by_keyboard || (widget->focusPolicy() & Qt::ClickFocus);
    // A scroll area of widgets is their container, not a control: the focus
    // goes to what it holds.
    if (qobject_cast<const QScrollArea*>(widget))
        return false;
    return by_keyboard && widget->isVisible() && widget->isEnabled() && !widget->focusProxy() && widget->width() > 0
           && widget->height() > 0;
}

QRect _rect_in_window(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

QList<QWidget*> _candidates(QWidget* scope)
{
    QList<QWidget*> found;
    for (QWidget* widget : scope->findChildren<QWidget*>()) {
        if (widget->window() == scope->window() && _takes_keyboard_focus(widget))
            found.append(widget);
    }
    return found;
}

// The focus scope drawn on top inside `window` (the last one shown), or the
// window itself.
QWidget* _top_scope(QWidget* window)
{
    QWidget* top = window;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->property(SCOPE_PROPERTY).toBool() && widget->isVisible())
            top = widget;
    }
    return top;
}

// The first widget of the focus chain inside `scope` that takes the focus.
QWidget* _first_in(QWidget* scope)
{
    for (QWidget* widget = scope->nextInFocusChain(); widget && widget != scope; widget = widget->nextInFocusChain()) {
        if (scope->isAncestorOf(widget) && widget->window() == scope->window() && _takes_keyboard_focus(widget))
            return widget;
    }
    return nullptr;
}

void _focus(QWidget* widget)
{
    widget->setFocus(Qt::TabFocusReason);
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent))
            area->ensureWidgetVisible(widget);
    }
}

// Whether the focused widget uses this arrow key itself before the focus may
// move: text, lists, sliders and spin boxes do; a text field lets the arrow
// go at the edge of its text.
bool _uses_arrow(const QWidget* widget, int key)
{
    if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
        if (key == Qt::Key_Up || key == Qt::Key_Down)
            return false;
        if (field->hasSelectedText())
            return true;
        if (key == Qt::Key_Left)
            return field->cursorPosition() > 0;
        return field->cursorPosition() < field->text().size();
    }
    return qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QAbstractSlider*>(widget)
           || qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QTextEdit*>(widget)
           || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTabBar*>(widget);
}

} // namespace

void set_focus_scope(QWidget* widget, bool scope)
{
    if (widget)
        widget->setProperty(SCOPE_PROPERTY, scope);
}

QWidget* focus_scope_of(QWidget* widget)
{
    if (!widget)
        return nullptr;
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (w->isWindow() || w->property(SCOPE_PROPERTY).toBool())
            return w;
    }
    return widget->window();
}

int nearest_in_direction(const QRect& from, const QList<QRect>& candidates, UiAction direction)
{
    int best = -1;
    bool best_in_band = false;
    qint64 best_score = std::numeric_limits<qint64>::max();
    for (int i = 0; i < candidates.size(); ++i) {
        const QRect& candidate = candidates.at(i);
        if (!_beyond(from, candidate, direction))
            continue;
        const bool in_band = _in_band(from, candidate, direction);
        const qint64 along = _gap_along(from, candidate, direction);
        const qint64 across = _offset_across(from, candidate, direction);
        // Distance along the direction weighs more, so a widget straight
        // ahead wins over a nearer one off to the side.
        const qint64 score = 13 * along * along + across * across;
        if (best < 0 || (in_band && !best_in_band) || (in_band == best_in_band && score < best_score)) {
            best = i;
            best_in_band = in_band;
            best_score = score;
        }
    }
    return best;
}

QWidget* focus_neighbour(QWidget* from, UiAction direction)
{
    if (!from || !_is_direction(direction))
        return nullptr;
    QWidget* scope = focus_scope_of(from);
    QList<QWidget*> widgets = _candidates(scope);
    widgets.removeAll(from);
    QList<QRect> rects;
    rects.reserve(widgets.size());
    for (const QWidget* widget : std::as_const(widgets))
        rects.append(_rect_in_window(widget));
    const int index = nearest_in_direction(_rect_in_window(from), rects, direction);
    return index < 0 ? nullptr : widgets.at(index);
}

bool move_focus(QWidget* window, UiAction direction)
{
    if (!window || !_is_direction(direction))
        return false;
    window = window->window();
    QWidget* from = window->focusWidget();
    if (from && (from == window || !from->isVisible()))
        from = nullptr;
    QWidget* to = from ? focus_neighbour(from, direction) : _first_in(_top_scope(window));
    if (!to)
        return false;
    _focus(to);
    return true;
}

FocusNavigation::FocusNavigation(QObject* parent) : QObject(parent) {}

bool FocusNavigation::window_key(QWidget* window, QKeyEvent* event)
{
    const UiAction action = ui_action(event);
    if (event->type() != QEvent::KeyPress || !_is_direction(action))
        return false;
    // Taking the focus from nothing needs a fresh press: a held arrow that
    // the window's own handling used (turning pictures, say) must not end up
    // focusing its first widget.
    QWidget* focused = window->window()->focusWidget();
    const bool nothing_focused = !focused || focused->isWindow();
    if (!(event->isAutoRepeat() && nothing_focused))
        move_focus(window, action);
    return true;
}

bool FocusNavigation::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* focused = QApplication::focusWidget();
    // Without a focus widget (or when the window holds the focus itself) the
    // key goes to the window, which handles it after the window's watchers.
    if (!focused || focused->isWindow())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const UiAction action = ui_action(key);
    if (_is_direction(action)) {
        if (widget == focused) {
            if (_uses_arrow(widget, key->key()))
                return false;
        } else if (!widget->isAncestorOf(focused)) {
            return false;
        }
        // Left by the focused widget (or not for it to use): the focus
        // moves. The parents never get it, or a scroll area would scroll
        // and a button take the next widget in the chain, across the window.
        move_focus(focused->window(), action);
        return true;
    }
    if (widget == focused && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->click();
            return true;
        }
    }
    return false;
}

} // namespace runtime
