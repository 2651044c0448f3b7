#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QMargins>
#include <QPixmap>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

class QPainter;
class QRectF;

namespace native_ui {

// A loaded picture. The texture cache hands out the same object for the
// same path; null stands for "no picture was found".
using Texture = std::shared_ptr<const QImage>;

// A colour on a 0-to-1 scale whose components may exceed 1: a tint
// multiplies a picture's colours, and components above 1 brighten it.
struct Tint {
    float r = 1, g = 1, b = 1, a = 1;
    bool operator==(const Tint&) const = default;
};

// How one widget state is drawn: a nine-slice picture with a tint, a flat
// rounded fill with border and shadow, or nothing at all.
class StyleBox {
public:
    enum class Kind { Empty, NineSlice, Flat };

    static std::shared_ptr<StyleBox> empty();
    static std::shared_ptr<StyleBox> nine_slice(Texture texture, QMargins texture_margin, QMargins content_margin,
                                                Tint tint = {});
    static std::shared_ptr<StyleBox> flat(QColor fill, qreal radius, QMargins content_margin);

    Kind kind() const { return _kind; }
    const Texture& texture() const { return _texture; }
    QMargins texture_margin() const { return _texture_margin; }
    QMargins content_margin() const { return _content_margin; }
    Tint tint() const { return _tint; }

    QColor fill() const { return _fill; }
    qreal radius() const { return _radius; }
    QColor border() const { return _border; }
    int border_width() const { return _border_width; }
    QColor shadow() const { return _shadow; }
    int shadow_size() const { return _shadow_size; }
    QPoint shadow_offset() const { return _shadow_offset; }
    // How far the drawing reaches above the rectangle it is given (an
    // embedded window's border holds its title there).
    int expand_top() const { return _expand_top; }

    void set_border(QColor colour, int width);
    void set_shadow(QColor colour, int size, QPoint offset = {});
    void set_expand_top(int pixels) { _expand_top = pixels; }

    void draw(QPainter* painter, const QRectF& rect) const;
    // The picture with the tint applied, made once.
    const QImage& tinted() const;

private:
    void _draw_nine_slice(QPainter* painter, const QRectF& rect) const;
    void _draw_flat(QPainter* painter, const QRectF& rect) const;

    Kind _kind = Kind::Empty;
    Texture _texture;
    QMargins _texture_margin;
    QMargins _content_margin;
    Tint _tint;
    QColor _fill;
    qreal _radius = 0;
    QColor _border;
    int _border_width = 0;
    QColor _shadow;
    int _shadow_size = 0;
    QPoint _shadow_offset;
    int _expand_top = 0;
    mutable std::optional<QImage> _tinted;
    mutable std::optional<QPixmap> _pixmap;
};

using Box = std::shared_ptr<const StyleBox>;

// A theme: styles, colours, constants, icons and fonts by widget kind and
// entry name ("button"/"pressed"). Copying a theme shares its entries.
class Theme {
public:
    Box style(const QString& kind, const QString& name) const;
    std::optional<QColor> colour(const QString& kind, const QString& name) const;
    std::optional<int> constant(const QString& kind, const QString& name) const;
    // An icon entry that is present but holds no picture is a null texture;
    // std::nullopt means no entry at all.
    std::optional<Texture> icon(const QString& kind, const QString& name) const;
    std::optional<QFont> font(const QString& kind, const QString& name) const;

    void set_style(const QString& kind, const QString& name, Box box);
    void set_colour(const QString& kind, const QString& name, QColor colour);
    void set_constant(const QString& kind, const QString& name, int value);
    void set_icon(const QString& kind, const QString& name, Texture texture);
    void set_font(const QString& kind, const QString& name, QFont font);

    // The same entry set for several kinds at once.
    void set_style(std::initializer_list<QString> kinds, const QString& name, const Box& box);
    void set_colour(std::initializer_list<QString> kinds, const QString& name, QColor colour);
    void set_constant(std::initializer_list<QString> kinds, const QString& name, int value);

    QFont default_font;

    // All style entries, "kind/name" to style, for comparing themes.
    const QHash<QString, Box>& styles() const { return _styles; }
    const QHash<QString, QColor>& colours() const { return _colours; }

private:
    QHash<QString, Box> _styles;
    QHash<QString, QColor> _colours;
    QHash<QString, int> _constants;
    QHash<QString, Texture> _icons;
    QHash<QString, QFont> _fonts;
};

// A colour on the 0-to-1 scale.
QColor rgb(qreal r, qreal g, qreal b, qreal a = 1.0);

} // namespace native_ui
