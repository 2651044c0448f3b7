/*
 * Makes transparent images, paints glossy rounded panels onto them in place and writes them below
 * a root folder. A caller therefore needs a canvas before gel and calls save last. The number
 * generator carries its state from call to call, so the order of draws decides each value.
 */
#include "paint.h"

#include <QDir>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cstdio>
#include <cstdlib>

namespace paint {

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so painting without this fill would leave garbage
    // around the shapes.
    image.fill(Qt::transparent);
    return image;
}

QPainterPath rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Layers go from back to front: the body covers all but a one-pixel ring of the outline, then come
// glow, gloss and rim.
void gel(QImage& image, const QRectF& rect, const Gel& look)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outer = rounded(rect, look.radius);
    const QRectF body_rect = rect.adjusted(1, 1, -1, -1);
    const QPainterPath body = rounded(body_rect, look.radius - 1);

    p.fillPath(outer, look.outline);

    QLinearGradient fill(body_rect.topLeft(), body_rect.bottomLeft());
    fill.setColorAt(0.0, look.top);
    fill.setColorAt(1.0, look.bottom);
    p.fillPath(body, fill);

    if (look.glow > 0) {
        // The centre lies below the body, 6 pixels under a 40-pixel one, so only the upper part of
        // the glow shows.
        QRadialGradient glow(QPointF(body_rect.center().x(), body_rect.bottom() + body_rect.height() * 0.15),
                             body_rect.width() * 0.6);
        QColor c = look.glow_colour;
        c.setAlphaF(float(look.glow));
        glow.setColorAt(0.0, c);
        c.setAlphaF(0);
        glow.setColorAt(1.0, c);
        p.save();
        // Keeps the glow out of the rounded corners; restore lifts the clip before the gloss and
        // rim.
        p.setClipPath(body);
        p.fillRect(body_rect, glow);
        p.restore();
    }

    // Gloss over the upper part, its lower edge gently curved.
    const QRectF gloss_rect(body_rect.left() + 2, body_rect.top() + 1.5, body_rect.width() - 4,
                            body_rect.height() * look.gloss_height);
    QPainterPath gloss = rounded(gloss_rect, qMax<qreal>(1, look.radius - 2.5));
    QLinearGradient shine(gloss_rect.topLeft(), gloss_rect.bottomLeft());
    shine.setColorAt(0.0, QColor(255, 255, 255, int(255 * look.gloss)));
    shine.setColorAt(1.0, QColor(255, 255, 255, int(255 * look.gloss * 0.15)));
    p.fillPath(gloss, shine);

    QPen rim(look.rim, 1.0);
    p.setPen(rim);
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the one-pixel pen on whole pixels, keeping straight edges
    // sharp.
    p.drawPath(rounded(body_rect.adjusted(0.5, 0.5, -0.5, -0.5), look.radius - 1.5));
}

void save(const QImage& image, const QString& root, const QString& relative, int quality)
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // With no format given, Qt picks it from the file's extension.
    if (!image.save(path, nullptr, quality)) {
        std::fprintf(stderr, "velmora-assetgen: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The state must start nonzero, since zero would yield zero forever.
quint32 Random::next()
{
    // xorshift32
    _state ^= _state << 13;
    _state ^= _state >> 17;
    _state ^= _state << 5;
    return _state;
}

double Random::uniform(double low, double high)
{
    // Dividing by 2^32 keeps the factor below 1.
    return low + (high - low) * (next() / 4294967296.0);
}

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    // Alpha is blended too, and t is not clamped.
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace paint
