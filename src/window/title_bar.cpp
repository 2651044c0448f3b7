/*
 * Draws the launcher's own title bar in one of three looks and turns pointer input on it into
 * window moves, maximizing, minimizing and close requests; a second widget lays invisible resize
 * grips along the window's border. A style name is chosen first from the options and the platform,
 * and setup() then fixes the bar's height, font and visibility from it. Painting and hit testing
 * share the rectangles that layout_buttons() computes, so what is drawn is what can be pressed.
 * Moves and resizes are handed to the window system through the native window handle.
 */
#include "title_bar.h"

#include "launcher/platform.h"
#include "runtime/app.h"
#include "runtime/main_window.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>

namespace title_bar {

namespace {

Q_LOGGING_CATEGORY(lc_title_bar, "velmora.window", QtWarningMsg)

const QLatin1String STYLE_OPTION("--titlebar=");
// The values the option accepts, compared with case: "Vista" counts as unknown. A style added here
// also needs a height, button rectangles and a drawing method.
const QStringList STYLES{QStringLiteral("vista"), QStringLiteral("unity"), QStringLiteral("leopard"),
                         QStringLiteral("none")};

// The value of the first "--titlebar=" option; none without one.
std::optional<QString> _style_option(const QStringList& user_options)
{
    // The first match wins even when its value is unknown; a valid option after it is not looked
    // at.
    for (const QString& argument : user_options) {
        if (argument.startsWith(STYLE_OPTION))
            return argument.mid(STYLE_OPTION.size());
    }
    return std::nullopt;
}

QColor _lightened(const QColor& c)
{
    // Moves each colour channel a quarter of the way to white and keeps the alpha: 0.4 becomes 0.4
    // + 0.6 * 0.25 = 0.55.
    return QColor::fromRgbF(c.redF() + (1 - c.redF()) * 0.25f, c.greenF() + (1 - c.greenF()) * 0.25f,
                            c.blueF() + (1 - c.blueF()) * 0.25f, c.alphaF());
}

QColor _darkened(const QColor& c)
{
    // Takes a quarter off each colour channel, so 0.8 becomes 0.6; the alpha stays.
    return QColor::fromRgbF(c.redF() * 0.75f, c.greenF() * 0.75f, c.blueF() * 0.75f, c.alphaF());
}

QColor _white(qreal alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

QColor _black(qreal alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

void _vertical_gradient(QPainter& p, const QRectF& rect, const QColor& top, const QColor& bottom)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.fillRect(rect, gradient);
}

void _thin_line(QPainter& p, qreal y, qreal width, const QColor& colour)
{
    // Filled as a rectangle whose top is y, so it covers exactly one row. An antialiased 1 px
    // stroke along a whole coordinate would spread over two.
    p.fillRect(QRectF(0, y, width, 1), colour);
}

void _disc(QPainter& p, const QPointF& centre, qreal radius, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, radius, radius);
}

void _line(QPainter& p, const QPointF& a, const QPointF& b, qreal width, const QColor& colour)
{
    // Flat caps end the stroke at a and b; square caps would lengthen the glyphs by half the pen's
    // width at both ends.
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(a, b);
}

QFont _title_font_for(const QString& style)
{
    QStringList families;
    int weight = 400;
    if (style == QLatin1String("vista")) {
        families = {QStringLiteral("Segoe UI"), QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")};
    } else if (style == QLatin1String("unity")) {
        families = {QStringLiteral("Ubuntu"), QStringLiteral("Ubuntu Medium"), QStringLiteral("DejaVu Sans")};
        weight = 700;
    } else if (style == QLatin1String("leopard")) {
        families = {QStringLiteral("Lucida Grande"), QStringLiteral("Helvetica Neue"), QStringLiteral("Helvetica"),
                    QStringLiteral("DejaVu Sans")};
        weight = 700;
    } else {
        families = {QStringLiteral("DejaVu Sans")};
    }
    // The families stand in order of preference and the first installed one wins, whatever its
    // case. If none is installed the last is still asked for, and Qt substitutes a font.
    const QStringList installed = QFontDatabase::families();
    QString chosen = families.last();
    for (const QString& family : families) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            chosen = family;
            break;
        }
    }
    QFont font(chosen);
    font.setWeight(QFont::Weight(weight));
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    return font;
}

bool _windowed(const QWidget* widget)
{
    // The state is that of the top-level window, not of the widget passed in. A maximized,
    // minimized or fullscreen window must not be resized from its border.
    const Qt::WindowStates state = widget->window()->windowState();
    return !(state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

// One invisible resize grip.
class Grip : public QWidget {
public:
    Grip(Qt::Edges edges, Qt::CursorShape cursor, QWidget* parent) : QWidget(parent), _edges(edges)
    {
        setCursor(cursor);
        setMouseTracking(true);
    }

protected:
    // Pointer events are handled here rather than in the separate handlers, so that they are all
    // accepted in one place and do not travel on to the parent.
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // With another button, or while the window is not in its normal state, the press is
            // still swallowed but starts nothing.
            if (mouse->button() == Qt::LeftButton && _windowed(this)) {
                // There is no handle until the native window exists; the signal below goes out
                // either way.
                if (QWindow* handle = window()->windowHandle())
                    handle->startSystemResize(_edges);
                // The grip has no signal of its own and reports through the layer that owns it.
                if (auto* edges = qobject_cast<ResizeEdges*>(parentWidget()))
                    emit edges->resize_started(_edges);
            }
            event->accept();
            return true;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            event->accept();
            return true; // grips stop pointer input
        default:
            return QWidget::event(event);
        }
    }

private:
    Qt::Edges _edges;
};

// Describes one grip relative to the layer: each side is its anchor times the layer's width or
// height, plus its offset in pixels.
struct GripSpec {
    const char* name;
    qreal anchors[4]; // left, top, right, bottom as fractions of the parent
    int offsets[4];
    Qt::Edges edges;
    Qt::CursorShape cursor;
};

constexpr int G = ResizeEdges::GRIP;
// The order matters twice. _place_grips() pairs the grips with these entries by position, and
// later children lie above earlier ones, so the corners, 2 * G on a side, win where they overlap
// the edge strips.
const GripSpec GRIPS[] = {
    {"top", {0, 0, 1, 0}, {0, 0, 0, G}, Qt::TopEdge, Qt::SizeVerCursor},
    {"bottom", {0, 1, 1, 1}, {0, -G, 0, 0}, Qt::BottomEdge, Qt::SizeVerCursor},
    {"left", {0, 0, 0, 1}, {0, 0, G, 0}, Qt::LeftEdge, Qt::SizeHorCursor},
    {"right", {1, 0, 1, 1}, {-G, 0, 0, 0}, Qt::RightEdge, Qt::SizeHorCursor},
    {"top_left", {0, 0, 0, 0}, {0, 0, 2 * G, 2 * G}, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
    {"top_right", {1, 0, 1, 0}, {-2 * G, 0, 0, 2 * G}, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor},
    {"bottom_left", {0, 1, 0, 1}, {0, -2 * G, 2 * G, 0}, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor},
    {"bottom_right", {1, 1, 1, 1}, {-2 * G, -2 * G, 0, 0}, Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor},
};

} // namespace

// Decides in a fixed order: a known style from the options, then the systems and sessions that get
// no bar, then the look of the desktop system. The environment comes in as a function, so the
// result depends on the arguments alone.
QString style_for(const QStringList& user_options, const QString& platform_key, const QString& os_name,
                  const std::function<QString(const char*)>& environment)
{
    // A style nobody draws would leave a bar of no height that can neither
    // move nor close the window: such a value is the platform's own style.
    if (const std::optional<QString> chosen = _style_option(user_options); chosen && STYLES.contains(*chosen))
        return *chosen;
    if (platform_key == QLatin1String("xbox") || os_name == QLatin1String("Android") || os_name == QLatin1String("iOS")
        || os_name == QLatin1String("Web"))
        return QStringLiteral("none");
    // Either variable marks a gamescope session. This has to come before the system names, since
    // such a session would otherwise end at "unity" on Linux.
    if (environment("XDG_CURRENT_DESKTOP").toLower() == QLatin1String("gamescope")
        || !environment("GAMESCOPE_WAYLAND_DISPLAY").isEmpty())
        return QStringLiteral("none");
    if (os_name == QLatin1String("Windows"))
        return QStringLiteral("vista");
    if (os_name == QLatin1String("macOS"))
        return QStringLiteral("leopard");
    // What is left, Linux included, gets this look.
    return QStringLiteral("unity");
}

std::optional<QString> unknown_style_option(const QStringList& user_options)
{
    // Gives a value only when the option is present and names no known style; both a missing
    // option and a valid one give none.
    const std::optional<QString> chosen = _style_option(user_options);
    return chosen && !STYLES.contains(*chosen) ? chosen : std::nullopt;
}

QString style_for_platform()
{
    // Without an App object there are no options to read, so the platform alone decides and
    // nothing is warned about.
    const QStringList options = runtime::App::instance() ? runtime::App::instance()->user_args() : QStringList();
    if (const std::optional<QString> unknown = unknown_style_option(options)) {
        // Once per process: a window rebuilt by an in-process restart asks again.
        static bool warned = false;
        if (!warned) {
            warned = true;
            const QString text = QStringLiteral("velmora-launcher: the title bar style \"%1\" is unknown (use vista, "
                                                "unity, leopard or none); the system's own style is used")
                                     .arg(*unknown);
            qCWarning(lc_title_bar).noquote() << text;
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        }
    }
    // The unknown value is passed along unchanged; style_for() skips it by itself and goes on to
    // the platform's choice.
    return style_for(options, platform::key(), runtime::os_name(),
                     [](const char* name) { return qEnvironmentVariable(name); });
}

// Both "none" and a value not listed here give 0, which setup() turns into a bar without height.
qreal height_for(const QString& value)
{
    if (value == QLatin1String("vista"))
        return 30;
    if (value == QLatin1String("unity"))
        return 28;
    if (value == QLatin1String("leopard"))
        return 24;
    return 0;
}

TitleBar::TitleBar(QWidget* parent) : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held, and the hover looks would
    // never appear.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _font = _title_font_for(_style);
    // The bar stays hidden until setup() gives it a style, so an unconfigured bar takes no room in
    // a layout.
    hide();
}

void TitleBar::setup(const QString& value, const QString& window_title, const QImage& window_icon)
{
    _style = value;
    _title = window_title;
    _icon = window_icon;
    // The scaled copy is checked only against the screen's scale, so a new icon of the same scale
    // would go on showing the old picture if this were not cleared.
    _icon_drawn = QImage();
    _font = _title_font_for(value);
    // The same minimum and maximum pin the height, for example at 30 for "vista", while the width
    // follows the layout.
    const int height = int(height_for(value));
    setMinimumHeight(height);
    setMaximumHeight(height);
    setVisible(value != QLatin1String("none"));
    // The window's frame is this bar while it is shown: a scene without one
    // gets the system's frame back.
    setProperty(runtime::DRAWS_WINDOW_FRAME, value != QLatin1String("none"));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // True when the bar would show once its window does, even if that window is still hidden, so
    // the frame can go before the first showing.
    if (isVisibleTo(window()))
        _make_window_frameless();
    // The bar may later be moved to another window along with the part it sits in; eventFilter()
    // notices that through this watch.
    _watch_window();
    update();
}

void TitleBar::_watch_window()
{
    // The filter is taken off the former window first, so that only the current one reports to the
    // bar.
    if (_watched_window)
        _watched_window->removeEventFilter(this);
    _watched_window = window();
    // A bar without a parent is its own window and needs no filter on itself.
    if (_watched_window != this)
        _watched_window->installEventFilter(this);
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event)
{
    // A bar set up in a part built on its own follows that part into the
    // window it is placed in. A window that is not shown yet loses its frame
    // right away: changing its flags once it is shown makes the system window
    // anew, so it would come up framed, be painted, and come up again.
    if (watched == _watched_window && event->type() == QEvent::ParentChange) {
        // The former top-level widget now has a parent, so window() gives a different widget. The
        // watch moves there first, and the frame is then removed from that new window.
        _watch_window();
        if (isVisibleTo(window()) && !window()->isVisible())
            _make_window_frameless();
    }
    // The event is only observed; the base returns false, so the window still handles it.
    return QWidget::eventFilter(watched, event);
}

void TitleBar::_make_window_frameless()
{
    QWidget* win = window();
    // Nothing is done for a bar that is its own window, for the "none" style, or when the frame is
    // already gone. The last check lets setup(), eventFilter() and showEvent() all call this
    // without rebuilding the window each time.
    if (win == this || _style == QLatin1String("none") || (win->windowFlags() & Qt::FramelessWindowHint))
        return;
    // Both are read before the flag changes, because changing window flags hides a visible window.
    // It is then given its state back and shown again; a window that was hidden stays hidden.
    const bool shown = win->isVisible();
    const Qt::WindowStates state = win->windowState();
    win->setWindowFlag(Qt::FramelessWindowHint, true);
    if (shown) {
        win->setWindowState(state);
        win->show();
    }
}

// The timer is tied to the bar, so the delayed call is dropped if the bar is destroyed before the
// event loop gets to it.
void TitleBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Changing the window's flags while it is being shown is not allowed:
    // do it right after.
    QTimer::singleShot(0, this, [this] { _make_window_frameless(); });
}

void TitleBar::layout_buttons()
{
    // The list is rebuilt from the current size and stays empty for "none", so no point then hits
    // a button.
    _buttons.clear();
    const qreal w = width();
    const qreal h = height();
    if (_style == QLatin1String("vista")) {
        // Placed from the right edge and touching each other: at width 800, minimize spans 696 to
        // 722, maximize 722 to 748 and close 748 to 792, which leaves 8 px.
        _buttons.emplace_back(QStringLiteral("close"), QRectF(w - 52, 0, 44, 19));
        _buttons.emplace_back(QStringLiteral("maximize"), QRectF(w - 78, 0, 26, 19));
        _buttons.emplace_back(QStringLiteral("minimize"), QRectF(w - 104, 0, 26, 19));
    } else if (_style == QLatin1String("unity")) {
        // Centred in the bar's height: (28 - 18) / 2 = 5. The buttons start 24 px apart from the
        // left edge.
        const qreal y = (h - 18) / 2;
        _buttons.emplace_back(QStringLiteral("close"), QRectF(8, y, 18, 18));
        _buttons.emplace_back(QStringLiteral("minimize"), QRectF(32, y, 18, 18));
        _buttons.emplace_back(QStringLiteral("maximize"), QRectF(56, y, 18, 18));
    } else if (_style == QLatin1String("leopard")) {
        // (24 - 13) / 2 = 5.5, so these discs are centred between whole pixels.
        const qreal y = (h - 13) / 2;
        _buttons.emplace_back(QStringLiteral("close"), QRectF(9, y, 13, 13));
        _buttons.emplace_back(QStringLiteral("minimize"), QRectF(30, y, 13, 13));
        _buttons.emplace_back(QStringLiteral("maximize"), QRectF(51, y, 13, 13));
    }
}

QString TitleBar::button_at(const QPointF& point) const
{
    // Each button reaches 2 px past its drawn rectangle, and the first match in the list wins. At
    // width 800 in "vista", x 747 is inside maximize but also inside close's enlarged 746 to 794,
    // so it gives close. An empty result means bare bar.
    for (const auto& [name, rect] : _buttons) {
        if (rect.adjusted(-2, -2, 2, 2).contains(point))
            return name;
    }
    return {};
}

QRectF TitleBar::_rect_of(const QString& button) const
{
    // Gives the drawn rectangle without the 2 px margin, or a null one for a name that is not laid
    // out.
    for (const auto& [name, rect] : _buttons) {
        if (name == button)
            return rect;
    }
    return {};
}

bool TitleBar::event(QEvent* event)
{
    // Every pointer event that reaches the bar stops here.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        // The base runs the matching handler first. Accepting afterwards overrides a handler that
        // ignored the event, as the default wheel handler does, so it does not go on to the
        // parent.
        QWidget::event(event);
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    // The system move starts once the held pointer travels: started at the
    // press, a tap whose release came before the system took the move over
    // left the window following the pointer until the next click, and the
    // move's grab swallowed the second press of a double click.
    if (_move_from && (event->buttons() & Qt::LeftButton)
        && (event->position() - *_move_from).manhattanLength() >= MOVE_DISTANCE) {
        // Cleared first, so one drag asks for the system move only once. The start point is set
        // only by a press on bare bar, so dragging from a button does not move the window.
        _move_from.reset();
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove();
        emit move_started();
    }
    // Repaints only when the pointer enters another button or leaves one, not on each move.
    const QString over = button_at(event->position());
    if (over != _hovered) {
        _hovered = over;
        update();
    }
}

void TitleBar::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Without this the last button would keep its hover look after the pointer left the bar.
    if (!_hovered.isEmpty()) {
        _hovered.clear();
        update();
    }
}

void TitleBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The "vista" buttons hang on the right edge, so their rectangles must follow a new width
    // before the next hit test.
    layout_buttons();
    update();
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Kept so that mouseDoubleClickEvent() can tell whether this same press is reported to it
    // again.
    _last_press_time = event->timestamp();
    _press(event->position(), false);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Some platforms deliver the second press as a press and then a double
    // click with the same time stamp; the press already did its part.
    if (event->timestamp() == _last_press_time && _last_press_time != 0) {
        // On a button nothing more is due, since the press has already marked it as held. On bare
        // bar only the double click's own effect is missing.
        if (button_at(event->position()).isEmpty()) {
            _move_from.reset();
            _toggle_maximize();
        }
        return;
    }
    // Here the double click stands in place of the second press, so it must act as one; otherwise
    // every second click of a fast series on a button would be lost.
    _last_press_time = event->timestamp();
    _press(event->position(), true);
}

void TitleBar::_press(const QPointF& point, bool second_of_double_click)
{
    const QString over = button_at(point);
    // Buttons are checked before the double click, so clicking one twice quickly does not also
    // maximize the window.
    if (!over.isEmpty()) {
        _pressed_button = over;
        update();
        return;
    }
    if (second_of_double_click) {
        // The start point is dropped, or the pointer's next travel would drag the window that was
        // just maximized or restored.
        _move_from.reset();
        _toggle_maximize();
        return;
    }
    // Only remembers the point; mouseMoveEvent() starts the move once the pointer has gone far
    // enough.
    _move_from = point;
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _move_from.reset();
    // Copied and cleared before acting, so the bar no longer holds a pressed button when the
    // action changes the window.
    const QString held = _pressed_button;
    _pressed_button.clear();
    update();
    // Acts only if the release lands on the button that was pressed; sliding off it cancels the
    // click.
    if (!held.isEmpty() && button_at(event->position()) == held)
        _activate(held);
}

void TitleBar::_activate(const QString& button)
{
    // Closing is only asked for by signal, and whoever is connected decides. The other two act on
    // the window directly.
    if (button == QLatin1String("close"))
        emit close_requested();
    else if (button == QLatin1String("minimize"))
        window()->showMinimized();
    else if (button == QLatin1String("maximize"))
        _toggle_maximize();
}

void TitleBar::_toggle_maximize()
{
    QWidget* win = window();
    // Asks the window itself rather than a flag kept here, so a change made by the system's own
    // means is respected.
    if (win->windowState() & Qt::WindowMaximized)
        win->showNormal();
    else
        win->showMaximized();
}

void TitleBar::paintEvent(QPaintEvent*)
{
    if (_style == QLatin1String("none"))
        return;
    // Laid out again because setup() can change the style without a resize event.
    layout_buttons();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_style == QLatin1String("vista"))
        _draw_vista(painter);
    else if (_style == QLatin1String("unity"))
        _draw_unity(painter);
    else if (_style == QLatin1String("leopard"))
        _draw_leopard(painter);
}

void TitleBar::_draw_title(QPainter& painter, qreal x, const QColor& colour, const QColor* shadow)
{
    painter.setFont(_font);
    // Half the height plus 5 sets the 13 px text at about mid-height: in a bar of 28 the baseline
    // is at 19.
    const qreal baseline = height() / 2.0 + 5;
    // The shadow is drawn first and 1 px lower, so the text covers it; null leaves it out.
    if (shadow) {
        painter.setPen(*shadow);
        painter.drawText(QPointF(x, baseline + 1), _title);
    }
    painter.setPen(colour);
    painter.drawText(QPointF(x, baseline), _title);
}

void TitleBar::_draw_vista(QPainter& p)
{
    const qreal w = width();
    const qreal h = height();
    _vertical_gradient(p, QRectF(0, 0, w, h), QColor(0x5f, 0x8f, 0xb0), QColor(0x2a, 0x4f, 0x6b));
    // A sheen over the upper 48 percent, ending in a hard edge there: 14.4 px in a bar of 30.
    _vertical_gradient(p, QRectF(0, 0, w, h * 0.48), _white(0.32), _white(0.1));
    p.save();
    p.setClipRect(rect());
    // Six faint slanted streaks 38 px apart, starting at 55 percent of the width and leaning 60 px
    // to the left. At width 800 the first runs from x 440 at the top to 380 at the bottom.
    for (int i = 0; i < 6; ++i)
        _line(p, QPointF(0.55 * w + 38 * i, 0), QPointF(0.55 * w + 38 * i - 60, h), 14, _white(0.035));
    p.restore();
    _thin_line(p, h - 1, w, _black(0.45));
    _thin_line(p, 0, w, _white(0.35));

    qreal title_x = 8;
    if (!_icon.isNull()) {
        // Scaled down once per scale it is drawn at, with averaging: a large
        // icon drawn straight into 16 x 16 would alias, and one made for 16
        // device pixels would blur on a HiDPI screen.
        const qreal ratio = std::max(1.0, std::abs(p.deviceTransform().m11()));
        // The copy's own pixel ratio serves as the cache key, so moving to a screen of another
        // scale makes a new one. At ratio 1.5 the side is 24 device pixels, still drawn as 16.
        if (_icon_drawn.isNull() || _icon_drawn.devicePixelRatio() != ratio) {
            const int side = int(std::lround(16 * ratio));
            _icon_drawn = _icon.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            _icon_drawn.setDevicePixelRatio(ratio);
        }
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(8, (h - 16) / 2, 16, 16), _icon_drawn);
        p.restore();
        // 8 px margin, 16 px icon and 6 px gap; without an icon the title starts at 8.
        title_x = 30;
    }
    // The title sits in a light halo, drawn four times 1 px off, then once
    // in place in dark ink.
    p.setFont(_font);
    const qreal baseline = h / 2 + 5;
    p.setPen(_white(0.35));
    for (const QPointF offset : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
        p.drawText(QPointF(title_x, baseline) + offset, _title);
    p.setPen(QColor(0x0b, 0x1a, 0x26));
    p.drawText(QPointF(title_x, baseline), _title);

    for (const QString& name : {QStringLiteral("minimize"), QStringLiteral("maximize"), QStringLiteral("close")}) {
        const QRectF r = _rect_of(name);
        const bool is_close = name == QLatin1String("close");
        QColor top = is_close ? QColor(0xe8, 0xa0, 0x8a) : QColor(0xd6, 0xe6, 0xf2);
        QColor bottom = is_close ? QColor(0xb2, 0x31, 0x1a) : QColor(0x5d, 0x87, 0xa6);
        const bool hovered = _hovered == name;
        if (hovered) {
            top = _lightened(top);
            bottom = is_close ? QColor(0xff, 0x3b, 0x1a) : QColor(0x3a, 0xa9, 0xe8);
        }
        // Applied after the hover colours, so a button that is held under the pointer shows the
        // hover look darkened.
        if (_pressed_button == name) {
            top = _darkened(top);
            bottom = _darkened(bottom);
        }
        _vertical_gradient(p, r, top, bottom);
        _vertical_gradient(p, QRectF(r.x() + 1, r.y() + 1, r.width() - 2, 0.45 * r.height()), _white(0.55),
                           _white(0.15));
        // The glow is painted over the button's fill but before its outline and glyph, which
        // therefore stay crisp. It is wider than the bar's button is high and spills onto the bar
        // around it.
        if (is_close && hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(1, 0.35f, 0.1f, 0.25f));
            p.drawEllipse(r.center() + QPointF(0, 4), 16, 16);
        }
        p.setPen(QPen(_black(0.55), 1));
        p.setBrush(Qt::NoBrush);
        // Moved in by half a pixel so that the 1 px pen covers whole pixels and stays inside the
        // button.
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));

        const QPointF c = r.center();
        const QColor ink = Qt::white;
        const QColor shadow = _black(0.6);
        if (name == QLatin1String("minimize")) {
            // The shadow lies 1 px right of and below the white stroke and is painted first.
            p.fillRect(QRectF(c + QPointF(-4, 3), QSizeF(9, 3)), shadow);
            p.fillRect(QRectF(c + QPointF(-5, 2), QSizeF(9, 2)), ink);
        } else if (name == QLatin1String("maximize")) {
            p.setBrush(Qt::NoBrush);
            // The 2 px dark outline goes under the 1 px white one and shows around it as an edge.
            p.setPen(QPen(shadow, 2));
            p.drawRect(QRectF(c + QPointF(-5, -5), QSizeF(10, 9)));
            p.fillRect(QRectF(c + QPointF(-5, -5), QSizeF(10, 2)), ink);
            p.setPen(QPen(ink, 1));
            p.drawRect(QRectF(c + QPointF(-5, -5), QSizeF(10, 9)));
        } else {
            // Shadow first, 1 px lower, then the white cross over it.
            for (const QColor& colour : {shadow, ink}) {
                const QPointF lift = colour == shadow ? QPointF(0, 1) : QPointF(0, 0);
                _line(p, c + QPointF(-5, -4) + lift, c + QPointF(5, 5) + lift, 2.2, colour);
                _line(p, c + QPointF(5, -4) + lift, c + QPointF(-5, 5) + lift, 2.2, colour);
            }
        }
    }
}

void TitleBar::_draw_unity(QPainter& p)
{
    const qreal w = width();
    const qreal h = height();
    _vertical_gradient(p, QRectF(0, 0, w, h), QColor(0x4a, 0x49, 0x44), QColor(0x36, 0x35, 0x2f));
    _thin_line(p, 0, w, _white(0.12));
    _thin_line(p, h - 1, w, _black(0.6));
    // Half of the 18 px rectangles from layout_buttons(); the two must change together.
    const qreal r = 9;
    const QColor glyph(0x3c, 0x3b, 0x37);
    for (const QString& name : {QStringLiteral("close"), QStringLiteral("minimize"), QStringLiteral("maximize")}) {
        const QPointF c = _rect_of(name).center();
        const bool hovered = _hovered == name;
        if (name == QLatin1String("close")) {
            // The outer disc shows as a 1 px ring around the next one. Holding close darkens only
            // this ring, while hovering lightens the face.
            _disc(p, c, r, _pressed_button == name ? QColor(0xa2, 0x34, 0x09) : QColor(0xc8, 0x41, 0x0e));
            _disc(p, c, r - 1, hovered ? QColor(0xf2, 0x66, 0x2a) : QColor(0xe9, 0x54, 0x20));
            // A highlight on the upper part: 3.15 px above the centre with a radius of 4.95.
            _disc(p, c + QPointF(0, -0.35 * r), 0.55 * r, _white(0.18));
            _line(p, c + QPointF(-4, -4), c + QPointF(4, 4), 2, glyph);
            _line(p, c + QPointF(4, -4), c + QPointF(-4, 4), 2, glyph);
        } else {
            _disc(p, c, r, QColor(0x2a, 0x29, 0x25));
            _disc(p, c, r - 1, hovered ? QColor(0x8a, 0x87, 0x7d) : QColor(0x6f, 0x6c, 0x64));
            _disc(p, c + QPointF(0, -0.35 * r), 0.55 * r, _white(0.12));
            if (name == QLatin1String("minimize")) {
                _line(p, c + QPointF(-4, 0), c + QPointF(4, 0), 2, glyph);
            } else {
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(glyph, 1.6));
                p.drawRect(QRectF(c - QPointF(4, 4), QSizeF(8, 8)));
            }
        }
    }
    const QColor shadow = _black(0.55);
    // The title follows the buttons: maximize ends at 56 + 18 = 74, so the text starts at 86.
    _draw_title(p, _rect_of(QStringLiteral("maximize")).right() + 12, QColor(0xdf, 0xdb, 0xd2), &shadow);
}

void TitleBar::_draw_leopard(QPainter& p)
{
    const qreal w = width();
    const qreal h = height();
    _vertical_gradient(p, QRectF(0, 0, w, h), QColor(0xe8, 0xe8, 0xe8), QColor(0xa9, 0xa9, 0xa9));
    _thin_line(p, 0, w, _white(0.9));
    _thin_line(p, h - 1, w, QColor(0x5e, 0x5e, 0x5e));
    // Half of the 13 px rectangles from layout_buttons().
    const qreal r = 6.5;
    const struct {
        const char* name;
        QColor light, dark;
    } looks[] = {{"close", QColor(0xff, 0x5f, 0x57), QColor(0xc8, 0x24, 0x1b)},
                 {"minimize", QColor(0xff, 0xcf, 0x4a), QColor(0xc9, 0x8a, 0x0a)},
                 {"maximize", QColor(0x64, 0xd6, 0x4a), QColor(0x2a, 0x8a, 0x1c)}};
    // Hovering one button reveals the glyphs on all three.
    const bool any_hovered = !_hovered.isEmpty();
    for (const auto& look : looks) {
        const QString name = QLatin1String(look.name);
        const QPointF c = _rect_of(name).center();
        // The buttons have no held look: only hovering shows their glyphs.
        _disc(p, c + QPointF(0, 0.5), r + 0.8, _black(0.35));
        // Stacked from back to front: dark rim, lighter body set slightly low, a bright spot near
        // the bottom and a white gloss at the top. Another order would cover the smaller discs.
        _disc(p, c, r, look.dark);
        _disc(p, c + QPointF(0, 0.15 * r), 0.82 * r, look.light);
        _disc(p, c + QPointF(0, 0.45 * r), 0.5 * r, _lightened(look.light));
        _disc(p, c + QPointF(0, -0.42 * r), 0.48 * r, _white(0.75));
        if (!any_hovered)
            continue;
        const QColor glyph = _black(0.6);
        if (name == QLatin1String("close")) {
            _line(p, c + QPointF(-2.5, -2.5), c + QPointF(2.5, 2.5), 1.3, glyph);
            _line(p, c + QPointF(2.5, -2.5), c + QPointF(-2.5, 2.5), 1.3, glyph);
        } else {
            // Minimize and maximize share this bar; the vertical stroke below makes the second a
            // plus sign.
            _line(p, c + QPointF(-3, 0), c + QPointF(3, 0), 1.4, glyph);
            if (name == QLatin1String("maximize"))
                _line(p, c + QPointF(0, -3), c + QPointF(0, 3), 1.4, glyph);
        }
    }
    const QColor shadow = _white(0.7);
    // Measured with the font that draws it, so the title is centred on the whole bar, not on the
    // space beside the buttons: at width 800, a text of 100 starts at 350.
    const qreal text_width = QFontMetricsF(_font).horizontalAdvance(_title);
    _draw_title(p, (w - text_width) / 2, QColor(0x26, 0x26, 0x26), &shadow);
}

ResizeEdges::ResizeEdges(QWidget* parent) : QWidget(parent)
{
    // Created in table order, which _place_grips() relies on; another child widget added before or
    // between them would shift the pairing.
    for (const GripSpec& spec : GRIPS) {
        auto* grip = new Grip(spec.edges, spec.cursor, this);
        grip->setObjectName(QStringLiteral("Grip_") + QLatin1String(spec.name));
    }
    if (parent) {
        // The layer is not in a layout, so it watches its parent to keep covering it.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    // Called directly because a hidden widget gets its resize event only when it is shown.
    _place_grips();
}

bool ResizeEdges::eventFilter(QObject* watched, QEvent* event)
{
    // Setting the size leads to resizeEvent(), which moves the grips.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ResizeEdges::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _place_grips();
}

void ResizeEdges::_place_grips()
{
    const qreal w = width();
    const qreal h = height();
    const QObjectList& grips = children();
    // Collects the grips' rectangles for the mask. To Qt an empty region means no mask at all,
    // which would let the layer take the pointer everywhere, hence the single pixel used in that
    // case.
    QRegion reach;
    int index = 0;
    for (QObject* child : grips) {
        auto* grip = qobject_cast<QWidget*>(child);
        // Children that are not widgets are passed over without using up a table entry.
        if (!grip || index >= int(std::size(GRIPS)))
            continue;
        const GripSpec& spec = GRIPS[index++];
        // For "bottom_right" in a layer of 800 x 600 this gives 800 - 2 * G to 800 across and 600
        // - 2 * G to 600 down. The anchors are 0 or 1, so the cast loses nothing.
        const int left = int(spec.anchors[0] * w) + spec.offsets[0];
        const int top = int(spec.anchors[1] * h) + spec.offsets[1];
        const int right = int(spec.anchors[2] * w) + spec.offsets[2];
        const int bottom = int(spec.anchors[3] * h) + spec.offsets[3];
        const QRect rect(left, top, std::max(0, right - left), std::max(0, bottom - top));
        grip->setGeometry(rect);
        reach += rect;
    }
    // Only the grips take the pointer: everything between them reaches the
    // window's content.
    setMask(reach.isEmpty() ? QRegion(0, 0, 1, 1) : reach);
}

} // namespace title_bar
