/*
 * Turns a picture into an avatar ring or a faded mirror strip, pixel by pixel on the CPU, and
 * paints the result in two widgets. The setters only store the picture and ask for a repaint. The
 * work happens in paintEvent, which scales the widget's size to device pixels and hands the
 * matching free function to an EffectCache. Both functions compute in straight colours and
 * premultiply at the end.
 */
#include "effects.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace effects {

// The edges must differ, as their difference is the divisor. Halfway between them the result is
// 0.5: for edges 0.40 and 0.43, x = 0.415 gives t = 0.5 and 0.25 * 2 = 0.5.
float smooth_step(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

namespace {

QImage _covering(const QImage& picture, int side)
{
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    // A null picture leaves the square transparent, so ringed still draws its ring, around
    // nothing.
    if (picture.isNull())
        return square;
    QPainter painter(&square);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 200x100 picture on a side of 50 scales to 100x50 and starts at x = -25, so 25 pixels fall
    // off at the left and at the right.
    const QSizeF scaled = QSizeF(picture.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(QPointF((side - scaled.width()) / 2, (side - scaled.height()) / 2), scaled), picture);
    return square;
}

} // namespace

QImage ringed(const QImage& picture, int side)
{
    if (side < 1)
        return {};
    // Work on straight (not premultiplied) colours, then premultiply once.
    QImage image = _covering(picture, side).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const float v = (float(y) + 0.5f) / float(side);
        for (int x = 0; x < side; ++x) {
            const float u = (float(x) + 0.5f) / float(side);
            const float d = std::hypot(u - 0.5f, v - 0.5f);
            // Distances are fractions of the side, so 0.5 is the inscribed circle. The fade also
            // multiplies the ring, so both end softly at that circle and the corners stay
            // transparent.
            const float fade = 1.0f - smooth_step(0.47f, 0.5f, d);
            const float ring = smooth_step(0.40f, 0.43f, d) * fade;
            const float sheen = 0.18f * (1.0f - smooth_step(0.0f, 0.2f, v)) * (1.0f - smooth_step(0.3f, 0.5f, d));
            const QRgb pixel = line[x];
            const float mix = 0.9f * ring;
            float channel[3] = {qRed(pixel) / 255.0f, qGreen(pixel) / 255.0f, qBlue(pixel) / 255.0f};
            // The sheen is added after the ring's blend and can push a channel past 1, hence the
            // cap.
            for (int c = 0; c < 3; ++c)
                channel[c] = std::min(1.0f, channel[c] + (RING[c] - channel[c]) * mix + sheen);
            // Taking the larger alpha keeps the ring visible where the picture itself is
            // transparent.
            const float alpha = std::max(qAlpha(pixel) / 255.0f * fade, ring);
            line[x] = qRgba(qRound(channel[0] * 255.0f), qRound(channel[1] * 255.0f), qRound(channel[2] * 255.0f),
                            qRound(alpha * 255.0f));
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

RingedPicture::RingedPicture(QWidget* parent) : QWidget(parent) {}

void RingedPicture::set_picture(const QImage& picture)
{
    _picture = picture;
    update();
}

void RingedPicture::paintEvent(QPaintEvent*)
{
    const int side = std::min(width(), height());
    const qreal ratio = devicePixelRatioF();
    const int pixels = qRound(side * ratio);
    if (pixels < 1)
        return;
    const QImage& drawn = _ring.get(_picture, pixels, ratio, ringed);
    QPainter painter(this);
    painter.drawImage(QPointF((width() - side) / 2.0, (height() - side) / 2.0), drawn);
}

QImage reflection(const QImage& picture, QSize size)
{
    if (size.isEmpty() || picture.isNull())
        return {};
    // Only a few rows are read: a picture that already holds plain colours
    // with their alpha (a photo decodes as RGB32, 0xffRRGGBB) is read as it is
    // rather than copied whole first.
    const QImage source = picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32
                              ? picture
                              : picture.convertToFormat(QImage::Format_ARGB32);
    const int source_width = source.width();
    const int source_height = source.height();
    QImage strip(size, QImage::Format_ARGB32);
    // One source column per strip column, found once for every row.
    std::vector<int> columns(size_t(size.width()));
    for (int x = 0; x < size.width(); ++x) {
        const float u = (float(x) + 0.5f) / float(size.width());
        // For a strip 4 wide and a source 100 wide this gives columns 12, 37, 62 and 87. The cap
        // keeps a product rounded up to the full width inside the row.
        columns[size_t(x)] = std::min(source_width - 1, int(u * float(source_width)));
    }
    for (int y = 0; y < size.height(); ++y) {
        const float v = (float(y) + 0.5f) / float(size.height());
        // Rows run upwards from the bottom: with a source height of 100 and a strip height of 2, v
        // is 0.25 and 0.75, which reads rows 94 and 83.
        const int row = std::clamp(int((1.0f - 0.22f * v) * float(source_height)), 0, source_height - 1);
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(row));
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        const float fade = 0.30f * (1.0f - v) * (1.0f - v);
        for (int x = 0; x < size.width(); ++x) {
            const QRgb pixel = from[columns[size_t(x)]];
            line[x] = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), qRound(float(qAlpha(pixel)) * fade));
        }
    }
    return strip.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

ReflectionPicture::ReflectionPicture(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ReflectionPicture::set_picture(const QImage& picture)
{
    _picture = picture;
    update();
}

void ReflectionPicture::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
    // An empty picture paints nothing, even while the cache still holds the previous strip.
    if (pixels.isEmpty() || _picture.isNull())
        return;
    QPainter(this).drawImage(QPointF(0, 0), _reflection.get(_picture, pixels, ratio, reflection));
}

} // namespace effects
