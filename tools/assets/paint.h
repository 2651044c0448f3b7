#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QString>

// Small painting helpers shared by the picture generators.
namespace paint {

// A transparent ARGB picture of the given size.
QImage canvas(int width, int height);

QPainterPath rounded(const QRectF& rect, qreal radius);

// A glossy gel: vertical body gradient, a rim of light just inside the edge,
// a dark outer line and a gloss over the upper part.
struct Gel {
    QColor top;
    QColor bottom;
    QColor rim;
    QColor outline;
    qreal gloss = 0.45;        // opacity of the upper gloss
    qreal gloss_height = 0.48; // the gloss's height, a fraction of the body's
    qreal radius = 9;
    qreal glow = 0; // opacity of a soft glow along the bottom
    QColor glow_colour = QColor(255, 255, 255);
};
void gel(QImage& image, const QRectF& rect, const Gel& look);

// Writes `image` to `root`/`relative`, making folders; exits on failure.
void save(const QImage& image, const QString& root, const QString& relative, int quality = -1);

// A deterministic pseudo-random sequence, so every build paints the same pixels.
class Random {
public:
    explicit Random(quint32 seed) : _state(seed ? seed : 1) {}
    quint32 next();
    double uniform(double low = 0.0, double high = 1.0);

private:
    quint32 _state;
};

// Linear mix of two colours, alpha included.
QColor mix(const QColor& a, const QColor& b, qreal t);

} // namespace paint

// The generators; each writes its files under `root`.
void make_kit_pictures(const QString& root);
void make_aero_pictures(const QString& root);
void make_shop_pictures(const QString& root);
void make_scenes(const QString& root, const QString& heading_font);
// The application icon at each size, in the layout of the hicolor icon theme.
void make_desktop_icons(const QString& root, const QString& heading_font, const QList<int>& sizes);
void make_sounds(const QString& root);
