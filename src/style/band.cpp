/*
 * Paints a caption band whose background is rendered into an image and reused until the widget's
 * size changes. Resizing lays out the label and drops that image; the next paint rebuilds it with
 * two calls to draw_corner_gradient and a thin line, then copies it to the widget. The gradient
 * works pixel by pixel: it picks one of two triangles, finds the pixel's weights in it and mixes
 * the three corner colours.
 */
#include "band.h"

#include "aero.h"
#include "native_ui.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace aero {

namespace {

struct Barycentric {
    double u, v, w;
};

Barycentric _barycentric(const QPointF& p, const QPointF& a, const QPointF& b, const QPointF& c)
{
    const double det = (b.y() - c.y()) * (a.x() - c.x()) + (c.x() - b.x()) * (a.y() - c.y());
    // A triangle with no area would divide by zero below, so the first corner then gets all the
    // weight.
    if (std::abs(det) < 1e-9)
        return {1, 0, 0};
    const double u = ((b.y() - c.y()) * (p.x() - c.x()) + (c.x() - b.x()) * (p.y() - c.y())) / det;
    const double v = ((c.y() - a.y()) * (p.x() - c.x()) + (a.x() - c.x()) * (p.y() - c.y())) / det;
    return {u, v, 1 - u - v};
}

QRgb _blend(const QColor& a, const QColor& b, const QColor& c, const Barycentric& k)
{
    auto channel = [&](double x, double y, double z) {
        // The weights sum to 1, but a pixel outside the triangle has a negative one, so a channel
        // can leave 0–255 and must be clamped.
        return std::clamp(int(std::lround((x * k.u + y * k.v + z * k.w) * 255.0)), 0, 255);
    };
    return qRgba(channel(a.redF(), b.redF(), c.redF()), channel(a.greenF(), b.greenF(), c.greenF()),
                 channel(a.blueF(), b.blueF(), c.blueF()), channel(a.alphaF(), b.alphaF(), c.alphaF()));
}

// The side of the diagonal 0–2 that `p` lies on picks the triangle.
bool _in_first_triangle(const QPointF& p, const QPolygonF& q)
{
    const QPointF d = q[2] - q[0];
    const QPointF e = p - q[0];
    const QPointF f = q[1] - q[0];
    const double side_p = d.x() * e.y() - d.y() * e.x();
    const double side_1 = d.x() * f.y() - d.y() * f.x();
    // Comparing with corner 1's side, not a fixed sign, makes this work for either winding.
    return (side_p >= 0) == (side_1 >= 0);
}

} // namespace

void draw_corner_gradient(QImage& target, const QPolygonF& corners, const QColor colours[4])
{
    const QRect bounds = corners.boundingRect().toAlignedRect().intersected(target.rect());
    if (bounds.isEmpty())
        return;
    // Not premultiplied, because _blend gives colours with straight alpha.
    QImage field(bounds.size(), QImage::Format_ARGB32);
    for (int y = 0; y < field.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(field.scanLine(y));
        for (int x = 0; x < field.width(); ++x) {
            const QPointF p(bounds.left() + x + 0.5, bounds.top() + y + 0.5);
            if (_in_first_triangle(p, corners))
                line[x] = _blend(colours[0], colours[1], colours[2],
                                 _barycentric(p, corners[0], corners[1], corners[2]));
            else
                line[x] = _blend(colours[0], colours[2], colours[3],
                                 _barycentric(p, corners[0], corners[2], corners[3]));
        }
    }
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    QBrush brush(field);
    // A texture brush starts at the target's origin; this moves the field's first pixel onto the
    // top-left of `bounds`.
    brush.setTransform(QTransform::fromTranslate(bounds.left(), bounds.top()));
    QPainterPath path;
    path.addPolygon(corners);
    path.closeSubpath();
    painter.fillPath(path, brush);
}

Band::Band(const QString& caption, QWidget* parent) : QWidget(parent), _label(new QLabel(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(0, 46);
    _label->setTextFormat(Qt::PlainText);
    _label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = native_ui::heading();
    font.setPixelSize(30);
    _label->setFont(font);
    native_ui::Theme& own = native_ui::overrides(_label);
    own.set_colour(QString(), QStringLiteral("outline"), EMBER);
    own.set_constant(QString(), QStringLiteral("outline_size"), 6);
    set_text(caption);
}

void Band::set_text(const QString& value)
{
    _text = value;
    _label->setText(value.toUpper());
    update();
}

void Band::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _label->setGeometry(0, 0, std::max(0, width() - 22), height());
    // A null image has size 0 × 0, so the next paint of a non-empty band redraws it.
    _picture = QImage();
}

void Band::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    if (_picture.size() != size()) {
        _picture = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and the area left of the slant is never painted.
        _picture.fill(Qt::transparent);
        const qreal s = slant();
        const QColor body[4] = {BAND_LEFT, BAND_RIGHT, BAND_RIGHT, BAND_LEFT};
        draw_corner_gradient(_picture, QPolygonF({QPointF(s, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)}), body);
        const QColor sheen[4] = {QColor(255, 255, 255, 56), QColor(255, 255, 255, 15), QColor(255, 255, 255, 0),
                                 QColor(255, 255, 255, 0)};
        // The lower-left corner stays on the slanted edge: at height 100 the slant is 45, and at y
        // = 45 the edge lies at 0.55 × 45 = 24.75.
        draw_corner_gradient(
            _picture, QPolygonF({QPointF(s, 0), QPointF(w, 0), QPointF(w, 0.45 * h), QPointF(0.55 * s, 0.45 * h)}),
            sheen);
        QPainter rule(&_picture);
        rule.setRenderHint(QPainter::Antialiasing);
        rule.setPen(QPen(QColor::fromRgbF(1.0f, 0.8f, 0.65f, 0.8f), 1));
        // At y = 0.5 the 1 px pen covers exactly the first pixel row instead of straddling the
        // image's edge.
        rule.drawLine(QPointF(s, 0.5), QPointF(w, 0.5));
    }
    QPainter painter(this);
    painter.drawImage(0, 0, _picture);
}

} // namespace aero
