// The large pictures: the window's backdrop, the welcome slide, the game
// logo and the application icon.
#include "paint.h"

#include <QFont>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <vector>

using paint::canvas;
using paint::save;

namespace {

// A mountain ridge across `width`: midpoint displacement from a seed.
std::vector<double> ridge(int width, double base, double roughness, quint32 seed)
{
    // One more than a power of two, so the step halves evenly from 256 down to 2 and each midpoint
    // falls on a whole index.
    const int n = 257;
    std::vector<double> h(n, base);
    paint::Random random(seed);
    // The two ends must be set first, because the first pass averages them to find the middle
    // point.
    h[0] = base + random.uniform(-1, 1) * roughness;
    h[n - 1] = base + random.uniform(-1, 1) * roughness;
    double scale = roughness;
    // Each pass fills the points halfway between those already known: index 128 first, then 64 and
    // 192, and so on. Eight passes set every inner point once.
    for (int step = n - 1; step > 1; step /= 2) {
        for (int i = step / 2; i < n; i += step)
            h[i] = (h[i - step / 2] + h[i + step / 2]) / 2 + random.uniform(-1, 1) * scale;
        // Finer detail gets smaller shifts, which keeps the ridge from turning into noise. A
        // roughness of 110 gives limits of 110, 60.5, 33.3 and so on.
        scale *= 0.55;
    }
    // One entry more than the width, so that the last height lies on the picture's right edge.
    std::vector<double> out(width + 1);
    for (int x = 0; x <= width; ++x) {
        const double f = double(x) / width * (n - 1);
        // At x equal to the width f is 256, and the next line would read past the end. The limit
        // keeps i at 255 with a fraction of 1, which yields the last point exactly.
        const int i = std::min(int(f), n - 2);
        out[x] = h[i] + (h[i + 1] - h[i]) * (f - i);
    }
    return out;
}

// Closes the ridge line down to the bottom edge and fills it. The heights are y coordinates, so
// smaller values stand higher in the picture. The list must not be empty, since its size is
// reduced by one.
void fill_ridge(QPainter& p, const std::vector<double>& heights, int bottom, const QBrush& brush)
{
    QPolygonF shape;
    shape << QPointF(0, bottom);
    // Every second column is enough for a smooth line. The 1921 heights of the backdrop end at x
    // 1920, which is even, so the last one is included.
    for (size_t x = 0; x < heights.size(); x += 2)
        shape << QPointF(double(x), heights[x]);
    shape << QPointF(double(heights.size() - 1), bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawPolygon(shape);
}

// Lays a horizontal band centred on y that reaches the given height both up and down, strongest in
// the middle.
void mist(QPainter& p, int w, double y, double height, const QColor& colour)
{
    QLinearGradient g(QPointF(0, y - height), QPointF(0, y + height));
    QColor c = colour;
    // The ends keep the colour and drop only its alpha, so the band fades out without drifting
    // towards another hue.
    c.setAlphaF(0);
    g.setColorAt(0, c);
    g.setColorAt(0.5, colour);
    g.setColorAt(1, c);
    p.fillRect(QRectF(0, y - height, w, 2 * height), g);
}

// The same seed gives the same sky. Each star draws several numbers from one sequence, so adding
// or removing a draw moves all the stars after it.
void stars(QPainter& p, int w, int h, int count, quint32 seed)
{
    paint::Random random(seed);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const double x = random.uniform(0, w);
        // The second factor pulls stars upwards, so they thin out towards the lower limit.
        const double y = random.uniform(0, h) * random.uniform(0.2, 1.0);
        const double r = random.uniform(0.4, 1.6);
        // Brightness falls with y as well: a star halfway down has half its drawn alpha, and one
        // at the limit vanishes, so the field ends without a visible line.
        p.setBrush(QColor(220, 240, 255, int(random.uniform(60, 230) * (1 - y / h))));
        p.drawEllipse(QPointF(x, y), r, r);
    }
}

// Stacks 60 copies of one wavy line, each 1.6 px below the last and slightly fainter. The 3 px pen
// makes neighbours overlap, so the faint strokes merge into a curtain about 94 px deep.
void aurora(QPainter& p, int w, int h, double y, double amplitude, const QColor& colour, quint32 seed)
{
    paint::Random random(seed);
    const double phase = random.uniform(0, 6.28);
    for (int band = 0; band < 60; ++band) {
        QPainterPath path;
        const double offset = band * 1.6;
        path.moveTo(0, y + offset);
        for (int x = 0; x <= w; x += 24) {
            const double t = double(x) / w;
            // A slow wave plus a faster one at a quarter of its size. Together they stay within
            // 1.25 times the amplitude, or 75 px for an amplitude of 60.
            path.lineTo(x, y + offset + std::sin(t * 5.2 + phase) * amplitude
                               + std::sin(t * 13.0 + phase * 2) * amplitude * 0.25);
        }
        QColor c = colour;
        c.setAlphaF(float(0.05 * (1.0 - band / 60.0)));
        p.setPen(QPen(c, 3.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    Q_UNUSED(h);
}

// A castle on a far ridge, its windows lit.
void castle(QPainter& p, double bx, double by)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0a, 0x18, 0x22));
    p.drawRect(QRectF(bx, by - 90, 120, 120));
    // Four towers stand 55 px apart, alternately 120 and 180 px tall. Each is 26 px wide, and its
    // roof overhangs by 6 px on both sides and adds 42 px of height.
    for (int i = 0; i < 4; ++i) {
        const double tx = bx - 30 + i * 55;
        const double th = 120 + (i % 2) * 60;
        p.drawRect(QRectF(tx, by - th, 26, th));
        QPolygonF roof;
        roof << QPointF(tx - 6, by - th) << QPointF(tx + 13, by - th - 42) << QPointF(tx + 32, by - th);
        p.drawPolygon(roof);
    }
    paint::Random lights(97);
    for (int i = 0; i < 16; ++i) {
        const QPointF at(bx - 20 + lights.uniform(0, 170), by - lights.uniform(10, 150));
        // The gradient's radius equals the circle's and ends at alpha 0, so a lit window has no
        // hard rim.
        QRadialGradient glow(at, 9);
        glow.setColorAt(0, QColor(255, 210, 120, 230));
        glow.setColorAt(1, QColor(255, 150, 60, 0));
        p.setBrush(glow);
        p.drawEllipse(at, 9, 9);
    }
}

// Paints from far to near: sky, stars, moon, auroras, dusk light, then four ridges. Nearly all
// later layers are translucent or cover only part of the picture, so the order decides what shows
// through.
QImage backdrop()
{
    const int w = 1920, h = 1080;
    // This constructor leaves the pixels uninitialised, so the sky must fill the whole rectangle
    // before anything is blended over it.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(QPointF(0, 0), QPointF(0, h));
    sky.setColorAt(0.0, QColor(0x04, 0x0c, 0x1a));
    sky.setColorAt(0.38, QColor(0x0b, 0x2c, 0x44));
    sky.setColorAt(0.58, QColor(0x1d, 0x5a, 0x70));
    sky.setColorAt(0.70, QColor(0x9a, 0x6a, 0x5a));
    sky.setColorAt(1.0, QColor(0x20, 0x18, 0x20));
    p.fillRect(image.rect(), sky);
    stars(p, w, int(h * 0.6), 900, 71);

    // A pale moon with a wide halo.
    const QPointF moon(w * 0.72, h * 0.22);
    QRadialGradient halo(moon, 360);
    halo.setColorAt(0, QColor(190, 240, 255, 90));
    halo.setColorAt(0.25, QColor(120, 210, 235, 40));
    halo.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(image.rect(), halo);
    // Shifting the gradient's centre up and to the left of the disc shades the moon's lower right
    // side.
    QRadialGradient disc(moon - QPointF(18, 18), 90);
    disc.setColorAt(0, QColor(250, 252, 255));
    disc.setColorAt(1, QColor(170, 210, 225));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(moon, 70, 70);

    aurora(p, w, h, h * 0.16, 60, QColor(0x7b, 0xe9, 0xf4), 5);
    aurora(p, w, h, h * 0.26, 45, QColor(0x8c, 0xf0, 0xa8), 9);

    // Warm light low on the horizon.
    QRadialGradient dusk(QPointF(w * 0.35, h * 0.68), 700);
    dusk.setColorAt(0, QColor(255, 170, 100, 110));
    dusk.setColorAt(1, QColor(255, 120, 60, 0));
    p.fillRect(image.rect(), dusk);

    // Ordered from the farthest ridge to the nearest: the bases sink, the outlines get calmer and
    // the colours darken. The loop relies on this order.
    const struct {
        double base, rough;
        QColor top, bottom;
        quint32 seed;
    } layers[] = {
        {h * 0.56, 110, QColor(0x2c, 0x4e, 0x62), QColor(0x3a, 0x5a, 0x66), 11},
        {h * 0.64, 95, QColor(0x1a, 0x33, 0x44), QColor(0x22, 0x3a, 0x46), 23},
        {h * 0.73, 80, QColor(0x0e, 0x1f, 0x2c), QColor(0x12, 0x24, 0x2e), 37},
        {h * 0.84, 60, QColor(0x06, 0x10, 0x18), QColor(0x08, 0x12, 0x18), 53},
    };
    int index = 0;
    for (const auto& layer : layers) {
        // The castle is drawn after two ridges and before the third, so it stands in front of the
        // second and the nearer ones can hide its foot.
        if (index == 2)
            castle(p, w * 0.80, h * 0.70);
        const auto heights = ridge(w, layer.base, layer.rough, layer.seed);
        QLinearGradient fill(QPointF(0, layer.base - layer.rough), QPointF(0, h));
        fill.setColorAt(0, layer.top);
        fill.setColorAt(1, layer.bottom);
        fill_ridge(p, heights, h, fill);
        // The mist covers the ridge just painted and is itself covered by the next, which sets the
        // layers apart. Its alpha goes 34, 28, 22, 16; a seventh layer would bring it below zero.
        mist(p, w, layer.base + 40, 70, QColor(0x9a, 0xd4, 0xe0, 34 - index * 6));
        ++index;
    }

    return image;
}

// Builds the scene from back to front on an opaque image: sky and sun, the bowl with its arches,
// the sand, the banners, the two fighters and a darkening of the edges. Pen and brush carry over
// from one step to the next, so a step that changes them affects the shapes that follow.
QImage arena_slide()
{
    const int w = 1280, h = 720;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient ends at 55% of the height, y 396. Below that the last colour simply continues
    // until the bowl and the sand cover it.
    QLinearGradient sky(QPointF(0, 0), QPointF(0, h * 0.55));
    sky.setColorAt(0, QColor(0x1b, 0x1f, 0x4a));
    sky.setColorAt(0.55, QColor(0xb2, 0x4a, 0x5c));
    sky.setColorAt(1, QColor(0xff, 0xb0, 0x5c));
    p.fillRect(image.rect(), sky);
    stars(p, w, int(h * 0.3), 160, 301);
    const QPointF sun(w * 0.5, h * 0.47);
    QRadialGradient glow(sun, 420);
    glow.setColorAt(0, QColor(255, 236, 170, 255));
    glow.setColorAt(0.12, QColor(255, 200, 110, 220));
    glow.setColorAt(1, QColor(255, 120, 80, 0));
    p.fillRect(image.rect(), glow);

    // The far stands: a dark band with lit arches along the back of the bowl.
    const QRectF bowl(-160, h * 0.36, w + 320, h * 0.9);
    p.setPen(Qt::NoPen);
    QLinearGradient stone(bowl.topLeft(), bowl.bottomLeft());
    stone.setColorAt(0, QColor(0x4a, 0x2a, 0x34));
    stone.setColorAt(0.4, QColor(0x24, 0x16, 0x22));
    stone.setColorAt(1, QColor(0x0c, 0x08, 0x10));
    p.setBrush(stone);
    p.drawEllipse(bowl);
    // Each tier is a smaller ellipse about the same centre, with fewer and dimmer arches. The
    // vertical radii are 302, 266 and 230 px.
    for (int tier = 0; tier < 3; ++tier) {
        const double ry = bowl.height() / 2 - 22 - tier * 36;
        const double rx = bowl.width() / 2 - 40 - tier * 60;
        const int count = 44 - tier * 6;
        for (int i = 0; i <= count; ++i) {
            // Angles run from half a turn to a full turn. With y pointing down that is the upper
            // half of the ellipse, the far side of the bowl. Both ends are included, so a count of
            // 44 gives 45 arches.
            const double a = M_PI + M_PI * i / count;
            const QPointF at(bowl.center().x() + std::cos(a) * rx, bowl.center().y() + std::sin(a) * ry);
            // Arches shrink towards the middle of the far side to suggest distance: 14 px wide at
            // the ends and 8.4 px at the centre.
            const double scale = 0.6 + 0.4 * std::abs(std::cos(a));
            QRectF arch(at.x() - 7 * scale, at.y() + 6, 14 * scale, 22);
            QPainterPath path;
            path.addRoundedRect(arch, 6 * scale, 6);
            p.fillPath(path, QColor(255, 190 - tier * 30, 110, 200 - tier * 40));
        }
    }
    // The sand floor.
    const QRectF floor(w * 0.06, h * 0.62, w * 0.88, h * 0.62);
    QRadialGradient sand(QPointF(w * 0.5, h * 0.7), w * 0.5);
    sand.setColorAt(0, QColor(0xf0, 0xc2, 0x84));
    sand.setColorAt(0.7, QColor(0xb8, 0x7a, 0x4a));
    sand.setColorAt(1, QColor(0x6a, 0x3e, 0x2a));
    p.setBrush(sand);
    // The ellipse runs down to y 893, so the bottom of the 720 px picture cuts it and only the
    // upper part of the sand shows.
    p.drawEllipse(floor);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 240, 200, 90), 3));
    p.drawEllipse(floor.adjusted(w * 0.22, h * 0.1, -w * 0.22, -h * 0.22));
    // Banners on poles around the rim.
    paint::Random random(13);
    const QColor banner_colours[] = {QColor(0xf3, 0x44, 0x1c), QColor(0x7b, 0xe9, 0xf4), QColor(0xf1, 0xf9, 0x76)};
    for (int i = 0; i < 9; ++i) {
        // The nine poles run from 8% to 92% of the width with the fifth at the centre. The next
        // line lowers the outermost ones by 24 px, which bends the row along the rim.
        const double x = w * (0.08 + 0.105 * i);
        const double y = h * 0.60 + std::abs(i - 4) * 6;
        p.setPen(QPen(QColor(0x20, 0x14, 0x18), 4));
        p.drawLine(QPointF(x, y), QPointF(x, y - 120));
        QPolygonF flag;
        flag << QPointF(x + 2, y - 118) << QPointF(x + 40, y - 110 + random.uniform(-4, 4)) << QPointF(x + 2, y - 88);
        p.setPen(Qt::NoPen);
        p.setBrush(banner_colours[i % 3]);
        p.drawPolygon(flag);
    }
    // Two champions facing each other in the centre.
    p.setBrush(QColor(0x1a, 0x10, 0x14));
    // The factor -1 or 1 mirrors the figure about the centre, placing the two at x 570 and 710.
    for (int side = -1; side <= 1; side += 2) {
        const double x = w * 0.5 + side * 70;
        const double y = h * 0.80;
        p.drawEllipse(QPointF(x, y - 78), 11, 11);
        QPolygonF body;
        body << QPointF(x - 15, y - 66) << QPointF(x + 15, y - 66) << QPointF(x + 11, y - 20) << QPointF(x + 16, y)
             << QPointF(x - 16, y) << QPointF(x - 11, y - 20);
        p.drawPolygon(body);
        p.setPen(QPen(QColor(0xe8, 0xf6, 0xff), 3, Qt::SolidLine, Qt::RoundCap));
        // Multiplying by the side makes each blade point inwards. The tips end at x 628 and 652,
        // 24 px apart.
        p.drawLine(QPointF(x - side * 14, y - 56), QPointF(x - side * 58, y - 96));
        p.setPen(Qt::NoPen);
        QRadialGradient shadow(QPointF(x, y + 2), 40);
        shadow.setColorAt(0, QColor(0, 0, 0, 110));
        shadow.setColorAt(1, QColor(0, 0, 0, 0));
        p.setBrush(shadow);
        p.drawEllipse(QPointF(x, y + 2), 40, 8);
        // The shadow replaced the brush, so the body colour must be restored before the second
        // figure is drawn.
        p.setBrush(QColor(0x1a, 0x10, 0x14));
    }
    // Vignette.
    QRadialGradient vignette(QPointF(w / 2.0, h / 2.0), w * 0.75);
    // The gradient's radius is 960 px, so the inner 576 px stay untouched. The corners, about 734
    // px from the centre, reach an alpha of only about 62.
    vignette.setColorAt(0.6, QColor(0, 0, 0, 0));
    vignette.setColorAt(1, QColor(0, 0, 0, 150));
    p.fillRect(image.rect(), vignette);
    return image;
}

// Registers the font with Qt and returns the first family it contains. If loading fails Qt gives
// the id -1, the family list is empty and the fallback name is used, so a bad path changes the
// lettering without stopping the run. Qt's font database needs a running QGuiApplication.
QString load_font(const QString& file)
{
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.first();
}

// Text as a path, centred on `centre`, with its letters spaced.
QPainterPath text_path(const QFont& font, const QString& text, const QPointF& centre)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill); // display fonts often overlap their contours
    // The text is set with its baseline at the origin and moved afterwards. Centring uses the box
    // around the drawn outlines, not the font's line height, so the visible letters end up in the
    // middle.
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    return path.translated(centre - box.center());
}

// Strokes a dark outline first and fills the letters last. The fill hides the inner half of the
// stroke, which is why the pen is twice the wanted width: an outline of 9 uses an 18 px pen.
void emboss_text(QPainter& p, const QPainterPath& path, const QColor& top, const QColor& bottom, qreal outline)
{
    const QRectF box = path.boundingRect();
    p.setPen(QPen(QColor(0x08, 0x21, 0x33), outline * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // A second copy of the stroke, slightly lower, thickens the dark edge beneath the letters like
    // a short shadow.
    p.drawPath(path.translated(0, outline * 0.6));
    p.drawPath(path);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(0.55, bottom);
    // Two stops only 0.01 apart make a sharp break just below the middle, which reads as a
    // reflection on polished metal.
    fill.setColorAt(0.56, bottom.darker(125));
    fill.setColorAt(1, top.darker(115));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(path);
}

// The size is half the diamond's height, and the wings reach 2.6 times as far to each side. At 160
// the crest is 320 px tall and 832 px wide.
QPainterPath crest(const QPointF& c, double size)
{
    // A faceted diamond with two swept wings.
    QPainterPath path;
    path.moveTo(c + QPointF(0, -size));
    path.lineTo(c + QPointF(size * 0.62, 0));
    path.lineTo(c + QPointF(0, size));
    path.lineTo(c + QPointF(-size * 0.62, 0));
    path.closeSubpath();
    for (int side = -1; side <= 1; side += 2) {
        QPainterPath wing;
        wing.moveTo(c + QPointF(side * size * 0.5, -size * 0.2));
        wing.cubicTo(c + QPointF(side * size * 1.4, -size * 0.9), c + QPointF(side * size * 2.2, -size * 0.5),
                     c + QPointF(side * size * 2.6, -size * 0.9));
        wing.cubicTo(c + QPointF(side * size * 2.2, -size * 0.1), c + QPointF(side * size * 1.4, size * 0.1),
                     c + QPointF(side * size * 0.55, size * 0.15));
        wing.closeSubpath();
        path.addPath(wing);
    }
    // The wings overlap the diamond. Merging them into one outline keeps the later stroke from
    // drawing seams inside the crest.
    return path.simplified();
}

QImage logo(const QString& family)
{
    // The top bar shows only the region x 13, y 170, 1230 x 916.
    QImage image = canvas(1256, 1100);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF region(13, 170, 1230, 916);
    // The centre works out at (628, 628), and the crest, the gem and both words are placed
    // relative to it. Moving the region therefore moves the whole design.
    const QPointF c = region.center();

    QRadialGradient aura(c, 560);
    aura.setColorAt(0, QColor(0x7b, 0xe9, 0xf4, 70));
    aura.setColorAt(1, QColor(0x7b, 0xe9, 0xf4, 0));
    p.fillRect(region, aura);

    const QPainterPath emblem = crest(c + QPointF(0, -220), 160);
    // As with the lettering, the stroke comes before the fill, so 8 px of the 16 px pen remain
    // visible outside the metal.
    p.setPen(QPen(QColor(0x08, 0x21, 0x33), 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(emblem);
    QLinearGradient metal(c + QPointF(0, -360), c + QPointF(0, 60));
    metal.setColorAt(0, QColor(0xd8, 0xfb, 0xff));
    metal.setColorAt(0.5, QColor(0x3f, 0xb8, 0xd2));
    metal.setColorAt(1, QColor(0x0c, 0x4a, 0x66));
    p.setPen(Qt::NoPen);
    p.setBrush(metal);
    p.drawPath(emblem);
    // The gem in the middle of the crest.
    QPainterPath gem;
    const QPointF g = c + QPointF(0, -220);
    // The gem has nearly the proportions of the crest's diamond at half its size, 49 by 80 px from
    // its centre, so an even metal frame remains around it.
    gem.moveTo(g + QPointF(0, -80));
    gem.lineTo(g + QPointF(49, 0));
    gem.lineTo(g + QPointF(0, 80));
    gem.lineTo(g + QPointF(-49, 0));
    gem.closeSubpath();
    QLinearGradient fire(g + QPointF(0, -80), g + QPointF(0, 80));
    fire.setColorAt(0, QColor(0xff, 0xe9, 0x9a));
    fire.setColorAt(0.5, QColor(0xf3, 0x44, 0x1c));
    fire.setColorAt(1, QColor(0x4d, 0x09, 0x0b));
    p.setBrush(fire);
    p.setPen(QPen(QColor(0x08, 0x21, 0x33), 6));
    p.drawPath(gem);

    QFont big(family);
    big.setPixelSize(330);
    // Absolute spacing adds a fixed number of pixels after each letter, so it has to be changed by
    // hand along with the font size.
    big.setLetterSpacing(QFont::AbsoluteSpacing, 10);
    emboss_text(p, text_path(big, QStringLiteral("VELMORA"), c + QPointF(0, 235)), QColor(0xff, 0xfb, 0xc8),
                QColor(0xf1, 0xc9, 0x46), 9);
    QFont small(family);
    small.setPixelSize(120);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 34);
    emboss_text(p, text_path(small, QStringLiteral("QUINTAR"), c + QPointF(0, 30)), QColor(0xe6, 0xfd, 0xff),
                QColor(0x7b, 0xe9, 0xf4), 7);
    return image;
}

// Drawn on a 256-pixel grid and scaled, so every size is painted afresh
// rather than shrunk from one picture.
QImage app_icon(const QString& family, int size = 256)
{
    const int s = 256;
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on all coordinates, pen widths and the font size are in units of the 256 grid. At
    // size 48 the factor is 0.1875, so the 3-unit line comes out about 0.56 px wide.
    p.scale(size / double(s), size / double(s));
    const QRectF box(8, 8, s - 16, s - 16);
    p.fillPath(paint::rounded(box, 52), QColor(0x02, 0x0c, 0x14));
    QLinearGradient body(box.topLeft(), box.bottomLeft());
    body.setColorAt(0, QColor(0x1c, 0x6f, 0x92));
    body.setColorAt(1, QColor(0x06, 0x1e, 0x30));
    p.fillPath(paint::rounded(box.adjusted(5, 5, -5, -5), 47), body);
    p.fillPath(paint::rounded(QRectF(box.left() + 12, box.top() + 10, box.width() - 24, box.height() * 0.42), 40),
               QColor(255, 255, 255, 40));
    p.setPen(QPen(QColor(0x7b, 0xe9, 0xf4, 200), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(paint::rounded(box.adjusted(6.5, 6.5, -6.5, -6.5), 45));
    QFont font(family);
    font.setPixelSize(200);
    emboss_text(p, text_path(font, QStringLiteral("V"), QPointF(s / 2.0, s / 2.0 + 4)), QColor(0xff, 0xfb, 0xc8),
                QColor(0xf1, 0xc9, 0x46), 6);
    return image;
}

} // namespace

// Paints the same icon once for each requested size, with the font loaded a single time before the
// loop. An empty list writes nothing.
void make_desktop_icons(const QString& root, const QString& heading_font, const QList<int>& sizes)
{
    const QString family = load_font(heading_font);
    for (const int size : sizes)
        save(app_icon(family, size), root, QStringLiteral("icons/hicolor/%1x%1/apps/velmora-launcher.png").arg(size));
}

// Writes the backdrop, the slide, the logo and the icon. The backdrop and the logo are each
// painted once and kept, because a smaller file is made from each.
void make_scenes(const QString& root, const QString& heading_font)
{
    const QString family = load_font(heading_font);
    // Scaled to a height of 760, the 1920 px width becomes about 1351, so the smaller copy keeps
    // the shape of the whole.
    const QImage whole_backdrop = backdrop();
    save(whole_backdrop, root, QStringLiteral("style/kit/menu-background.png"));
    // Made ready at the size it covers the window's first size of
    // 1280 x 760 with, so that a window of that size or smaller need not
    // decode the whole picture.
    save(whole_backdrop.scaled(1351, 760, Qt::KeepAspectRatio, Qt::SmoothTransformation), root,
         QStringLiteral("style/kit/menu-background-window.png"));
    save(arena_slide(), root, QStringLiteral("launcher/slides/classic_arena.jpg"), 90);
    // The cropped region's aspect is about 1.343 and that of the 354 x 264 target about 1.341, so
    // keeping the aspect ratio still fills the target almost exactly.
    const QImage whole_logo = logo(family);
    save(whole_logo, root, QStringLiteral("frontend/assets/QVXL_logo_clean.png"));
    // The top bar shows the region x 13, y 170, 1230 x 916 (the window's
    // LOGO_REGION) in a box of 118 x 88: that region, made ready at three
    // times the box, spares the window decoding the whole picture to show
    // a sliver of it.
    save(whole_logo.copy(13, 170, 1230, 916).scaled(3 * 118, 3 * 88, Qt::KeepAspectRatio, Qt::SmoothTransformation),
         root, QStringLiteral("frontend/assets/QVXL_logo_top_bar.png"));
    save(app_icon(family), root, QStringLiteral("graphics/app_icon.png"));
}
