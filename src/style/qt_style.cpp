/*
 * Draws and measures Qt widgets from a Theme, and passes what it does not handle to Qt's Fusion
 * style. The public overrides turn a widget into a kind string with kind_of(), derive a state name
 * from the style option and look up boxes, colours, constants and icons under both, with a
 * widget's own overrides ahead of the theme. Drawing, sub-rectangles and sizes work from the same
 * paddings, so the room sizeFromContents() adds has to match what subElementRect() and
 * subControlRect() take away. Text goes through draw_text(), which stamps an outline under it.
 */
#include "qt_style.h"

#include "native_ui.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeView>

#include <cmath>
#include <optional>

namespace native_ui {

namespace {

// The kind under which a widget's own entries are filed; box(), colour(), constant() and icon()
// search it before the theme's real kind.
const QString EMPTY_KIND;

// Carries a Theme as a QObject, so that it can be a child of its widget and be deleted with it.
class LookOverrides : public QObject {
public:
    using QObject::QObject;
    Theme theme;
};

// The dynamic property that leads from a widget to its LookOverrides. Other code must not store
// another object under this name, because the readers cast without a check.
const char* const OVERRIDES_PROPERTY = "_look_overrides";

// From a menu's mark column to its labels: room for the mark's slot and
// the label's outline.
constexpr int MARK_GAP = 10;

// A 100 x 30 rectangle less 14 at the sides and 6 above and below is 72 x 18. Margins larger than
// the rectangle leave an invalid one.
QRect _inset(const QRect& rect, const QMargins& margin)
{
    return rect.marginsRemoved(margin);
}

// Where text goes on a highlight: inside the highlight's side padding and
// clear of the text's own outline, so no letter touches the highlight's edge.
QRect _text_area(const QRect& rect, const Box& highlight, int outline_size)
{
    // Without a highlight box only the outline's room is kept. With padding 14 and an outline of
    // 3, each side loses 17, so 200 px leave 166 for the text.
    const QMargins pad = highlight ? highlight->content_margin() : QMargins();
    return rect.adjusted(pad.left() + outline_size, pad.top(), -(pad.right() + outline_size), -pad.bottom());
}

// The room a highlight keeps at the sides of an item's text.
int _side_room(const Box& highlight, int outline_size)
{
    // The same sum that _text_area() takes off the width: 14 + 14 + 2 x 3 = 34. An item made wider
    // by this keeps its full text width after the inset.
    const QMargins pad = highlight ? highlight->content_margin() : QMargins();
    return pad.left() + pad.right() + 2 * outline_size;
}

// Item views draw their items as a tree or as an item list.
QString _view_kind(const QWidget* widget)
{
    // Kinds other than "tree", also an empty one or that of a drop-down's view, count as an item
    // list.
    return Style::kind_of(widget) == QLatin1String("tree") ? QStringLiteral("tree") : QStringLiteral("item_list");
}

// Draws the dark field and thin rim behind a menu's check mark, so that the place shows even when
// the mark itself is blank.
void _draw_mark_slot(QPainter* painter, const QRect& rect, bool radio, bool enabled)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor rim = CYAN;
    rim.setAlphaF(enabled ? 0.6f : 0.3f);
    painter->setPen(QPen(rim, 1));
    painter->setBrush(QColor(0, 0, 0, 70));
    // Grown by 1.5 px on each side, so the slot surrounds the mark: a 16 px mark gets a 19 px
    // slot.
    const QRectF slot = QRectF(rect).adjusted(-1.5, -1.5, 1.5, 1.5);
    if (radio)
        painter->drawEllipse(slot);
    else
        painter->drawRoundedRect(slot, 3, 3);
    painter->restore();
}

// Turns a state into the name of its text colour: "normal" gives "text", "hover_pressed" gives
// "text_hover_pressed".
QString _text_colour_name(const QString& state)
{
    return state == QLatin1String("normal") ? QStringLiteral("text") : QStringLiteral("text_") + state;
}

// True when the widget has focus and the keyboard was used to move it, so a click does not leave a
// focus box behind on a button.
bool _keyboard_focus(const QStyleOption* option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// Scales the picture to the rectangle. A missing texture draws nothing, so callers can pass a
// lookup's result straight on.
void _draw_texture(QPainter* painter, const Texture& texture, const QRect& rect)
{
    if (texture && !texture->isNull())
        painter->drawImage(rect, *texture);
}

// Vertically the result is centred whatever the flags say; they choose the horizontal place, with
// left as the default. A 16 x 16 mark in a 100 x 30 area at (0, 0) gets y = 7, and x = 0, 42 or 84
// for left, centre and right.
QRect _centred(const QSize& size, const QRect& area, Qt::Alignment horizontal)
{
    int x = area.left();
    // QRect::right() is the last pixel inside the rectangle, so the edge lies one further on.
    if (horizontal & Qt::AlignRight)
        x = area.right() + 1 - size.width();
    else if (horizontal & Qt::AlignHCenter)
        x = area.left() + (area.width() - size.width()) / 2;
    return QRect(QPoint(x, area.top() + (area.height() - size.height()) / 2), size);
}

QSize _texture_size(const Texture& texture)
{
    // A missing texture gives Qt's invalid size, for which isEmpty() is true; _draw_toggle() tests
    // that to leave out the gap beside the mark.
    return texture ? texture->size() : QSize();
}

} // namespace

// Makes the holder on the first call, so code that merely reads should use overrides_of(). The
// reference is good for as long as the widget lives. Setting an entry does not repaint or measure
// the widget; it shows the next time Qt does so.
Theme& overrides(QWidget* widget)
{
    auto* holder = static_cast<LookOverrides*>(widget->property(OVERRIDES_PROPERTY).value<QObject*>());
    if (!holder) {
        holder = new LookOverrides(widget);
        // Stored as a QObject pointer, the type both readers ask for; QVariant would not find it
        // under the derived type.
        widget->setProperty(OVERRIDES_PROPERTY, QVariant::fromValue<QObject*>(holder));
    }
    return holder->theme;
}

// Lookups run for each part that is drawn, so this one creates nothing and takes a null widget,
// which Qt passes when a style option is drawn without one.
const Theme* overrides_of(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    const QVariant value = widget->property(OVERRIDES_PROPERTY);
    if (!value.isValid())
        return nullptr;
    auto* holder = static_cast<LookOverrides*>(value.value<QObject*>());
    return holder ? &holder->theme : nullptr;
}

// Fusion is the base for whatever this class leaves alone. QProxyStyle takes ownership of it.
Style::Style(const Theme& theme) : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), _theme(theme) {}

// The palette serves the parts Qt paints itself, such as editor text, selections, placeholders and
// links. Values come from the theme where it has them, with fixed colours as fallback, so a theme
// with few entries still gives a full palette.
QPalette Style::palette_of(const Theme& theme)
{
    QPalette p;
    const QColor white(Qt::white);
    const QColor clear(0, 0, 0, 0);
    const QColor field_text = theme.colour(QStringLiteral("line_field"), QStringLiteral("text")).value_or(white);
    p.setColor(QPalette::WindowText, theme.colour(QStringLiteral("label"), QStringLiteral("text")).value_or(white));
    p.setColor(QPalette::Text, field_text);
    p.setColor(QPalette::ButtonText, white);
    p.setColor(QPalette::BrightText, GOLD);
    p.setColor(QPalette::Window, rgb(0.03, 0.1, 0.16));
    // Transparent, so that views and editors do not fill over the panel picture this style draws
    // behind them.
    p.setColor(QPalette::Base, clear);
    p.setColor(QPalette::AlternateBase, clear);
    p.setColor(QPalette::Button, rgb(0.05, 0.2, 0.3));
    p.setColor(
        QPalette::Highlight,
        theme.colour(QStringLiteral("line_field"), QStringLiteral("selection")).value_or(rgb(0.12, 0.45, 0.7, 0.8)));
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(
        QPalette::PlaceholderText,
        theme.colour(QStringLiteral("line_field"), QStringLiteral("placeholder")).value_or(rgb(0.55, 0.75, 0.8)));
    p.setColor(QPalette::ToolTipBase, rgb(0.03, 0.1, 0.16));
    p.setColor(QPalette::ToolTipText, white);
    p.setColor(QPalette::Link, CYAN);
    p.setColor(QPalette::LinkVisited, CYAN);
    const QColor disabled = theme.colour(QStringLiteral("button"), QStringLiteral("text_disabled")).value_or(Qt::gray);
    // setColor() without a group sets the role for each group, so the disabled colours have to
    // come after the calls above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// Finds the theme kind of a widget from its class. The order of the tests matters, because
// qobject_cast also accepts subclasses: a derived class has to be asked for before its base. An
// empty result means that no kind fits, and callers then put in a default for the element they
// draw.
QString Style::kind_of(const QWidget* widget)
{
    if (!widget)
        return {};
    // The property "look_kind" beats the class, so a widget can take the look of another kind or
    // one made up for it, for example a check box that names itself "toggle_switch".
    const QVariant named = widget->property("look_kind");
    if (named.isValid())
        return named.toString();
    // A command link is also a QPushButton, so it is asked for first.
    if (qobject_cast<const QCommandLinkButton*>(widget))
        return QStringLiteral("link_button");
    if (auto* button = qobject_cast<const QPushButton*>(widget))
        return button->menu() ? QStringLiteral("menu_button") : QStringLiteral("button");
    if (qobject_cast<const QToolButton*>(widget))
        return QStringLiteral("menu_button");
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget))
        return QStringLiteral("check_box");
    if (qobject_cast<const QComboBox*>(widget))
        return QStringLiteral("option_list");
    if (qobject_cast<const QAbstractSpinBox*>(widget))
        return QStringLiteral("number_field");
    if (qobject_cast<const QLineEdit*>(widget)) {
        // The editor inside a spin box shares the spin box's kind. PE_PanelLineEdit,
        // SE_LineEditContents and CT_LineEdit use that to leave background and padding to the spin
        // box.
        if (qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()))
            return QStringLiteral("number_field");
        return QStringLiteral("line_field");
    }
    // QTextBrowser derives from QTextEdit and would otherwise count as an editable field.
    if (qobject_cast<const QTextBrowser*>(widget))
        return QStringLiteral("rich_label");
    if (qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget))
        return QStringLiteral("text_field");
    // The tooltip's class is private to Qt, so it is known by name. It is a QLabel, hence the test
    // before labels.
    if (widget->inherits("QTipLabel"))
        return QStringLiteral("tooltip_text");
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->textFormat() == Qt::RichText ? QStringLiteral("rich_label") : QStringLiteral("label");
    if (qobject_cast<const QMenu*>(widget))
        return QStringLiteral("popup_menu");
    // A tree view is an item view as well; the general test below would call it a list.
    if (qobject_cast<const QTreeView*>(widget))
        return QStringLiteral("tree");
    if (auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
        // The option list's drop-down shows its items as a popup menu.
        if (view->window() && view->window()->windowType() == Qt::Popup
            && qobject_cast<const QComboBox*>(view->window()->parentWidget()))
            return QStringLiteral("popup_menu");
        return QStringLiteral("item_list");
    }
    if (qobject_cast<const QTabBar*>(widget))
        return QStringLiteral("tab_bar");
    if (qobject_cast<const QTabWidget*>(widget))
        return QStringLiteral("tab_container");
    if (auto* bar = qobject_cast<const QScrollBar*>(widget))
        return bar->orientation() == Qt::Vertical ? QStringLiteral("v_scroll_bar") : QStringLiteral("h_scroll_bar");
    // Text editors and item views are scroll areas too and have been answered by now; this is for
    // the remaining ones.
    if (qobject_cast<const QAbstractScrollArea*>(widget))
        return QStringLiteral("scroll_area");
    if (qobject_cast<const QProgressBar*>(widget))
        return QStringLiteral("progress_bar");
    if (qobject_cast<const QMdiSubWindow*>(widget))
        return QStringLiteral("embedded_window");
    if (qobject_cast<const QMessageBox*>(widget))
        return QStringLiteral("message_dialog");
    if (auto* slider = qobject_cast<const QSlider*>(widget))
        return slider->orientation() == Qt::Horizontal ? QStringLiteral("h_slider") : QStringLiteral("v_slider");
    // Labels and scroll areas are frames as well, so plain frames come last. A frame in a popup
    // window is a popup panel whatever its shape; shapes not named below become "panel", for which
    // _draw_frame() draws nothing.
    if (auto* frame = qobject_cast<const QFrame*>(widget)) {
        if (frame->windowType() == Qt::Popup)
            return QStringLiteral("popup_panel");
        switch (frame->frameShape()) {
        case QFrame::HLine:
            return QStringLiteral("h_separator");
        case QFrame::Box:
        case QFrame::Panel:
        case QFrame::StyledPanel:
        case QFrame::WinPanel:
            return QStringLiteral("panel_container");
        default:
            return QStringLiteral("panel");
        }
    }
    return {};
}

// Looks for the widget's own box first, then for the theme's. A null own box counts as no entry,
// so setting one does not hide the theme's; an empty StyleBox does that.
Box Style::box(const QWidget* widget, const QString& kind, const QString& name) const
{
    if (const Theme* own = overrides_of(widget)) {
        if (Box b = own->style(EMPTY_KIND, name))
            return b;
    }
    return _theme.style(kind, name);
}

// The colour may be missing from both places, so each caller decides on its own fallback.
std::optional<QColor> Style::colour(const QWidget* widget, const QString& kind, const QString& name) const
{
    if (const Theme* own = overrides_of(widget)) {
        if (auto c = own->colour(EMPTY_KIND, name))
            return c;
    }
    return _theme.colour(kind, name);
}

// An own value of 0 counts as set, since the test is for presence and not for the number; that is
// how one widget can switch its outline off.
int Style::constant(const QWidget* widget, const QString& kind, const QString& name, int fallback) const
{
    if (const Theme* own = overrides_of(widget)) {
        if (auto c = own->constant(EMPTY_KIND, name))
            return *c;
    }
    return _theme.constant(kind, name).value_or(fallback);
}

// Unlike box(), an own entry that holds a null texture wins over the theme and so removes the icon
// from that widget.
Texture Style::icon(const QWidget* widget, const QString& kind, const QString& name) const
{
    if (const Theme* own = overrides_of(widget)) {
        if (auto t = own->icon(EMPTY_KIND, name))
            return *t;
    }
    return _theme.icon(kind, name).value_or(nullptr);
}

// The content padding of a box, or zero margins without one. The sizes and rectangles below use
// it, so a missing box makes an element tight and not invalid.
QMargins Style::_pad(const QWidget* widget, const QString& kind, const QString& name) const
{
    const Box b = box(widget, kind, name);
    return b ? b->content_margin() : QMargins();
}

namespace {

// The glyphs of one line of text as QPainter::drawText(rect, flags, text)
// places them, laid out once: an outline stamps the text a dozen times or
// more, and laying it out is most of what drawing it costs.
struct LaidOutLine {
    // The shaped glyphs, with places relative to `origin`.
    QList<QGlyphRun> runs;
    QPointF origin;       // where the runs are drawn
    bool clipped = false; // drawText clips to the rectangle when the text overflows it
};

// What _lay_out_line places as drawText does: alignment, mnemonics only when
// the text has no ampersand, and the rectangle clipping.
constexpr int LINE_FLAGS = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignTop | Qt::AlignBottom
                           | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip | Qt::TextShowMnemonic
                           | Qt::TextHideMnemonic;

bool _is_plain_line(const QString& text)
{
    // The test for empty text must come first, because front() and back() need at least one
    // character.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return false;
    for (const QChar c : text) {
        if (c == u'&' || c == u'\t' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator || c == u'\x9c' || c.isSurrogate() || c.direction() == QChar::DirR
            || c.direction() == QChar::DirAL)
            return false;
    }
    return true;
}

// The line laid out as drawText lays out `text` in `rect` with `flags` and
// the painter's font, or nothing where this could differ from it (several
// lines, wrapping, tabs, a mnemonic, spaces at either end, right to left,
// decorated fonts), which drawText then draws itself.
std::optional<LaidOutLine> _lay_out_line(const QPainter& painter, const QRectF& rect, int flags, const QString& text,
                                         qreal reach)
{
    const QFont& font = painter.font();
    const QTransform& device = painter.deviceTransform();
    // A flag outside LINE_FLAGS, a rotated or sheared painter or a decorated font goes back to
    // drawText. The cheap tests come before the layout, which is the costly part.
    if ((flags & ~LINE_FLAGS) || painter.layoutDirection() == Qt::RightToLeft || !_is_plain_line(text)
        || font.underline() || font.overline() || font.strikeOut() || device.type() > QTransform::TxScale)
        return std::nullopt;
    QTextLayout layout(text, font);
    // Keeps the shaped glyphs after endLayout(), so glyphRuns() below need not shape the text
    // again.
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setTextDirection(painter.layoutDirection());
    option.setAlignment(Qt::AlignLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid())
        return std::nullopt;
    // 16777216 px, wide enough that ordinary text does not wrap. Alignment is worked out by hand
    // below, because aligning inside this width would throw the text far to the right.
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    // Asking for a second line is the test: if there is one, the text did not fit the first.
    const bool one_line = !layout.createLine().isValid();
    layout.endLayout();
    if (!one_line)
        return std::nullopt;

    const qreal width = line.naturalTextWidth();
    // Without the font's leading. In a rectangle 30 high, a line of 20 starts at 10 for bottom, at
    // 5 for centre and at 0 for top.
    const qreal height = line.ascent() + line.descent();
    qreal yoff = 0;
    if (flags & Qt::AlignBottom)
        yoff = rect.height() - height;
    else if (flags & Qt::AlignVCenter)
        yoff = (rect.height() - height) / 2;
    qreal xoff = 0;
    if (flags & Qt::AlignRight)
        xoff = rect.width() - width;
    else if (flags & Qt::AlignHCenter)
        xoff = (rect.width() - width) / 2;
    LaidOutLine laid_out;
    // Clipping is judged by the natural width; the origin is worked out again below from the
    // advance, so the two offsets can differ slightly.
    laid_out.clipped = !(flags & Qt::TextDontClip)
                       && !rect.contains(QRectF(rect.x() + xoff, rect.y() + yoff, width, height));

    // From here on `xoff` is the place to draw at and no longer the one used for the clipping
    // test.
    const qreal advance = line.horizontalAdvance();
    xoff = 0;
    if (flags & Qt::AlignRight)
        xoff = rect.width() - advance;
    else if (flags & Qt::AlignHCenter)
        xoff = (rect.width() - advance) / 2;
    // drawText takes the line's place in 1/64 px (dropping the rest) before
    // it adds the glyphs' own places.
    const auto fixed = [](qreal v) { return qreal(int(v * 64)) / 64; };
    laid_out.origin = QPointF(fixed(rect.x() + xoff), fixed(rect.y() + yoff));
    // Unscaled, drawText takes the line's place on the device in 1/64 px
    // once, towards zero, and adds the glyphs to it; a glyph run takes each
    // glyph's place so. Those agree unless the line begins left of the
    // device's edge.
    if (device.type() <= QTransform::TxTranslate && device.map(laid_out.origin).x() - reach < 0)
        return std::nullopt;
    laid_out.runs = layout.glyphRuns();
    return laid_out;
}

// Draws the runs with the painter's current pen and transform, so one layout serves the shifted
// outline stamps and the text on top.
void _draw_line(QPainter* painter, const LaidOutLine& line, const QRect& rect)
{
    if (line.clipped) {
        painter->save();
        // Intersected with the clip already there, so the text cannot come out of its parent's
        // clip.
        painter->setClipRect(QRectF(rect), Qt::IntersectClip);
    }
    for (const QGlyphRun& run : line.runs)
        painter->drawGlyphRun(line.origin, run);
    if (line.clipped)
        painter->restore();
}

} // namespace

// Points on a circle with half the outline size as radius, at least 8 and about 0.8 px apart on
// larger ones. Size 4 has radius 2: 2 x 2 x pi x 1.2 = 15.08, so 16 stamps; size 1 comes to 4 and
// is raised to 8.
QList<QPointF> Style::outline_offsets(int outline_size)
{
    const qreal radius = outline_size / 2.0;
    const int steps = std::max(8, int(std::ceil(radius * 2 * M_PI * 1.2)));
    QList<QPointF> offsets;
    offsets.reserve(steps);
    for (int i = 0; i < steps; ++i) {
        const qreal angle = 2 * M_PI * i / steps;
        offsets << QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
    }
    return offsets;
}

// Tells whether draw_text() can reuse one layout for this text. It asks with a reach of 0, so for
// text close to the device's left edge draw_text() can still decide otherwise, as it passes the
// outline's radius.
bool Style::lays_out_once(const QPainter& painter, const QRect& rect, int flags, const QString& text)
{
    return _lay_out_line(painter, QRectF(rect), flags, text, 0).has_value();
}

// Draws text in one colour over an outline in another. The layout is made once, before the painter
// is shifted, because _lay_out_line() judges the painter's own transform; when it gives nothing,
// drawText does the work for each stamp. Painter state is put back at the end.
void Style::draw_text(QPainter* painter, const QRect& rect, int flags, const QString& text, const QColor& colour,
                      const QColor& outline, int outline_size)
{
    if (text.isEmpty())
        return;
    painter->save();
    // A size of 0 or a fully transparent outline means a single plain draw.
    const bool outlined = outline_size > 0 && outline.alpha() > 0;
    const qreal radius = outline_size / 2.0;
    // Text without an outline is drawn once, so a layout to share would save nothing.
    const std::optional<LaidOutLine> line = outlined ? _lay_out_line(*painter, QRectF(rect), flags, text, radius)
                                                     : std::nullopt;
    const auto draw = [&] {
        if (line)
            _draw_line(painter, *line, rect);
        else
            painter->drawText(rect, flags, text);
    };
    if (outlined) {
        // The outline: the text stamped around it, then the text itself on top.
        painter->setPen(outline);
        for (const QPointF& offset : outline_offsets(outline_size)) {
            // Saved and restored for each stamp; otherwise the shifts would add up and the text
            // would wander off.
            painter->save();
            painter->translate(offset);
            draw();
            painter->restore();
        }
    }
    // Comes last, so the letters cover the inner half of the stamps and the outline shows around
    // them.
    painter->setPen(colour);
    draw();
    painter->restore();
}

void Style::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                         const QString& text, QPalette::ColorRole role) const
{
    // Labels reach the style without naming themselves; the painter's
    // device is the widget being painted.
    const QWidget* widget = painter->device() && painter->device()->devType() == QInternal::Widget
                                ? static_cast<const QWidget*>(painter->device())
                                : nullptr;
    // Outside a widget, for example when painting into an image, the widget is null and the kind
    // is empty, so the outline comes from whatever the theme holds for that.
    const QString kind = kind_of(widget);
    const QPalette::ColorGroup group = enabled ? QPalette::Normal : QPalette::Disabled;
    // NoRole means the caller has already set the pen, so that colour is kept.
    const QColor text_colour = role == QPalette::NoRole ? painter->pen().color() : palette.color(group, role);
    const QColor outline = colour(widget, kind, QStringLiteral("outline")).value_or(QColor());
    // Without an outline colour the size becomes 0, and draw_text() draws the text once.
    const int size = outline.isValid() ? constant(widget, kind, QStringLiteral("outline_size")) : 0;
    draw_text(painter, rect, flags, text, text_colour, outline, size);
}

// Disabled beats pressed, and pressed beats hover. State_On counts as pressed, so a checkable
// button that is on keeps the pressed look, and a ticked check box asks for the "pressed" entries
// too.
QString Style::_button_state(const QStyleOption* option) const
{
    if (!(option->state & State_Enabled))
        return QStringLiteral("disabled");
    const bool pressed = option->state & (State_Sunken | State_On);
    const bool hover = option->state & State_MouseOver;
    if (pressed)
        return hover ? QStringLiteral("hover_pressed") : QStringLiteral("pressed");
    return hover ? QStringLiteral("hover") : QStringLiteral("normal");
}

// Lays the focus box over the state box, so it has to be called after it. Fields pass false for
// `keyboard_only`, because a focused editor takes typing however it got the focus; buttons show
// the box for keyboard focus alone.
void Style::_draw_focus(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QString& kind,
                        bool keyboard_only) const
{
    const bool focused = keyboard_only ? _keyboard_focus(option) : bool(option->state & State_HasFocus);
    if (!focused || !(option->state & State_Enabled))
        return;
    if (Box focus = box(widget, kind, QStringLiteral("focus")))
        focus->draw(painter, option->rect);
}

// Draws a whole push or tool button: state box, focus box, then icon and label as one centred
// group inside the state box's padding. The other button-like elements have their own methods
// because their contents are placed differently.
void Style::_draw_button(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QString& kind,
                         const QString& text, const QIcon& icon, QSize icon_size) const
{
    const QString state = _button_state(option);
    const Box state_box = box(widget, kind, state);
    if (state_box)
        state_box->draw(painter, option->rect);
    _draw_focus(option, painter, widget, kind);

    // The padding comes from the box of the current state, so states whose boxes have different
    // padding move the label.
    QRect content = _inset(option->rect, state_box ? state_box->content_margin() : QMargins());
    QColor text_colour = colour(widget, kind, _text_colour_name(state)).value_or(Qt::white);
    // The focus colour replaces the resting colour alone; a hovered or pressed button keeps the
    // colour of that state.
    if (state == QLatin1String("normal") && _keyboard_focus(option))
        text_colour = colour(widget, kind, QStringLiteral("text_focus")).value_or(text_colour);
    const QColor outline = colour(widget, kind, QStringLiteral("outline")).value_or(QColor());
    const int outline_size = constant(widget, kind, QStringLiteral("outline_size"));

    const QFontMetrics metrics = painter->fontMetrics();
    const QString shown = metrics.elidedText(text, Qt::ElideRight, content.width());
    int total = metrics.horizontalAdvance(shown);
    const bool has_icon = !icon.isNull();
    const int gap = constant(widget, kind, QStringLiteral("icon_gap"), 8);
    // The gap counts only when there is text beside the icon, so an icon alone sits in the middle.
    if (has_icon)
        total += icon_size.width() + (shown.isEmpty() ? 0 : gap);
    // Example: icon 16, gap 8 and text 60 make 84, so in 100 px of room the group starts 8 px in.
    // A group wider than the room starts at its left edge.
    int x = content.left() + std::max(0, (content.width() - total) / 2);
    if (has_icon) {
        const QIcon::Mode mode = (option->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        const QRect icon_rect(QPoint(x, content.top() + (content.height() - icon_size.height()) / 2), icon_size);
        icon.paint(painter, icon_rect, Qt::AlignCenter, mode);
        x += icon_size.width() + gap;
    }
    // From behind the icon to the end of the content; the 1 makes up for right() being the last
    // pixel inside.
    const QRect text_rect(x, content.top(), content.right() + 1 - x, content.height());
    // With an icon the start of the group is already worked out, so the label is left-aligned
    // there; alone, it is centred by the flags.
    const int align = has_icon ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter;
    draw_text(painter, has_icon ? text_rect : content, align | Qt::TextShowMnemonic, shown, text_colour, outline,
              outline_size);
}

// Draws a check box or radio button whole: state box and focus box over the full rectangle, then
// the mark at the left and the label after it. `radio` changes nothing but the icon names.
void Style::_draw_toggle(const QStyleOption* option, QPainter* painter, const QWidget* widget, bool radio) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button)
        return;
    const QString kind = kind_of(widget).isEmpty() ? QStringLiteral("check_box") : kind_of(widget);
    // A ticked toggle gives "pressed" here, so its box and text colour come from the pressed
    // entries; the mark is chosen by State_On below.
    const QString state = _button_state(option);
    const Box state_box = box(widget, kind, state);
    if (state_box)
        state_box->draw(painter, option->rect);
    _draw_focus(option, painter, widget, kind);

    const QRect content = _inset(option->rect, state_box ? state_box->content_margin() : QMargins());
    const bool checked = option->state & State_On;
    // Gives, for example, "radio_checked" or "unchecked_disabled", the names the theme registers
    // its marks under.
    QString icon_name = QLatin1String(radio ? "radio_" : "") + QLatin1String(checked ? "checked" : "unchecked");
    if (!(option->state & State_Enabled))
        icon_name += QStringLiteral("_disabled");
    const Texture mark = icon(widget, kind, icon_name);
    const QSize mark_size = _texture_size(mark);
    const QRect mark_rect = _centred(mark_size, content, Qt::AlignLeft);
    painter->save();
    if (!(option->state & State_Enabled))
        painter->setOpacity(0.55);
    _draw_texture(painter, mark, mark_rect);
    painter->restore();

    // Without a mark the label starts at the content's edge, with no gap before it.
    const int gap = mark_size.isEmpty() ? 0 : constant(widget, kind, QStringLiteral("icon_gap"), 8);
    // Content 100 wide, mark 16 and gap 8: the label begins 24 px in and has 76 px, beyond which
    // it is shortened.
    const QRect text_rect(content.left() + mark_size.width() + gap, content.top(),
                          content.width() - mark_size.width() - gap, content.height());
    const QColor text_colour = colour(widget, kind, _text_colour_name(state)).value_or(Qt::white);
    const QColor outline = colour(widget, kind, QStringLiteral("outline")).value_or(QColor());
    draw_text(painter, text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
              painter->fontMetrics().elidedText(button->text, Qt::ElideRight, text_rect.width()), text_colour, outline,
              constant(widget, kind, QStringLiteral("outline_size")));
}

// Background of an editor. Qt has no common base class for the three editors that would tell
// whether they are read-only, so each is asked in turn; other widgets count as editable.
void Style::_draw_field(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QString& kind) const
{
    bool read_only = false;
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        read_only = edit->isReadOnly();
    else if (auto* text = qobject_cast<const QTextEdit*>(widget))
        read_only = text->isReadOnly();
    else if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        read_only = plain->isReadOnly();
    if (Box b = box(widget, kind, read_only ? QStringLiteral("read_only") : QStringLiteral("normal")))
        b->draw(painter, option->rect);
    // The last argument shows the focus box after a click too.
    _draw_focus(option, painter, widget, kind, false);
}

// Frames reach the style as PE_Frame and as CE_ShapedFrame, and both end here. A kind that is not
// listed gets no frame at all, not the one Fusion would draw.
void Style::_draw_frame(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const QString kind = kind_of(widget);
    if (kind == QLatin1String("text_field")) {
        _draw_field(option, painter, widget, kind);
    } else if (kind == QLatin1String("item_list") || kind == QLatin1String("tree")
               || kind == QLatin1String("panel_container") || kind == QLatin1String("popup_panel")
               || kind == QLatin1String("popup_menu")) {
        if (Box b = box(widget, kind, QStringLiteral("panel")))
            b->draw(painter, option->rect);
    } else if (kind == QLatin1String("h_separator")) {
        if (Box b = box(widget, kind, QStringLiteral("separator"))) {
            const QMargins pad = b->content_margin();
            // The height comes from the padding, with 2 px as the least, so a box without vertical
            // padding still shows.
            const int height = std::max(2, pad.top() + pad.bottom());
            // Centred: in 8 rows the centre is row 3, so a strip of 4 starts at 3 - 2 + 1 = 2 and
            // leaves two rows above and two below.
            b->draw(painter, QRect(option->rect.left(), option->rect.center().y() - height / 2 + 1,
                                   option->rect.width(), height));
        }
    }
}

// Draws the closed drop-down without its text, which Qt asks for separately as CE_ComboBoxLabel.
void Style::_draw_combo(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    const QString kind = kind_of(widget);
    const QString state = _button_state(option);
    if (Box b = box(widget, kind, state))
        b->draw(painter, option->rect);
    _draw_focus(option, painter, widget, kind);
    // The arrow takes its place from subControlRect(), where the text's room is cut to match, so
    // the two do not overlap.
    const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
    _draw_texture(painter, icon(widget, kind, QStringLiteral("arrow")), arrow);
}

// Draws one field for the whole spin box, with two chevrons in place of step buttons. The inner
// editor draws no background of its own, see PE_PanelLineEdit.
void Style::_draw_spin_box(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    const QString kind = QStringLiteral("number_field");
    if (Box b = box(widget, kind, QStringLiteral("normal")))
        b->draw(painter, option->rect);
    _draw_focus(option, painter, widget, kind, false);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    for (const SubControl sub : {SC_SpinBoxUp, SC_SpinBoxDown}) {
        const QRect r = subControlRect(CC_SpinBox, option, sub, widget);
        const QPointF c = QRectF(r).center();
        // y grows downwards, so -2 puts the middle point above the two ends and the chevron points
        // up; +2 turns it over.
        const qreal dy = sub == SC_SpinBoxUp ? -2 : 2;
        QPolygonF chevron;
        chevron << c + QPointF(-4, -dy) << c + QPointF(0, dy) << c + QPointF(4, -dy);
        // Only the arrow under the mouse lights up.
        const bool hot = (option->activeSubControls & sub) && (option->state & State_MouseOver);
        // Each chevron is drawn twice: 4 px dark, then 2 px bright, which leaves a dark edge 1 px
        // wide around the line.
        painter->setPen(QPen(INK, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPolyline(chevron);
        painter->setPen(QPen(hot ? QColor(Qt::white) : CYAN, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPolyline(chevron);
    }
    painter->restore();
}

// Draws the track over the whole bar and the grabber on top. There are no arrow buttons, so the
// track runs from end to end.
void Style::_draw_scroll_bar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    const QString kind = kind_of(widget).isEmpty() ? QStringLiteral("v_scroll_bar") : kind_of(widget);
    if (Box track = box(widget, kind,
                        _keyboard_focus(option) ? QStringLiteral("track_focus") : QStringLiteral("track")))
        track->draw(painter, option->rect);
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // With nothing to scroll there is no grabber, just the empty track.
    if (!bar || bar->maximum == bar->minimum)
        return;
    const QRect slider = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
    const bool active = option->activeSubControls & SC_ScrollBarSlider;
    // The mouse must be on the grabber itself: a press on the track leaves it in its resting look.
    // Pressed is tested before hover, because both states are set while it is dragged.
    QString name = QStringLiteral("grabber");
    if (active && (option->state & State_Sunken))
        name = QStringLiteral("grabber_pressed");
    else if (active && (option->state & State_MouseOver))
        name = QStringLiteral("grabber_highlight");
    if (Box grabber = box(widget, kind, name))
        grabber->draw(painter, slider);
}

// Serves horizontal sliders; drawComplexControl() leaves vertical ones to Fusion.
void Style::_draw_slider(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    const QString kind = QStringLiteral("h_slider");
    const QRect groove = subControlRect(CC_Slider, option, SC_SliderGroove, widget);
    if (Box track = box(widget, kind, QStringLiteral("slider")))
        track->draw(painter, groove);
    const QRect handle = subControlRect(CC_Slider, option, SC_SliderHandle, widget);
    // A held handle stays lit even when the mouse slips off it during a drag.
    const bool hot = (option->activeSubControls & SC_SliderHandle)
                     && (option->state & (State_MouseOver | State_Sunken));
    painter->save();
    // The handle has no disabled picture, so it is drawn at half strength; restored before the
    // focus check.
    if (!(option->state & State_Enabled))
        painter->setOpacity(0.5);
    _draw_texture(painter, icon(widget, kind, hot ? QStringLiteral("grabber_highlight") : QStringLiteral("grabber")),
                  handle);
    painter->restore();
    _draw_focus(option, painter, widget, kind);
}

// Draws one menu row from left to right: highlight, mark column, icon, label, then shortcut and
// submenu arrow at the right. `content` shrinks from the left as each part takes its room, so the
// order of the steps is the order on screen. sizeFromContents() for CT_MenuItem has to reserve the
// same room.
void Style::_draw_menu_item(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (!item)
        return;
    const QString kind = QStringLiteral("popup_menu");
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        // A line one pixel high that stops 6 px short of each side: 188 px in a row of 200.
        const QRect line(item->rect.left() + 6, item->rect.center().y(), item->rect.width() - 12, 1);
        painter->fillRect(line, QColor(CYAN.red(), CYAN.green(), CYAN.blue(), 90));
        return;
    }
    const bool enabled = item->state & State_Enabled;
    // A disabled item is not highlighted, even when the keyboard lands on it.
    const bool hovered = enabled && (item->state & State_Selected);
    // Looked up for rows that are not hovered too, because its padding places the text; that way a
    // label does not move when the highlight arrives.
    const Box hover_box = box(widget, kind, QStringLiteral("hover"));
    if (hovered && hover_box)
        hover_box->draw(painter, item->rect);
    const int outline_size = constant(widget, kind, QStringLiteral("outline_size"));
    QRect content = _text_area(item->rect, hover_box, outline_size);
    // The mark column: every item of a menu that holds a checkable one keeps
    // it, so all labels line up; a checkable item shows its slot, with the
    // checked icon inside when it is on, so an unchecked one still reads as
    // something that can be checked.
    // An option list's drop-down marks its chosen item by the highlight
    // alone: its items come as exclusive checkable ones, but they are
    // choices, not settings to tick.
    const bool option_list = qobject_cast<const QComboBox*>(widget) != nullptr;
    const bool checkable = !option_list && item->checkType != QStyleOptionMenuItem::NotCheckable;
    if (checkable || (!option_list && item->menuHasCheckableItems)) {
        const bool radio = item->checkType == QStyleOptionMenuItem::Exclusive;
        const QString name = QLatin1String(radio ? "radio_" : "")
                             + QLatin1String(item->checked ? "checked" : "unchecked");
        // A plain item in a menu with checkable ones takes the unchecked mark for its size alone;
        // the mark is not drawn.
        const Texture mark = icon(widget, kind, checkable ? name : QStringLiteral("unchecked"));
        const QSize size = _texture_size(mark);
        const QRect mark_rect = _centred(size, content, Qt::AlignLeft);
        if (checkable)
            _draw_mark_slot(painter, mark_rect, radio, enabled);
        _draw_texture(painter, checkable ? mark : nullptr, mark_rect);
        // A mark 16 wide moves the label by 16 + 10 = 26. setLeft() moves just the left edge, so
        // the room shrinks by as much.
        content.setLeft(content.left() + size.width() + MARK_GAP);
    }
    if (!item->icon.isNull()) {
        const int side = pixelMetric(PM_SmallIconSize, option, widget);
        const QRect icon_rect = _centred(QSize(side, side), content, Qt::AlignLeft);
        item->icon.paint(painter, icon_rect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        // The icon's width and 6 px of air before the label.
        content.setLeft(content.left() + side + 6);
    }
    // The menu kind has no disabled colour of its own here, so disabled items borrow the buttons'.
    const QColor text_colour =
        enabled
            ? colour(widget, kind, hovered ? QStringLiteral("text_hover") : QStringLiteral("text")).value_or(Qt::white)
            : colour(widget, QStringLiteral("button"), QStringLiteral("text_disabled")).value_or(Qt::gray);
    const QColor outline = colour(widget, kind, QStringLiteral("outline")).value_or(QColor());
    QString text = item->text;
    QString shortcut;
    // Qt hands over label and shortcut as one string with a tab between: "Open\tCtrl+O" becomes
    // "Open" and "Ctrl+O". Without a tab the shortcut stays empty.
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab >= 0) {
        shortcut = text.mid(tab + 1);
        text = text.left(tab);
    }
    painter->setFont(item->font);
    draw_text(painter, content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text, text_colour, outline,
              outline_size);
    // Both go into the same rectangle, one from the left and one from the right; the width
    // reserved for rows with a tab keeps them apart.
    if (!shortcut.isEmpty())
        draw_text(painter, content, Qt::AlignRight | Qt::AlignVCenter, shortcut, text_colour, outline, outline_size);
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        // The arrow keeps to the last 8 px or so of the content and is 10 px high about the row's
        // middle.
        const QRect arrow(content.right() - 8, content.center().y() - 5, 8, 10);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(text_colour, 2));
        painter->drawPolyline(QPolygonF({QPointF(arrow.left(), arrow.top()), QPointF(arrow.right(), arrow.center().y()),
                                         QPointF(arrow.left(), arrow.bottom())}));
        painter->restore();
    }
}

// Draws one row of a list or tree: background by state, then icon and text in the places
// subElementRect() gives. PE_PanelItemViewItem is left empty because the background is drawn here.
void Style::_draw_view_item(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    if (!item)
        return;
    const QString kind = _view_kind(widget);
    const bool selected = item->state & State_Selected;
    const bool hovered = item->state & State_MouseOver;
    const bool focused = item->state & State_HasFocus;
    QString name;
    // Selected, hovered and focused together give "hover_selected_focus". Focus counts for
    // selected items alone; a focused item that is neither selected nor hovered has no background.
    if (selected)
        name = QLatin1String(hovered ? "hover_selected" : "selected") + QLatin1String(focused ? "_focus" : "");
    else if (hovered)
        name = QStringLiteral("hover");
    Box background = name.isEmpty() ? nullptr : box(widget, kind, name);
    // A theme may leave out the boxes for a selected item under the mouse; the plain selected box
    // is used then, so the selection does not vanish on hover.
    if (!background && selected)
        background = box(widget, kind, focused ? QStringLiteral("selected_focus") : QStringLiteral("selected"));
    if (background)
        background->draw(painter, item->rect);

    const QRect icon_rect = subElementRect(SE_ItemViewItemDecoration, option, widget);
    const QRect text_rect = subElementRect(SE_ItemViewItemText, option, widget);
    if (!item->icon.isNull())
        item->icon.paint(painter, icon_rect, item->decorationAlignment,
                         (item->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled);
    if (item->text.isEmpty())
        return;
    // The item's palette is the fallback, so a kind without text colours keeps the colour the view
    // gave it. A selected item falls back to white instead, to be readable on the highlight.
    QColor text_colour = item->palette.color(QPalette::Text);
    if (selected)
        text_colour = colour(widget, kind, QStringLiteral("text_selected")).value_or(Qt::white);
    else if (hovered)
        text_colour = colour(widget, kind, QStringLiteral("text_hover")).value_or(text_colour);
    else
        text_colour = colour(widget, kind, QStringLiteral("text")).value_or(text_colour);
    const QColor outline = colour(widget, kind, QStringLiteral("outline")).value_or(QColor());
    painter->setFont(item->font);
    // The 4 px are the two that the drawing call takes off at each side, so the shortened text
    // fits the rectangle it is drawn in.
    const QString shown = item->fontMetrics.elidedText(item->text, item->textElideMode, text_rect.width() - 4);
    draw_text(painter, text_rect.adjusted(2, 0, -2, 0), int(item->displayAlignment), shown, text_colour, outline,
              constant(widget, kind, QStringLiteral("outline_size")));
}

// Draws a tab's background. The order of the tests ranks the states: disabled, selected, hovered,
// and a selected tab does not change under the mouse.
void Style::_draw_tab_shape(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const QString kind = QStringLiteral("tab_bar");
    QString name = QStringLiteral("tab_unselected");
    if (!(option->state & State_Enabled))
        name = QStringLiteral("tab_disabled");
    else if (option->state & State_Selected)
        name = QStringLiteral("tab_selected");
    else if (option->state & State_MouseOver)
        name = QStringLiteral("tab_hovered");
    if (Box b = box(widget, kind, name))
        b->draw(painter, option->rect);
    // Comes after the tab's box, since the focus box lies on top of it.
    if (_keyboard_focus(option)) {
        if (Box focus = box(widget, kind, QStringLiteral("tab_focus")))
            focus->draw(painter, option->rect);
    }
}

// Draws a tab's text; the background has come before it as CE_TabBarTabShape.
void Style::_draw_tab_label(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (!tab)
        return;
    const QString kind = QStringLiteral("tab_bar");
    QString name = QStringLiteral("text_unselected");
    if (option->state & State_Selected)
        name = QStringLiteral("text_selected");
    else if (option->state & State_MouseOver)
        name = QStringLiteral("text_hovered");
    QColor text_colour = colour(widget, kind, name).value_or(Qt::white);
    // Applied last, so a disabled tab is greyed even when it is selected. The colour is the
    // buttons' one.
    if (!(option->state & State_Enabled))
        text_colour = colour(widget, QStringLiteral("button"), QStringLiteral("text_disabled")).value_or(Qt::gray);
    // The unselected padding is used in each state, as CT_TabBarTab measures with it too; the text
    // thus keeps its place when a tab is selected.
    const QRect content = _inset(tab->rect, _pad(widget, kind, QStringLiteral("tab_unselected")));
    draw_text(painter, content, Qt::AlignCenter | Qt::TextShowMnemonic, tab->text, text_colour,
              colour(widget, kind, QStringLiteral("outline")).value_or(QColor()),
              constant(widget, kind, QStringLiteral("outline_size")));
}

// Qt asks for groove, contents and label one after the other, each with its own rectangle, and the
// method draws the one asked for.
void Style::_draw_progress(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    if (!bar)
        return;
    const QString kind = QStringLiteral("progress_bar");
    if (element == CE_ProgressBarGroove) {
        if (Box b = box(widget, kind, QStringLiteral("background")))
            b->draw(painter, option->rect);
        return;
    }
    if (element == CE_ProgressBarContents) {
        // In 64 bits, because the difference of two ints can overflow. A range of 0, Qt's sign for
        // a busy bar, draws no fill.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        if (range <= 0)
            return;
        // Clamped, so progress below the minimum or above the maximum stays within the bar.
        const double ratio = std::clamp(double(qint64(bar->progress) - bar->minimum) / double(range), 0.0, 1.0);
        const Box fill = box(widget, kind, QStringLiteral("fill"));
        if (!fill)
            return;
        const QMargins pad = fill->content_margin();
        // The fill never draws narrower than its own margins, and not at all at zero.
        const int minimum = pad.left() + pad.right();
        // 25 of 0 to 100 in 200 px gives 50. A progress of 1 gives 2 px, which is then widened to
        // the fill's side padding, 8 px for a padding of 4 and 4.
        const int width = int(std::lround(option->rect.width() * ratio));
        if (width <= 0)
            return;
        fill->draw(painter,
                   QRect(option->rect.left(), option->rect.top(), std::max(width, minimum), option->rect.height()));
        return;
    }
    if (element == CE_ProgressBarLabel && bar->textVisible) {
        draw_text(painter, option->rect, Qt::AlignCenter, bar->text,
                  colour(widget, kind, QStringLiteral("text")).value_or(Qt::white),
                  colour(widget, kind, QStringLiteral("outline")).value_or(QColor()),
                  constant(widget, kind, QStringLiteral("outline_size")));
    }
}

// Draws the title strip of an embedded window: the upper part of the border, the title and the
// close cross. Other title bar buttons are not drawn.
void Style::_draw_title_bar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    const auto* title = qstyleoption_cast<const QStyleOptionTitleBar*>(option);
    if (!title)
        return;
    const QString kind = QStringLiteral("embedded_window");
    painter->save();
    // The window paints its frame clipped below the title: the border's
    // upper part, which holds the title, is drawn here.
    if (widget) {
        const bool active = option->state & State_Active;
        if (Box b = box(widget, kind, active ? QStringLiteral("border") : QStringLiteral("border_unfocused"))) {
            painter->save();
            painter->setClipRect(option->rect, Qt::IntersectClip);
            // The same rectangle as in PE_FrameWindow, the whole window with its top moved down by
            // expand_top(). Both calls draw the same border, each clipped to its part, so the
            // parts meet without a seam.
            b->draw(painter, QRect(widget->rect()).adjusted(0, b->expand_top(), 0, 0));
            painter->restore();
        }
    }
    painter->setFont(_theme.font(kind, QStringLiteral("title")).value_or(painter->font()));
    // Label and close button come from subControlRect(), which Qt also uses to find what was
    // clicked.
    const QRect label = subControlRect(CC_TitleBar, option, SC_TitleBarLabel, widget);
    draw_text(painter, label, Qt::AlignLeft | Qt::AlignVCenter, title->text,
              colour(widget, kind, QStringLiteral("title")).value_or(CYAN),
              colour(widget, kind, QStringLiteral("title_outline")).value_or(INK),
              constant(widget, kind, QStringLiteral("title_outline_size")));
    const QRect close = subControlRect(CC_TitleBar, option, SC_TitleBarCloseButton, widget);
    // The rectangle is invalid when the window offers no close button.
    if (close.isValid()) {
        painter->setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(close).center();
        const bool hot = (option->activeSubControls & SC_TitleBarCloseButton) && (option->state & State_MouseOver);
        // Two passes as for the spin box arrows: a dark cross 4 px wide, then a bright one of 2 px
        // on it. The loop's `colour` hides the method of that name inside the loop.
        for (const auto& [pen, colour] : {std::pair{4.0, INK}, std::pair{2.0, hot ? QColor(Qt::white) : CYAN}}) {
            painter->setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap));
            painter->drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
            painter->drawLine(c + QPointF(5, -5), c + QPointF(-5, 5));
        }
    }
    painter->restore();
}

// Draws the simple parts. A case that returns without drawing keeps Fusion's version away; a break
// hands the element to Fusion.
void Style::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    switch (element) {
    case PE_PanelButtonCommand:
    case PE_PanelButtonBevel:
    case PE_PanelButtonTool: {
        const QString kind = kind_of(widget).isEmpty() ? QStringLiteral("button") : kind_of(widget);
        if (Box b = box(widget, kind, _button_state(option)))
            b->draw(painter, option->rect);
        _draw_focus(option, painter, widget, kind);
        return;
    }
    // These frames and lines would lie on top of the theme's boxes, which already show border and
    // focus, so nothing is drawn for them.
    case PE_FrameFocusRect:
    case PE_FrameButtonBevel:
    case PE_FrameButtonTool:
    case PE_FrameDefaultButton:
    case PE_FrameLineEdit:
    case PE_FrameMenu:
    case PE_FrameTabBarBase:
    case PE_PanelItemViewRow:
    case PE_FrameStatusBarItem:
        return;
    case PE_PanelLineEdit: {
        const QString kind = kind_of(widget).isEmpty() ? QStringLiteral("line_field") : kind_of(widget);
        // A spin box draws the field once for itself and its inner edit.
        if (kind == QLatin1String("number_field") && qobject_cast<const QLineEdit*>(widget))
            return;
        _draw_field(option, painter, widget, kind);
        return;
    }
    case PE_PanelMenu:
    case PE_PanelTipLabel: {
        // The widget behind a menu panel may be of another kind; anything but a menu or tooltip
        // gets the general popup panel.
        QString kind = element == PE_PanelTipLabel ? QStringLiteral("tooltip_panel") : kind_of(widget);
        if (kind != QLatin1String("popup_menu") && kind != QLatin1String("tooltip_panel"))
            kind = QStringLiteral("popup_panel");
        if (Box b = box(widget, kind, QStringLiteral("panel"))) {
            // The shadow is drawn outside the box, so the box shrinks by that much to keep the
            // shadow inside the window, where it would otherwise be cut off.
            const int shadow = b->shadow_size();
            b->draw(painter, QRect(option->rect).adjusted(shadow, shadow, -shadow, -shadow));
        }
        return;
    }
    case PE_Frame:
        _draw_frame(option, painter, widget);
        return;
    case PE_FrameTabWidget:
        if (Box b = box(widget, QStringLiteral("tab_container"), QStringLiteral("panel")))
            b->draw(painter, option->rect);
        return;
    case PE_FrameWindow:
        if (kind_of(widget) == QLatin1String("embedded_window")) {
            const bool active = option->state & State_Active;
            if (Box b = box(widget, QStringLiteral("embedded_window"),
                            active ? QStringLiteral("border") : QStringLiteral("border_unfocused")))
                b->draw(painter, QRect(option->rect).adjusted(0, b->expand_top(), 0, 0));
            return;
        }
        // Other framed windows keep Fusion's frame.
        break;
    case PE_PanelItemViewItem:
        return; // drawn with the item, see CE_ItemViewItem
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// Draws whole controls and their labels, mostly by handing them to the methods above. An option of
// an unexpected type breaks out to Fusion instead of being cast.
void Style::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                        const QWidget* widget) const
{
    switch (element) {
    case CE_PushButton: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (!button)
            break;
        const QString kind = kind_of(widget).isEmpty() ? QStringLiteral("button") : kind_of(widget);
        _draw_button(option, painter, widget, kind, button->text, button->icon, button->iconSize);
        return;
    }
    // A bevel is a button without its label; drawPrimitive() draws the same box.
    case CE_PushButtonBevel:
        drawPrimitive(PE_PanelButtonCommand, option, painter, widget);
        return;
    case CE_CheckBox:
        _draw_toggle(option, painter, widget, false);
        return;
    case CE_RadioButton:
        _draw_toggle(option, painter, widget, true);
        return;
    case CE_ComboBoxLabel: {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        // An editable drop-down shows its text in a line edit of its own, so there is no label to
        // draw here.
        if (!combo || combo->editable)
            break;
        const QString kind = QStringLiteral("option_list");
        const QString state = _button_state(option);
        const QRect field = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
        draw_text(painter, field, Qt::AlignLeft | Qt::AlignVCenter,
                  painter->fontMetrics().elidedText(combo->currentText, Qt::ElideRight, field.width()),
                  colour(widget, kind, _text_colour_name(state)).value_or(Qt::white),
                  colour(widget, kind, QStringLiteral("outline")).value_or(QColor()),
                  constant(widget, kind, QStringLiteral("outline_size")));
        return;
    }
    case CE_MenuItem:
        _draw_menu_item(option, painter, widget);
        return;
    // The panel behind the items is already painted, and a fill here would cover it.
    case CE_MenuEmptyArea:
    case CE_MenuBarEmptyArea:
        return;
    case CE_ItemViewItem:
        _draw_view_item(option, painter, widget);
        return;
    case CE_TabBarTabShape:
        _draw_tab_shape(option, painter, widget);
        return;
    case CE_TabBarTabLabel:
        _draw_tab_label(option, painter, widget);
        return;
    case CE_ProgressBarGroove:
    case CE_ProgressBarContents:
    case CE_ProgressBarLabel:
        _draw_progress(element, option, painter, widget);
        return;
    case CE_ShapedFrame:
        _draw_frame(option, painter, widget);
        return;
    // The scroll bar has no line buttons; subControlRect() gives them no room either.
    case CE_ScrollBarAddLine:
    case CE_ScrollBarSubLine:
        return;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

// Picks the drawing method for controls with several parts. Editable drop-downs, vertical sliders
// and title bars of other windows go on to Fusion.
void Style::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                               const QWidget* widget) const
{
    switch (control) {
    case CC_ComboBox:
        if (auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option); combo && !combo->editable) {
            _draw_combo(option, painter, widget);
            return;
        }
        break;
    case CC_SpinBox:
        _draw_spin_box(option, painter, widget);
        return;
    case CC_ScrollBar:
        _draw_scroll_bar(option, painter, widget);
        return;
    case CC_Slider:
        if (auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
            slider && slider->orientation == Qt::Horizontal) {
            _draw_slider(option, painter, widget);
            return;
        }
        break;
    case CC_ToolButton:
        if (auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            // A tool button's option is of another type than a push button's, so its common part
            // is copied and the text and icon are passed beside it; both button types then share
            // _draw_button().
            QStyleOption copy(*option);
            if (tool->state & State_Sunken)
                copy.state |= State_Sunken;
            _draw_button(&copy, painter, widget,
                         kind_of(widget).isEmpty() ? QStringLiteral("menu_button") : kind_of(widget), tool->text,
                         tool->icon, tool->iconSize);
            return;
        }
        break;
    case CC_TitleBar:
        if (kind_of(widget) == QLatin1String("embedded_window")) {
            _draw_title_bar(option, painter, widget);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

// Says where the contents of an element go. The padding taken off here is what sizeFromContents()
// added, so a change to one needs the same change to the other.
QRect Style::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    switch (element) {
    case SE_PushButtonContents:
        return _inset(option->rect, _pad(widget, kind_of(widget).isEmpty() ? QStringLiteral("button") : kind_of(widget),
                                         QStringLiteral("normal")));
    // The whole widget, so a click on the padding or behind the label of a check box toggles it as
    // well.
    case SE_PushButtonFocusRect:
    case SE_CheckBoxClickRect:
    case SE_RadioButtonClickRect:
    case SE_CheckBoxFocusRect:
    case SE_RadioButtonFocusRect:
        return option->rect;
    case SE_LineEditContents: {
        const QString kind = kind_of(widget).isEmpty() ? QStringLiteral("line_field") : kind_of(widget);
        if (kind == QLatin1String("number_field"))
            return option->rect; // the spin box already keeps the room
        return _inset(option->rect, _pad(widget, kind, QStringLiteral("normal")));
    }
    case SE_ProgressBarGroove:
    case SE_ProgressBarLabel:
        return option->rect;
    case SE_TabWidgetTabContents:
        // The pages sit inside the tab container panel's padding.
        return _inset(QProxyStyle::subElementRect(SE_TabWidgetTabPane, option, widget),
                      _pad(widget, QStringLiteral("tab_container"), QStringLiteral("panel")));
    // The fill lies inside the groove's padding, so the groove's border stays visible around it.
    case SE_ProgressBarContents:
        return _inset(option->rect, _pad(widget, QStringLiteral("progress_bar"), QStringLiteral("background")));
    case SE_ItemViewItemText:
    case SE_ItemViewItemDecoration:
    case SE_ItemViewItemCheckIndicator:
        if (auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
            // Every item keeps the selection's side padding, selected or not,
            // so text sits still when the selection moves onto it.
            const QString kind = _view_kind(widget);
            const Box highlight = box(widget, kind, QStringLiteral("selected"));
            const QRect text = _text_area(item->rect, highlight,
                                          constant(widget, kind, QStringLiteral("outline_size")));
            // The narrowed copy goes to Fusion, which places check box, icon and text inside it;
            // the option of the caller is left as it was. Only the sides move in, top and height
            // stay those of the row.
            QStyleOptionViewItem inner(*item);
            // A very narrow column can have less room than the padding takes, so the width stops
            // at 0.
            inner.rect = QRect(text.left(), item->rect.top(), std::max(0, text.width()), item->rect.height());
            return QProxyStyle::subElementRect(element, &inner, widget);
        }
        break;
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

// Places the parts of drop-downs, embedded title bars, spin boxes, scroll bars and horizontal
// sliders. Drawing and hit testing both ask here, so what is seen is also what can be clicked.
// Parts not answered in a block fall through to Fusion at the end.
QRect Style::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                            const QWidget* widget) const
{
    if (control == CC_ComboBox) {
        const QString kind = QStringLiteral("option_list");
        const QRect content = _inset(option->rect, _pad(widget, kind, QStringLiteral("normal")));
        const QSize arrow = _texture_size(icon(widget, kind, QStringLiteral("arrow")));
        const QRect arrow_rect = _centred(arrow, content, Qt::AlignRight);
        switch (sub) {
        case SC_ComboBoxArrow:
            return arrow_rect;
        case SC_ComboBoxEditField:
            // The arrow's width and a gap of 6, the same that CT_ComboBox adds, are kept free at
            // the right.
            return QRect(content.left(), content.top(), content.width() - arrow.width() - 6, content.height());
        case SC_ComboBoxFrame:
        case SC_ComboBoxListBoxPopup:
            return option->rect;
        default:
            break;
        }
    }
    if (control == CC_TitleBar && kind_of(widget) == QLatin1String("embedded_window")) {
        // The title sits below the border's top frame lines and inside its
        // side padding; the close button at its right end.
        const QMargins pad = _pad(widget, QStringLiteral("embedded_window"), QStringLiteral("border"));
        const int top = 12;
        const QRect r = option->rect;
        // Height 34 less 12 leaves a square of 22. The lower bound of 0 covers a strip flatter
        // than 12.
        const int close_size = std::max(0, r.height() - top);
        // In a strip 300 wide with 20 of padding: 299 - 20 - 22 + 4 = 261, so the button reaches 4
        // px or so into the side padding. The label then ends 4 px before the button.
        const QRect close(r.right() - pad.right() - close_size + 4, r.top() + top, close_size, close_size);
        switch (sub) {
        case SC_TitleBarLabel:
            return QRect(r.left() + pad.left(), r.top() + top, close.left() - r.left() - pad.left() - 4,
                         r.height() - top);
        case SC_TitleBarCloseButton:
            // An empty rectangle when the window has no close button, which _draw_title_bar()
            // checks for.
            return (option->subControls & SC_TitleBarCloseButton) ? close : QRect();
        default:
            break;
        }
    }
    if (control == CC_SpinBox) {
        const QRect content = _inset(option->rect,
                                     _pad(widget, QStringLiteral("number_field"), QStringLiteral("normal")));
        // Width of the column with the two arrows. CT_SpinBox adds the same 18, so both numbers
        // must change together.
        const int buttons = 18;
        switch (sub) {
        case SC_SpinBoxEditField:
            return QRect(content.left(), content.top(), content.width() - buttons, content.height());
        case SC_SpinBoxUp:
            return QRect(content.right() + 1 - buttons, content.top(), buttons, content.height() / 2);
        case SC_SpinBoxDown:
            // The lower arrow takes what is left, so an odd height is used up: 25 gives 12 and 13.
            return QRect(content.right() + 1 - buttons, content.top() + content.height() / 2, buttons,
                         content.height() - content.height() / 2);
        case SC_SpinBoxFrame:
            return option->rect;
        default:
            break;
        }
    }
    if (control == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (bar) {
            const bool vertical = bar->orientation == Qt::Vertical;
            const QRect groove = option->rect;
            // Lengths are measured along the bar, so one calculation serves both directions;
            // along() turns the result back into a rectangle.
            const int length = vertical ? groove.height() : groove.width();
            const qint64 range = qint64(bar->maximum) - bar->minimum;
            const int minimum = pixelMetric(PM_ScrollBarSliderMin, option, widget);
            // The grabber's share of the track is the page's share of the whole. Length 300, range
            // 200 and page 100: 300 x 100 / 300 = 100. The product is taken in 64 bits because
            // long documents would overflow an int.
            int slider_length = range > 0 ? int(qint64(length) * bar->pageStep / (range + bar->pageStep)) : length;
            // The lower limit is cut to the track's length, since std::clamp needs its low bound
            // not to exceed the high one; on a very short bar the grabber fills the track.
            slider_length = std::clamp(slider_length, std::min(minimum, length), length);
            // The grabber travels the length it does not cover. With 300, a grabber of 100 and
            // position 100 of 200, it starts at 100; `upsideDown` counts from the other end.
            const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                      length - slider_length, bar->upsideDown);
            auto along = [&](int from, int size) {
                return vertical ? QRect(groove.left(), groove.top() + from, groove.width(), size)
                                : QRect(groove.left() + from, groove.top(), size, groove.height());
            };
            switch (sub) {
            case SC_ScrollBarSlider:
                return along(start, slider_length);
            // The two page areas and the grabber divide the track without gap or overlap: in the
            // example 0 to 100, 100 to 200 and 200 to 300.
            case SC_ScrollBarSubPage:
                return along(0, start);
            case SC_ScrollBarAddPage:
                return along(start + slider_length, length - start - slider_length);
            case SC_ScrollBarGroove:
                return groove;
            case SC_ScrollBarAddLine:
            case SC_ScrollBarSubLine:
            case SC_ScrollBarFirst:
            case SC_ScrollBarLast:
                return {};
            default:
                break;
            }
        }
    }
    if (control == CC_Slider) {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (slider && slider->orientation == Qt::Horizontal) {
            const QString kind = QStringLiteral("h_slider");
            const QSize grabber = _texture_size(icon(widget, kind, QStringLiteral("grabber")));
            const Box track = box(widget, kind, QStringLiteral("slider"));
            // The groove's height is the vertical padding of its box, 10 + 10 = 20 for instance,
            // and 8 without a box.
            const int track_height = track ? track->content_margin().top() + track->content_margin().bottom() : 8;
            const QRect r = option->rect;
            switch (sub) {
            case SC_SliderGroove:
                return QRect(r.left(), r.center().y() - track_height / 2 + 1, r.width(), track_height);
            case SC_SliderHandle: {
                // The handle moves within the width less its own, so it stays inside the slider at
                // both ends.
                const int span = r.width() - grabber.width();
                const int x = sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition, span,
                                                      slider->upsideDown);
                // The handle keeps the picture's size, so it is not scaled when drawn.
                return QRect(r.left() + x, r.center().y() - grabber.height() / 2 + 1, grabber.width(),
                             grabber.height());
            }
            default:
                break;
            }
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

// Finds the scroll bar part under the mouse from the rectangles of subControlRect(). Only the
// three parts that exist here are tried; a point outside them hits nothing.
QStyle::SubControl Style::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                const QPoint& pos, const QWidget* widget) const
{
    if (control == CC_ScrollBar) {
        for (const SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
            if (subControlRect(control, option, sub, widget).contains(pos))
                return sub;
        }
        return SC_None;
    }
    return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
}

// Turns the size of the contents into the size of the widget by adding padding, marks, arrows and
// outline room. Each case is the counterpart of the rectangles given above; if one adds less than
// the other takes, text is cut short.
QSize Style::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                              const QWidget* widget) const
{
    // A label of 60 x 20 with padding 14 and 6 becomes 88 x 32.
    auto grown = [](QSize s, QMargins m) {
        return QSize(s.width() + m.left() + m.right(), s.height() + m.top() + m.bottom());
    };
    switch (type) {
    case CT_PushButton:
    case CT_ToolButton: {
        const QString kind = kind_of(widget).isEmpty() ? QStringLiteral("button") : kind_of(widget);
        return grown(size, _pad(widget, kind, QStringLiteral("normal")));
    }
    case CT_CheckBox:
    case CT_RadioButton: {
        const QString kind = kind_of(widget).isEmpty() ? QStringLiteral("check_box") : kind_of(widget);
        // The unchecked mark stands for both, so ticking a box does not change its size. Mark 16,
        // gap 8 and text 60 make 84 before the padding.
        const QSize mark = _texture_size(icon(widget, kind, QStringLiteral("unchecked")));
        const int gap = constant(widget, kind, QStringLiteral("icon_gap"), 8);
        const QSize inner(mark.width() + gap + size.width(), std::max(mark.height(), size.height()));
        return grown(inner, _pad(widget, kind, QStringLiteral("normal")));
    }
    case CT_ComboBox: {
        const QString kind = QStringLiteral("option_list");
        const QSize arrow = _texture_size(icon(widget, kind, QStringLiteral("arrow")));
        return grown(QSize(size.width() + arrow.width() + 6, std::max(size.height(), arrow.height())),
                     _pad(widget, kind, QStringLiteral("normal")));
    }
    case CT_LineEdit: {
        const QString kind = kind_of(widget).isEmpty() ? QStringLiteral("line_field") : kind_of(widget);
        // The editor in a spin box adds nothing, because CT_SpinBox already adds the field's
        // padding.
        if (kind == QLatin1String("number_field"))
            return size;
        return grown(size, _pad(widget, kind, QStringLiteral("normal")));
    }
    case CT_SpinBox:
        return grown(QSize(size.width() + 18, size.height()),
                     _pad(widget, QStringLiteral("number_field"), QStringLiteral("normal")));
    case CT_ProgressBar:
        return grown(size, _pad(widget, QStringLiteral("progress_bar"), QStringLiteral("background")));
    case CT_TabBarTab:
        return grown(size, _pad(widget, QStringLiteral("tab_bar"), QStringLiteral("tab_unselected")));
    case CT_MenuItem: {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (item && item->menuItemType == QStyleOptionMenuItem::Separator)
            return QSize(size.width(), 9);
        const QString kind = QStringLiteral("popup_menu");
        const Texture mark = icon(widget, kind, QStringLiteral("checked"));
        // Room for the mark column is kept in each menu, with or without checkable items; a
        // drop-down's list has no such column.
        const int mark_room = qobject_cast<const QComboBox*>(widget) ? 0 : _texture_size(mark).width() + MARK_GAP;
        // Example: text 100, a mark of 16 with its gap of 10, and 24 spare make 150. Padding of 14
        // on each side and an outline of 3 bring it to 184.
        int width = size.width() + mark_room + 24;
        // More air for rows with a shortcut, as label and shortcut share one rectangle.
        if (item && item->text.contains(QLatin1Char('\t')))
            width += 24;
        const int separation = constant(widget, kind, QStringLiteral("v_separation"));
        // The hover box's padding is used because _draw_menu_item() insets the text of each row by
        // it.
        const QMargins pad = _pad(widget, kind, QStringLiteral("hover"));
        // Measured from the item's own font, which is the one the row is drawn with.
        const int text_height = item ? QFontMetrics(item->font).height() : size.height();
        const int outline_room = 2 * constant(widget, kind, QStringLiteral("outline_size"));
        return QSize(width + pad.left() + pad.right() + outline_room,
                     text_height + pad.top() + pad.bottom() + separation / 2);
    }
    case CT_Slider:
        if (auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
            slider && slider->orientation == Qt::Horizontal) {
            const QSize grabber = _texture_size(icon(widget, QStringLiteral("h_slider"), QStringLiteral("grabber")));
            // At least three handles wide, so there is some way to drag, and no lower than 20 px.
            return QSize(std::max(size.width(), grabber.width() * 3), std::max(grabber.height(), 20));
        }
        break;
    case CT_ItemViewItem: {
        const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
        const QString kind = _view_kind(widget);
        // The width _text_area() takes off again when the item is laid out; without it the text
        // would be shortened although the view gave the item its full size.
        const int room = _side_room(box(widget, kind, QStringLiteral("selected")),
                                    constant(widget, kind, QStringLiteral("outline_size")));
        return QSize(base.width() + room, base.height() + 8);
    }
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

// Numbers Qt uses for its own layout of widgets.
int Style::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    // The theme's padding already holds these distances; Fusion's values would be added to it a
    // second time. The zero shifts also keep a button's label and a tab in place when pressed or
    // selected.
    case PM_ButtonMargin:
    case PM_ButtonDefaultIndicator:
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
    case PM_MenuPanelWidth:
    case PM_MenuBarPanelWidth:
    case PM_TabBarTabOverlap:
    case PM_TabBarBaseOverlap:
    case PM_TabBarTabHSpace:
    case PM_TabBarTabVSpace:
    case PM_TabBarTabShiftHorizontal:
    case PM_TabBarTabShiftVertical:
    case PM_ComboBoxFrameWidth:
    case PM_SpinBoxFrameWidth:
    case PM_ToolTipLabelFrameWidth:
        return 0;
    case PM_MenuHMargin:
    case PM_MenuVMargin: {
        const Box panel = box(widget, QStringLiteral("popup_menu"), QStringLiteral("panel"));
        if (!panel)
            return 0;
        const QMargins pad = panel->content_margin();
        // The panel is drawn smaller by its shadow, so the items have to start that much further
        // in.
        return (metric == PM_MenuHMargin ? pad.left() : pad.top()) + panel->shadow_size();
    }
    // Qt keeps a frame's contents this far inside. One number serves the four sides, so panels use
    // their left padding for it.
    case PM_DefaultFrameWidth: {
        const QString kind = kind_of(widget);
        if (kind == QLatin1String("text_field") || kind == QLatin1String("item_list") || kind == QLatin1String("tree"))
            return 6;
        if (kind == QLatin1String("panel_container")) {
            const QMargins pad = _pad(widget, kind, QStringLiteral("panel"));
            return pad.left();
        }
        if (kind == QLatin1String("tab_container"))
            return _pad(widget, kind, QStringLiteral("panel")).left();
        if (kind == QLatin1String("popup_panel") || kind == QLatin1String("popup_menu")) {
            const Box panel = box(widget, kind, QStringLiteral("panel"));
            // Padding and shadow together, for the same reason as with the menu margins.
            return panel ? panel->content_margin().left() + panel->shadow_size() : 0;
        }
        return 0;
    }
    case PM_ScrollBarExtent:
        return 14;
    case PM_ScrollBarSliderMin:
        // Also the least grabber length that subControlRect() works with.
        return 28;
    case PM_ScrollView_ScrollBarSpacing:
        // Read from the theme alone; an override on a single widget has no effect on this gap.
        return _theme.constant(QStringLiteral("scroll_area"), QStringLiteral("scroll_bar_gap")).value_or(6);
    case PM_ScrollView_ScrollBarOverlap:
        return 0;
    case PM_SliderThickness:
    case PM_SliderLength:
        // The handle's picture sets the size. Its height is used for both metrics.
        return _texture_size(_theme.icon(QStringLiteral("h_slider"), QStringLiteral("grabber")).value_or(nullptr))
            .height();
    case PM_TitleBarHeight:
        if (kind_of(widget) == QLatin1String("embedded_window"))
            return _theme.constant(QStringLiteral("embedded_window"), QStringLiteral("title_height")).value_or(34);
        break;
    case PM_MdiSubWindowFrameWidth:
        // The side padding of the border doubles as the window's frame width, so the contents
        // begin where the border ends.
        if (Box b = box(widget, QStringLiteral("embedded_window"), QStringLiteral("border")))
            return b->content_margin().left();
        break;
    case PM_ProgressBarChunkWidth:
        return 1;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

// Answers Qt's questions about behaviour where the look depends on them; the rest are Fusion's.
int Style::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* data) const
{
    switch (hint) {
    case SH_ComboBox_Popup:
        return 1; // the drop-down lists its items as a popup menu
    case SH_ScrollView_FrameOnlyAroundContents:
        return 1;
    // Scroll bars keep a place of their own instead of floating over the contents and fading out.
    case SH_ScrollBar_Transient:
        return 0;
    case SH_ProgressDialog_CenterCancelButton:
    // The selection covers the icon as well as the text, as _draw_view_item() draws one box over
    // the row.
    case SH_ItemView_ShowDecorationSelected:
        return 1;
    // A menu taller than the screen scrolls instead of breaking into columns.
    case SH_Menu_Scrollable:
        return 1;
    // No cut-out shape for these windows: polish() makes them translucent, so the soft corners and
    // shadow need no mask.
    case SH_ToolTip_Mask:
    case SH_Menu_Mask:
        return 0;
    default:
        break;
    }
    return QProxyStyle::styleHint(hint, option, widget, data);
}

// Prepares a widget when it takes on this style. The base style goes first, so that what is set
// here has the last word.
void Style::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    // Without this attribute Qt does not repaint these widgets when the mouse enters or leaves,
    // and the hover boxes would not appear or go away in time.
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) || qobject_cast<QTabBar*>(widget)
        || qobject_cast<QScrollBar*>(widget) || qobject_cast<QSlider*>(widget)
        || qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QAbstractItemView*>(widget))
        widget->setAttribute(Qt::WA_Hover);
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        // An item view paints its items on the viewport, a widget of its own that needs the
        // attribute too.
        view->viewport()->setAttribute(Qt::WA_Hover);
        // The drop-down's list lies on the popup's own panel. Its items
        // are filled with the window colour first, which an unset role
        // takes from the application's light menu palette.
        if (kind_of(view) == QLatin1String("popup_menu")) {
            // A copy is changed and set back, so the view's other colours stay as they are.
            QPalette palette = view->palette();
            palette.setColor(QPalette::Window, Qt::transparent);
            view->setPalette(palette);
        }
    }
    // Popups are drawn with rounded corners and a shadow: they need a
    // see-through window.
    if (widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip)
        widget->setAttribute(Qt::WA_TranslucentBackground);
    if (widget->inherits("QTipLabel")) {
        // The size alone is changed; the family stays the one the tooltip already has.
        QFont font = widget->font();
        font.setPixelSize(_theme.constant(QStringLiteral("tooltip_text"), QStringLiteral("font_size")).value_or(18));
        widget->setFont(font);
    }
    // The least height gives the separator's strip some air above and below it, as _draw_frame()
    // centres it.
    if (auto* frame = qobject_cast<QFrame*>(widget); frame && frame->frameShape() == QFrame::HLine)
        frame->setMinimumHeight(
            _theme.constant(QStringLiteral("h_separator"), QStringLiteral("separation")).value_or(8));
    if (auto* box = qobject_cast<QMessageBox*>(widget))
        box->setAutoFillBackground(false);
    // An embedded window's border has rounded corners: nothing square
    // behind it.
    if (qobject_cast<QMdiSubWindow*>(widget))
        widget->setAutoFillBackground(false);
}

// Hands over to the base style; what polish() above has set is not put back here.
void Style::unpolish(QWidget* widget)
{
    QProxyStyle::unpolish(widget);
}

} // namespace native_ui
