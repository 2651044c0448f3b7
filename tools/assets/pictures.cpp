// The nine-slice pictures of the style kit, the glass kit and the shop
// folder. Each picture's borders are as wide as the texture margins the
// themes give it, so corners and edges keep their shape when stretched.
#include "paint.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

using paint::canvas;
using paint::rounded;
using paint::save;

namespace {

// A bevelled plate: the base kit's button look.
struct Plate {
    // Callers fill these by position, so the order of the fields is part of the contract. The
    // first two are the ends of the vertical gradient. A highlight with alpha 0 leaves out the
    // light line along the top, as the pressed plate does.
    QColor top, bottom, border, highlight;
    qreal border_width = 2;
};

// Builds the plate from the outside in: a dark base over the full rounded shape, the gradient body
// inset by the border width, the coloured border over the seam between them, and last a light line
// under the top edge. Each layer covers part of the one before, so the order matters.
QImage plate(int w, int h, qreal radius, const Plate& look)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset leaves room for the antialiased edge; a 72 px wide plate spans x 0.5 to
    // 71.5.
    const QRectF outer(0.5, 0.5, w - 1, h - 1);
    p.fillPath(rounded(outer, radius), QColor(4, 14, 22, 220));
    const QRectF body = outer.adjusted(look.border_width, look.border_width, -look.border_width, -look.border_width);
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, look.top);
    fill.setColorAt(1, look.bottom);
    // The radius shrinks by the same amount as the rectangle, which keeps the two curves
    // concentric: radius 10 with a border of 2 gives 8.
    p.fillPath(rounded(body, radius - look.border_width), fill);
    // With a border width of 2 the pen is 1.2 px wide. Centred 1 px inside the outer edge, it
    // leaves a thin dark line showing outside it.
    p.setPen(QPen(look.border, look.border_width * 0.6));
    p.drawPath(rounded(outer.adjusted(1, 1, -1, -1), radius - 1));
    p.setPen(QPen(look.highlight, 1));
    // The line runs between the corner curves only. For the 72 x 44 plate it lies at y 3.5 from x
    // 10 to x 62, so a 1 px pen fills pixel row 3 without blurring into its neighbours.
    p.drawLine(QPointF(radius, body.top() + 1), QPointF(w - radius, body.top() + 1));
    return image;
}

// Paints a sunken input box: an optional halo, a translucent dark fill, a shadow under the top
// edge and a thin border. The halo goes first so that the fill dims its inner half and the border
// stays crisp on top.
QImage field_picture(int size, qreal radius, const QColor& border, qreal glow)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(1, 1, size - 2, size - 2);
    if (glow > 0) {
        // Runs from the widest, faintest stroke to the narrowest, strongest one, so the overlaps
        // add up to a soft falloff. With a glow of 0.8 the strokes are 4.5, 3 and 1.5 px wide at
        // alpha 0.13, 0.2 and 0.4.
        for (int i = 3; i >= 1; --i) {
            QColor c = border;
            // This replaces the alpha the border colour came with. The strongest stroke uses half
            // of the glow, so the glow must not exceed 2.
            c.setAlphaF(float(glow / (i * 2.0)));
            p.setPen(QPen(c, i * 1.5));
            p.drawPath(rounded(outer.adjusted(0.5, 0.5, -0.5, -0.5), radius));
        }
    }
    QLinearGradient fill(outer.topLeft(), outer.bottomLeft());
    fill.setColorAt(0, QColor(2, 10, 18, 210));
    fill.setColorAt(1, QColor(6, 22, 34, 200));
    p.fillPath(rounded(outer, radius), fill);
    // An inner shadow along the top edge: the field is sunk into the panel.
    QLinearGradient shade(outer.topLeft(), outer.topLeft() + QPointF(0, 8));
    shade.setColorAt(0, QColor(0, 0, 0, 110));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    // The gradient is only 8 px long, and beyond its end Qt repeats the last stop. That stop is
    // fully transparent, so filling the whole shape darkens just the top.
    p.fillPath(rounded(outer, radius), shade);
    p.setPen(QPen(border, 1.2));
    p.setBrush(Qt::NoBrush);
    // An inset of 0.6 is half the pen's width, which puts the stroke's outer edge exactly on the
    // edge of the fill.
    p.drawPath(rounded(outer.adjusted(0.6, 0.6, -0.6, -0.6), radius - 0.6));
    return image;
}

// Both states share the canvas, the box and the dark surround, so swapping one picture for the
// other moves nothing but the contents of the box.
QImage check_picture(bool on)
{
    const int s = 28;
    QImage image = canvas(s, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The box spans 3 to 25 on both axes, and the surround grows it by 1 px on each side.
    const QRectF box(3, 3, s - 6, s - 6);
    p.fillPath(rounded(box.adjusted(-1, -1, 1, 1), 6), QColor(4, 14, 22, 230));
    if (on) {
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, QColor(0x9b, 0xf3, 0xfb));
        fill.setColorAt(1, QColor(0x1f, 0x9c, 0xb8));
        p.fillPath(rounded(box, 5), fill);
        p.fillPath(rounded(QRectF(box.left() + 2, box.top() + 1.5, box.width() - 4, box.height() * 0.42), 4),
                   QColor(255, 255, 255, 90));
        QPainterPath tick;
        // The tick's points work out at (8, 14.5), (12.5, 19.5) and (20.5, 8.5), all inside the
        // box.
        tick.moveTo(box.left() + 5, box.center().y() + 0.5);
        tick.lineTo(box.left() + 9.5, box.bottom() - 5.5);
        tick.lineTo(box.right() - 4.5, box.top() + 5.5);
        // The same path is stroked twice. The dark 4.2 px stroke must come before the white 2.4 px
        // one, which leaves a 0.9 px dark edge around the tick. No brush is set, so the open path
        // is not filled.
        p.setPen(QPen(QColor(0x08, 0x21, 0x33), 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
    } else {
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, QColor(10, 34, 50));
        fill.setColorAt(1, QColor(16, 52, 72));
        p.fillPath(rounded(box, 5), fill);
        p.setPen(QPen(QColor(0x7b, 0xe9, 0xf4, 170), 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(box.adjusted(0.7, 0.7, -0.7, -0.7), 4.5));
    }
    return image;
}

// Draws a triangle pointing right, with its tip at x 13. The round joins carry the 2.2 px outline
// only 1.1 px past each corner, so the tip ends near x 14.1 of the 16.
QImage cursor_picture()
{
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(4, 2.5);
    arrow.lineTo(13, 8);
    arrow.lineTo(4, 13.5);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x08, 0x21, 0x33), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xf1, 0xf9, 0x76));
    p.drawPath(arrow);
    return image;
}

QImage slider_track()
{
    QImage image = canvas(16, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The pill's ends lie within the 4 px borders, so only straight runs stretch.
    const QRectF r(0.5, 1.5, 15, 9);
    // From the rectangle's corner at (0.5, 1.5) a radius of 2.5 ends the curve at x 3 and y 4,
    // inside the 4 px border.
    p.fillPath(rounded(r, 2.5), QColor(2, 10, 18, 220));
    p.setPen(QPen(QColor(0x7b, 0xe9, 0xf4, 140), 1));
    p.drawPath(rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 2));
    return image;
}

// Layers a soft shadow, a shaded ball and a small highlight. The shadow is a little larger than
// the ball and 1.2 px lower, so it shows mostly beneath it.
QImage slider_grabber()
{
    const int s = 26;
    QImage image = canvas(s, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(s / 2.0, s / 2.0);
    p.setBrush(QColor(0, 0, 0, 90));
    // A new painter has a thin black pen, which would outline the shadow; it has to be switched
    // off before the first ellipse.
    p.setPen(Qt::NoPen);
    p.drawEllipse(c + QPointF(0, 1.2), 11, 11);
    // The gradient's centre sits up and to the left of the ball's, so the light seems to come from
    // there. The far lower right edge lies beyond the 12 px radius and takes the darkest colour
    // flat.
    QRadialGradient body(c - QPointF(2, 3), 12);
    body.setColorAt(0, QColor(0xe6, 0xfd, 0xff));
    body.setColorAt(0.5, QColor(0x7b, 0xe9, 0xf4));
    body.setColorAt(1, QColor(0x15, 0x7c, 0x95));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x08, 0x21, 0x33), 1.6));
    p.drawEllipse(c, 10, 10);
    // Without this the 1.6 px outline pen would also ring the highlight.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(c + QPointF(-2.5, -4), 4.5, 2.6);
    return image;
}

// The base look for the selected tab and for the four gel buttons, which copy it and override some
// fields. A change here reaches each copy that does not set that field itself. The gloss height is
// not set, so it keeps the struct's default of 0.48.
paint::Gel blue_gel()
{
    paint::Gel g;
    g.top = QColor(0x3c, 0x8d, 0xb4);
    g.bottom = QColor(0x0b, 0x3a, 0x5c);
    g.rim = QColor(0x9d, 0xf1, 0xfa, 150);
    g.outline = QColor(0x03, 0x12, 0x1e, 235);
    g.gloss = 0.42;
    g.radius = 9;
    g.glow = 0.35;
    g.glow_colour = QColor(0x6f, 0xe3, 0xf4);
    return g;
}

// Paints one look onto a fresh canvas, inset by half a pixel for the soft edge. The default size
// serves the gel buttons; capsules and action buttons pass their own.
QImage gel_picture(const paint::Gel& look, int w = 48, int h = 40)
{
    QImage image = canvas(w, h);
    paint::gel(image, QRectF(0.5, 0.5, w - 1, h - 1), look);
    return image;
}

// Only strokes are drawn, so the middle stays transparent and whatever lies beneath the ring
// remains visible.
QImage focus_ring()
{
    const int s = 56;
    QImage image = canvas(s, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(3.5, 3.5, s - 7, s - 7);
    // Strokes go from 6.4 px at alpha 30 down to 1.6 px at alpha 120, building up a glow. The
    // widest reaches 3.2 px outwards from a ring inset by 3.5 px, so the picture's edge does not
    // cut it off.
    for (int i = 4; i >= 1; --i) {
        p.setPen(QPen(QColor(0x7b, 0xe9, 0xf4, 30 * (5 - i)), i * 1.6));
        p.drawPath(rounded(ring, 10));
    }
    p.setPen(QPen(QColor(0xdf, 0xfb, 0xff, 235), 1.6));
    p.drawPath(rounded(ring, 10));
    return image;
}

// Builds a gel without the bottom glow, which stays at its default of 0. The caller chooses the
// colours and the strength of the gloss; the shape is fixed here to suit the borders.
QImage capsule(int w, int h, const QColor& top, const QColor& bottom, const QColor& rim, qreal gloss)
{
    paint::Gel g;
    g.top = top;
    g.bottom = bottom;
    g.rim = rim;
    g.outline = QColor(0x02, 0x0c, 0x14, 230);
    g.gloss = gloss;
    // Corners and gloss within the 9 px borders.
    g.radius = 8;
    // On a picture 22 px high the rectangle is 21 px high, so 0.3 of it is about 6.3 px. The
    // default 0.48 would give about 10 px and run past the 9 px border into the stretched rows.
    g.gloss_height = 0.3;
    return gel_picture(g, w, h);
}

// The empty groove of a progress bar. It has the same 40 x 22 size and corner radius as the
// capsule painted for the fill, so the two outlines match when one lies over the other.
QImage trough_picture()
{
    const int w = 40, h = 22;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, w - 1, h - 1);
    // Corners within the 9 px borders.
    p.fillPath(rounded(r, 8), QColor(2, 8, 14, 215));
    // Black at the top fades to nothing by the middle, then a faint cyan rises towards the bottom.
    // Dark above and light below makes the groove look hollow.
    QLinearGradient shade(r.topLeft(), r.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 120));
    shade.setColorAt(0.5, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0x7b, 0xe9, 0xf4, 40));
    p.fillPath(rounded(r, 8), shade);
    p.setPen(QPen(QColor(0x7b, 0xe9, 0xf4, 110), 1));
    p.drawPath(rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 7.5));
    return image;
}

// State 2 is the selected tab, state 1 the hovered one, and any other value paints the normal tab.
// The selected tab is a full gel with a marker line and returns early; the other two are flat
// translucent plates that differ in alpha alone.
QImage tab_picture(int state)
{
    const int w = 64, h = 40;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, w - 1, h - 1);
    if (state == 2) {
        paint::Gel g = blue_gel();
        g.top = QColor(0x4f, 0xb4, 0xd6);
        g.bottom = QColor(0x0e, 0x4e, 0x74);
        g.glow = 0.6;
        // The gel helper paints on the image itself, and Qt allows one active painter per image,
        // so this one has to be closed first.
        p.end();
        paint::gel(image, r, g);
        p.begin(&image);
        // begin() resets the painter's settings, so antialiasing has to be asked for again.
        p.setRenderHint(QPainter::Antialiasing);
        // A bright rule along the bottom marks the current page.
        QLinearGradient rule(QPointF(0, 0), QPointF(w, 0));
        rule.setColorAt(0, QColor(0xf1, 0xf9, 0x76, 0));
        rule.setColorAt(0.5, QColor(0xf1, 0xf9, 0x76, 255));
        rule.setColorAt(1, QColor(0xf1, 0xf9, 0x76, 0));
        // The gradient spans the tab's full 64 px but the line covers only x 12 to 52. It
        // therefore starts and ends at about alpha 96 rather than at nothing, and peaks in the
        // middle.
        p.fillRect(QRectF(12, h - 5, w - 24, 2), rule);
        return image;
    }
    const int alpha = state == 1 ? 150 : 95;
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(0x1c, 0x4c, 0x66, alpha));
    // The bottom is 40 more opaque than the top: 190 when hovered and 135 otherwise. The sum has
    // to stay within 255.
    fill.setColorAt(1, QColor(0x06, 0x1c, 0x2c, alpha + 40));
    p.fillPath(rounded(r, 9), fill);
    // A sheen that fades out downwards, so the stretched rows hold no edge.
    const QRectF sheen(2, 1.5, w - 4, h * 0.45);
    QLinearGradient shine(sheen.topLeft(), sheen.bottomLeft());
    shine.setColorAt(0, QColor(255, 255, 255, state == 1 ? 52 : 28));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillPath(rounded(sheen, 7), shine);
    p.setPen(QPen(QColor(0x7b, 0xe9, 0xf4, state == 1 ? 200 : 110), 1));
    p.drawPath(rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 8.5));
    return image;
}

// Only the colours and strengths differ between states; size, radius and the path through the gel
// helper are shared. The numbering has to match the order of the file names in make_aero_pictures.
QImage action_picture(int state)
{
    paint::Gel g;
    g.radius = 14;
    g.outline = QColor(0x3a, 0x06, 0x03, 240);
    g.gloss = 0.5;
    switch (state) {
    case 0: // normal
        g.top = QColor(0xff, 0xc9, 0x4a);
        g.bottom = QColor(0xd2, 0x4a, 0x12);
        g.rim = QColor(0xff, 0xf1, 0xa8, 200);
        g.glow = 0.5;
        g.glow_colour = QColor(0xff, 0xe6, 0x7a);
        break;
    case 1: // hover
        g.top = QColor(0xff, 0xdc, 0x6e);
        g.bottom = QColor(0xe8, 0x62, 0x1c);
        g.rim = QColor(0xff, 0xfb, 0xd0, 230);
        g.glow = 0.8;
        g.glow_colour = QColor(0xff, 0xf4, 0xa0);
        break;
    case 2: // pressed
        // The gradient is turned round, darker above and lighter below, so the button looks pushed
        // in. The glow is not set here or for the disabled state, so it stays at 0.
        g.top = QColor(0xc8, 0x6a, 0x1a);
        g.bottom = QColor(0xf0, 0xa0, 0x36);
        g.rim = QColor(0xff, 0xd8, 0x80, 140);
        g.gloss = 0.22;
        break;
    default: // disabled: dark, so the theme's grey disabled text reads on it
        g.top = QColor(0x3c, 0x36, 0x33);
        g.bottom = QColor(0x1e, 0x19, 0x17);
        g.rim = QColor(0x9a, 0x90, 0x86, 90);
        g.outline = QColor(0x1c, 0x16, 0x14, 220);
        g.gloss = 0.22;
        break;
    }
    return gel_picture(g, 96, 64);
}

QImage window_panel()
{
    // Drawn dark and neutral: the theme tints it by (1.6, 2.0, 2.0, 0.94).
    const int s = 160;
    QImage image = canvas(s, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(2, 2, s - 4, s - 4);
    // A translucent base goes under an equally translucent body. Where both lie, an alpha of 235
    // over 235 adds up to about 253, while the 3 px rim shows the base alone.
    p.fillPath(rounded(outer, 18), QColor(8, 12, 16, 235));
    QLinearGradient fill(outer.topLeft(), outer.bottomLeft());
    // Under the tint noted above, this colour comes out at about (45, 80, 96).
    fill.setColorAt(0, QColor(28, 40, 48, 235));
    fill.setColorAt(1, QColor(12, 20, 26, 240));
    p.fillPath(rounded(outer.adjusted(3, 3, -3, -3), 15), fill);
    // Double frame lines.
    p.setPen(QPen(QColor(110, 120, 124, 230), 1.6));
    p.drawPath(rounded(outer.adjusted(6, 6, -6, -6), 13));
    p.setPen(QPen(QColor(70, 82, 88, 200), 1.0));
    p.drawPath(rounded(outer.adjusted(11, 11, -11, -11), 9));
    // Corner studs on the frame lines: a small diamond in each corner,
    // within the smallest padding the panel is used with (18 px).
    p.setPen(QPen(QColor(12, 16, 20), 1.2));
    // Drawn after the frame lines, so each diamond covers the stretch of the outer line's curve
    // that passes beneath it. Each tip lies 4.5 px from a centre set 13 px in from both edges.
    for (const QPointF c : {QPointF(13, 13), QPointF(s - 13, 13), QPointF(13, s - 13), QPointF(s - 13, s - 13)}) {
        QPainterPath diamond;
        diamond.moveTo(c + QPointF(0, -4.5));
        diamond.lineTo(c + QPointF(4.5, 0));
        diamond.lineTo(c + QPointF(0, 4.5));
        diamond.lineTo(c + QPointF(-4.5, 0));
        diamond.closeSubpath();
        // Gradients use the painter's coordinates rather than the shape's, so each diamond needs
        // its own.
        QLinearGradient gem(c - QPointF(0, 4.5), c + QPointF(0, 4.5));
        gem.setColorAt(0, QColor(150, 160, 160));
        gem.setColorAt(1, QColor(70, 80, 84));
        p.setBrush(gem);
        p.drawPath(diamond);
    }
    // A soft sheen on the upper half.
    p.setPen(Qt::NoPen);
    // The sheen is fully transparent from y 80 downwards, so the whole body can be filled without
    // touching its lower half.
    QLinearGradient sheen(QPointF(0, 6), QPointF(0, s * 0.5));
    sheen.setColorAt(0, QColor(255, 255, 255, 26));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillPath(rounded(outer.adjusted(3, 3, -3, -3), 15), sheen);
    return image;
}

// The shop atlas: 512 x 640 with several sprites; the scroll-bar grabber
// lies at x 434, y 389, 60 x 190.
QImage shop_atlas()
{
    QImage image = canvas(512, 640);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF grabber(434, 389, 60, 190);
    // A light capsule: the themes tint it into grabber, hot grabber and track.
    QLinearGradient body(grabber.topLeft(), grabber.topRight());
    body.setColorAt(0, QColor(200, 210, 214));
    body.setColorAt(0.45, QColor(255, 255, 255));
    body.setColorAt(1, QColor(186, 196, 200));
    const QRectF cap = grabber.adjusted(1, 1, -1, -1);
    p.fillPath(rounded(cap, 13), QColor(40, 44, 48));
    p.fillPath(rounded(cap.adjusted(2, 2, -2, -2), 11), body);
    p.setPen(QPen(QColor(255, 255, 255), 1.2));
    p.drawPath(rounded(cap.adjusted(3, 3, -3, -3), 10));

    // Neighbouring sprites that must never bleed into the grabber's region.
    paint::Random random(1606);
    const QColor sprite_colours[] = {QColor(0xf1, 0xf9, 0x76), QColor(0xf3, 0x44, 0x1c), QColor(0x7b, 0xe9, 0xf4)};
    // The grid must stay clear of the grabber. Its last column spans x 358 to 420 and its last row
    // y 568 to 630, while the magenta markers start at x 430.
    for (int row = 0; row < 9; ++row) {
        for (int col = 0; col < 6; ++col) {
            const QRectF cell(8 + col * 70, 8 + row * 70, 62, 62);
            const QColor colour = sprite_colours[(row + col) % 3];
            QRadialGradient gem(cell.center() - QPointF(8, 10), 34);
            gem.setColorAt(0, Qt::white);
            gem.setColorAt(0.4, colour);
            gem.setColorAt(1, colour.darker(220));
            p.setPen(QPen(QColor(0x08, 0x21, 0x33), 2));
            p.setBrush(gem);
            // The cast drops the fraction, so a draw below 4 gives 4 to 7 sides. Each cell takes
            // one draw, which means changing the loops also changes the later shapes.
            const int sides = 4 + int(random.uniform(0, 4));
            QPolygonF shape;
            for (int i = 0; i < sides; ++i) {
                // Subtracting a quarter turn puts the first corner straight up.
                const double a = i * 2 * M_PI / sides - M_PI / 2;
                shape << cell.center() + QPointF(std::cos(a), std::sin(a)) * 26;
            }
            p.drawPolygon(shape);
        }
    }
    // These strips make sampling errors visible: a region that is off by a little picks up
    // magenta. The upper and lower strips leave one clear row beside the region, while the side
    // strips touch it.
    p.fillRect(QRectF(430, 385, 68, 3), QColor(255, 0, 255));  // just above the region
    p.fillRect(QRectF(430, 580, 68, 3), QColor(255, 0, 255));  // just below it
    p.fillRect(QRectF(431, 389, 3, 190), QColor(255, 0, 255)); // left
    p.fillRect(QRectF(494, 389, 3, 190), QColor(255, 0, 255)); // right
    return image;
}

} // namespace

// The states of each control share one size and radius, so a single set of texture margins fits
// them and a change of state does not shift the edges.
void make_kit_pictures(const QString& root)
{
    const QString kit = QStringLiteral("style/kit/");
    Plate normal{QColor(0x1d, 0x4f, 0x6c), QColor(0x0a, 0x26, 0x3a), QColor(0x5f, 0xb9, 0xcc),
                 QColor(255, 255, 255, 60)};
    Plate focus{QColor(0x2a, 0x6f, 0x92), QColor(0x0f, 0x3a, 0x56), QColor(0x9d, 0xf3, 0xfb),
                QColor(255, 255, 255, 90)};
    // Dark above and light below, the reverse of the normal plate, with the top highlight made
    // fully transparent so that the button looks sunk.
    Plate pressed{QColor(0x07, 0x1c, 0x2b), QColor(0x15, 0x44, 0x5e), QColor(0xf1, 0xf9, 0x76, 200),
                  QColor(0, 0, 0, 0)};
    Plate disabled{QColor(0x33, 0x3b, 0x40), QColor(0x22, 0x28, 0x2c), QColor(0x5a, 0x66, 0x6c),
                   QColor(255, 255, 255, 20)};
    save(plate(72, 44, 10, normal), root, kit + QStringLiteral("button.png"));
    save(plate(72, 44, 10, focus), root, kit + QStringLiteral("button-focus.png"));
    save(plate(72, 44, 10, pressed), root, kit + QStringLiteral("button-pressed.png"));
    save(plate(72, 44, 10, disabled), root, kit + QStringLiteral("button-disabled.png"));
    save(field_picture(48, 8, QColor(0x5f, 0xa9, 0xbc, 170), 0), root, kit + QStringLiteral("field.png"));
    save(field_picture(48, 8, QColor(0x9d, 0xf3, 0xfb, 255), 0.8), root, kit + QStringLiteral("field-focus.png"));
    save(check_picture(true), root, kit + QStringLiteral("check-on.png"));
    save(check_picture(false), root, kit + QStringLiteral("check-off.png"));
    save(cursor_picture(), root, kit + QStringLiteral("cursor.png"));
    save(slider_track(), root, kit + QStringLiteral("slider.png"));
    save(slider_grabber(), root, kit + QStringLiteral("slider-grabber.png"));
}

void make_aero_pictures(const QString& root)
{
    const QString dir = QStringLiteral("style/aero/");
    paint::Gel normal = blue_gel();
    // Each variant starts as a copy of the normal look and changes only what differs, so outline
    // and radius stay common to the four buttons.
    paint::Gel hover = normal;
    hover.top = QColor(0x5a, 0xb6, 0xd8);
    hover.bottom = QColor(0x12, 0x54, 0x7c);
    hover.rim = QColor(0xd0, 0xfa, 0xff, 210);
    hover.glow = 0.7;
    paint::Gel pressed = normal;
    pressed.top = QColor(0x06, 0x26, 0x3c);
    pressed.bottom = QColor(0x1c, 0x6a, 0x8e);
    pressed.gloss = 0.16;
    pressed.glow = 0.2;
    pressed.rim = QColor(0xf1, 0xf9, 0x76, 150);
    paint::Gel disabled = normal;
    disabled.top = QColor(0x4a, 0x58, 0x60, 200);
    disabled.bottom = QColor(0x26, 0x30, 0x36, 200);
    disabled.rim = QColor(0x9a, 0xa6, 0xac, 70);
    disabled.gloss = 0.18;
    // Needed because the copy brings the normal look's glow of 0.35 with it.
    disabled.glow = 0;
    save(gel_picture(normal), root, dir + QStringLiteral("gel-normal.png"));
    save(gel_picture(hover), root, dir + QStringLiteral("gel-hover.png"));
    save(gel_picture(pressed), root, dir + QStringLiteral("gel-pressed.png"));
    save(gel_picture(disabled), root, dir + QStringLiteral("gel-disabled.png"));
    save(focus_ring(), root, dir + QStringLiteral("gel-focus.png"));
    save(trough_picture(), root, dir + QStringLiteral("progress-trough.png"));
    save(capsule(40, 22, QColor(0x9c, 0xf6, 0xf0), QColor(0x16, 0x96, 0xae), QColor(0xe8, 0xff, 0xff, 200), 0.55), root,
         dir + QStringLiteral("progress-fill.png"));
    save(field_picture(40, 7, QColor(0x7b, 0xe9, 0xf4, 120), 0), root, dir + QStringLiteral("field.png"));
    // The counter is both the state handed to action_picture and the index into the names. A new
    // state needs an entry in each and a higher limit here.
    for (int state = 0; state < 4; ++state) {
        static const char* const names[] = {"action-normal.png", "action-hover.png", "action-pressed.png",
                                            "action-disabled.png"};
        save(action_picture(state), root, dir + QLatin1String(names[state]));
    }
    save(tab_picture(0), root, dir + QStringLiteral("tab-normal.png"));
    save(tab_picture(1), root, dir + QStringLiteral("tab-hover.png"));
    save(tab_picture(2), root, dir + QStringLiteral("tab-selected.png"));
}

void make_shop_pictures(const QString& root)
{
    // The relative paths pick the folders under the root; the save helper creates them and ends
    // the program if a file cannot be written.
    save(window_panel(), root, QStringLiteral("world/assets/shop/dialogue-panel.png"));
    save(shop_atlas(), root, QStringLiteral("world/assets/shop/common_16.gtf.png"));
}
