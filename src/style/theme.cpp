/*
 * Builds style boxes, paints them, and stores a theme's boxes, colours, constants, icons and fonts
 * by kind and name. A box comes from one of the factories, may then get a border or shadow, and is
 * painted through draw(), which picks the routine for its kind. A nine-slice box turns its texture
 * into a tinted image and then a pixmap on first use and keeps both, so texture and tint have to
 * be settled before that. The theme's setters and getters meet through one joined string key.
 */
#include "theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <qdrawutil.h>

#include <algorithm>

namespace native_ui {

namespace {

// The separator keeps pairs such as "ab" + "c" and "a" + "bc" from sharing an entry.
QString _key(const QString& kind, const QString& name)
{
    return kind + QLatin1Char('/') + name;
}

// Margins shrunk in proportion where the rectangle is too small for them,
// so a small widget still shows whole corners rather than overlapping ones.
QMargins _fitted(QMargins margin, QSize size)
{
    const int horizontal = margin.left() + margin.right();
    if (horizontal > size.width() && horizontal > 0) {
        // Margins of 10 and 10 in a width of 15 give left 10 * 15 / 20 = 7, and right takes the
        // remaining 8. Taking the remainder rather than dividing again makes the two add up to the
        // width exactly.
        margin.setLeft(margin.left() * size.width() / horizontal);
        margin.setRight(size.width() - margin.left());
    }
    const int vertical = margin.top() + margin.bottom();
    if (vertical > size.height() && vertical > 0) {
        margin.setTop(margin.top() * size.height() / vertical);
        margin.setBottom(size.height() - margin.top());
    }
    return margin;
}

QImage _apply_tint(const QImage& source, const Tint& tint)
{
    // Colours are scaled apart from alpha, which needs the unpremultiplied format; its 32-bit
    // pixels also match the QRgb cast below.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    if (tint == Tint{})
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Adding 0.5 rounds to nearest, and the clamp lets factors above 1 brighten without wrapping:
    // 200 * 1.5 is 300 and becomes 255.
    auto channel = [](int value, float factor) { return std::clamp(int(value * factor + 0.5f), 0, 255); };
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            line[x] = qRgba(channel(qRed(c), tint.r), channel(qGreen(c), tint.g), channel(qBlue(c), tint.b),
                            channel(qAlpha(c), tint.a));
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

QColor rgb(qreal r, qreal g, qreal b, qreal a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

std::shared_ptr<StyleBox> StyleBox::empty()
{
    return std::make_shared<StyleBox>();
}

std::shared_ptr<StyleBox> StyleBox::nine_slice(Texture texture, QMargins texture_margin, QMargins content_margin,
                                               Tint tint)
{
    auto box = std::make_shared<StyleBox>();
    box->_kind = Kind::NineSlice;
    box->_texture = std::move(texture);
    box->_texture_margin = texture_margin;
    // Drawing doesn't read the content margin; only the texture margin decides where the image is
    // cut.
    box->_content_margin = content_margin;
    box->_tint = tint;
    return box;
}

std::shared_ptr<StyleBox> StyleBox::flat(QColor fill, qreal radius, QMargins content_margin)
{
    auto box = std::make_shared<StyleBox>();
    box->_kind = Kind::Flat;
    box->_fill = fill;
    box->_radius = radius;
    box->_content_margin = content_margin;
    return box;
}

// Border and shadow show only on flat boxes, since the nine-slice path doesn't read them.
void StyleBox::set_border(QColor colour, int width)
{
    _border = colour;
    _border_width = width;
}

void StyleBox::set_shadow(QColor colour, int size, QPoint offset)
{
    _shadow = colour;
    _shadow_size = size;
    _shadow_offset = offset;
}

const QImage& StyleBox::tinted() const
{
    // A missing texture is cached as a null image, which the nine-slice drawing takes as nothing
    // to paint.
    if (!_tinted)
        _tinted = _texture ? _apply_tint(*_texture, _tint) : QImage();
    return *_tinted;
}

void StyleBox::draw(QPainter* painter, const QRectF& rect) const
{
    switch (_kind) {
    case Kind::Empty:
        return;
    case Kind::NineSlice:
        // Only the top edge moves: with an expansion of 4, a box at y 10 and height 20 is painted
        // from y 6 with height 24, outside the rectangle passed in.
        _draw_nine_slice(painter, rect.adjusted(0, -_expand_top, 0, 0));
        return;
    case Kind::Flat:
        _draw_flat(painter, rect.adjusted(0, -_expand_top, 0, 0));
        return;
    }
}

void StyleBox::_draw_nine_slice(QPainter* painter, const QRectF& rect) const
{
    const QImage& image = tinted();
    if (image.isNull() || rect.isEmpty())
        return;
    // Made at draw time because a QPixmap needs the running GUI application, while a box can be
    // built earlier.
    if (!_pixmap)
        _pixmap = QPixmap::fromImage(image);
    const QPixmap& pixmap = *_pixmap;
    // Rounds outwards, so fractional edges are covered: 0.5 to 10.5 becomes 0 to 11.
    const QRect target = rect.toAlignedRect();
    const QMargins source_margin = _texture_margin;
    const QMargins target_margin = _fitted(source_margin, target.size());
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The source margins stay whole while the target ones may have shrunk, so on a small widget
    // the corners are scaled down instead of cropped.
    qDrawBorderPixmap(painter, target, target_margin, pixmap, pixmap.rect(), source_margin);
    painter->restore();
}

void StyleBox::_draw_flat(QPainter* painter, const QRectF& rect) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    if (_shadow_size > 0 && _shadow.alpha() > 0) {
        // A soft shadow: rings of falling opacity around the shape.
        const QRectF base = rect.translated(_shadow_offset);
        // Goes from the largest, faintest shape inwards. Each one is filled, not hollow, so
        // opacity builds up towards the middle and also lies beneath a translucent fill. For size
        // 4, fall is 0.2 at i = 4 and 0.8 at i = 1, giving 0.02 and 0.32 of the shadow's alpha.
        for (int i = _shadow_size; i >= 1; --i) {
            QColor c = _shadow;
            const qreal fall = 1.0 - qreal(i) / (_shadow_size + 1);
            c.setAlphaF(float(_shadow.alphaF() * fall * fall / _shadow_size * 2.0));
            painter->setBrush(c);
            painter->drawRoundedRect(base.adjusted(-i, -i, i, i), _radius + i, _radius + i);
        }
    }
    if (_fill.alpha() > 0) {
        painter->setBrush(_fill);
        painter->drawRoundedRect(rect, _radius, _radius);
    }
    if (_border_width > 0 && _border.alpha() > 0) {
        // A pen is centred on its path, so the path moves in by half the width to keep the stroke
        // inside the rectangle. With width 2 and radius 6, the path is inset by 1 and has radius
        // 5.
        const qreal half = _border_width / 2.0;
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(_border, _border_width));
        painter->drawRoundedRect(rect.adjusted(half, half, -half, -half), qMax<qreal>(0, _radius - half),
                                 qMax<qreal>(0, _radius - half));
    }
    painter->restore();
}

// A missing entry gives a default-constructed Box, whereas the other getters return nullopt.
Box Theme::style(const QString& kind, const QString& name) const
{
    return _styles.value(_key(kind, name));
}

std::optional<QColor> Theme::colour(const QString& kind, const QString& name) const
{
    const auto it = _colours.find(_key(kind, name));
    return it == _colours.end() ? std::nullopt : std::optional<QColor>(*it);
}

// The optional keeps a stored 0 distinct from an entry that was not set.
std::optional<int> Theme::constant(const QString& kind, const QString& name) const
{
    const auto it = _constants.find(_key(kind, name));
    return it == _constants.end() ? std::nullopt : std::optional<int>(*it);
}

std::optional<Texture> Theme::icon(const QString& kind, const QString& name) const
{
    const auto it = _icons.find(_key(kind, name));
    return it == _icons.end() ? std::nullopt : std::optional<Texture>(*it);
}

std::optional<QFont> Theme::font(const QString& kind, const QString& name) const
{
    const auto it = _fonts.find(_key(kind, name));
    return it == _fonts.end() ? std::nullopt : std::optional<QFont>(*it);
}

// Setting the same kind and name again makes the newer box the one style() returns.
void Theme::set_style(const QString& kind, const QString& name, Box box)
{
    _styles.insert(_key(kind, name), std::move(box));
}

void Theme::set_colour(const QString& kind, const QString& name, QColor colour)
{
    _colours.insert(_key(kind, name), colour);
}

void Theme::set_constant(const QString& kind, const QString& name, int value)
{
    _constants.insert(_key(kind, name), value);
}

void Theme::set_icon(const QString& kind, const QString& name, Texture texture)
{
    _icons.insert(_key(kind, name), std::move(texture));
}

void Theme::set_font(const QString& kind, const QString& name, QFont font)
{
    _fonts.insert(_key(kind, name), std::move(font));
}

// Stores one entry per kind: kinds "button" and "check_box" with name "normal" fill
// "button/normal" and "check_box/normal". An empty list changes nothing.
void Theme::set_style(std::initializer_list<QString> kinds, const QString& name, const Box& box)
{
    for (const QString& kind : kinds)
        set_style(kind, name, box);
}

void Theme::set_colour(std::initializer_list<QString> kinds, const QString& name, QColor colour)
{
    for (const QString& kind : kinds)
        set_colour(kind, name, colour);
}

void Theme::set_constant(std::initializer_list<QString> kinds, const QString& name, int value)
{
    for (const QString& kind : kinds)
        set_constant(kind, name, value);
}

} // namespace native_ui
