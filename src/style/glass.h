#pragma once

#include "theme.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// Frosted-glass panels. A pane blurs what the window draws behind it (its
// backdrop layers), tints it, and adds a sheen, a bottom glow and two rim
// lines inside its rounded outline. The result is computed in software,
// once per pane size, position, backdrop, tint and radius, so repainting a
// still window only copies a cached picture.
namespace aero {

// The one effect program all panes share: the fixed rim colour and the
// 7 x 7 kernel of the blur (offsets of 3 px, weights 1 / (1 + i² + j²)).
struct GlassProgram {
    float rim[4] = {0.48f, 0.91f, 0.96f, 0.85f};
    float weights[7][7] = {};
    float weight_sum = 0;
};
// Built when the first glass panel is made.
const GlassProgram& glass_program();

// One pane's instance of the program: its own tint, radius and size.
struct GlassEffect {
    native_ui::Tint tint{0.02f, 0.09f, 0.15f, 0.62f};
    qreal radius = 14.0;
    QSize size{100, 100};
};

// The signed distance from `p` to the pane's rounded box, which lies 1 px
// inside the pane on every side; negative inside.
float glass_distance(QPointF p, QSizeF size, qreal radius);
// 1 − S(−1, 0.5, d): the pane's opacity before the 0.98 factor.
float glass_coverage(float d);
// The pane picture (premultiplied ARGB) for a pane whose top-left corner
// lies at `origin` of `backdrop`; samples outside the backdrop clamp to its
// edge.
QImage render_glass(const QImage& backdrop, QPoint origin, const GlassEffect& effect);

// The frosted pane: a plain widget named "Glass" that takes no pointer
// input and draws the effect.
class GlassJob;

class GlassPane : public QWidget {
    Q_OBJECT
public:
    explicit GlassPane(const GlassEffect& effect, QWidget* parent = nullptr);
    ~GlassPane() override;

    const GlassEffect& effect() const { return _effect; }
    // How often the pane computed its picture (a repaint of a still window
    // computes nothing).
    int renders() const { return _renders; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect _rect_in_window() const;
    bool _picture_is_for(QRect at, quint64 backdrop) const;
    // Starts computing the new pictures of all the window's panes.
    void _prepare_window(const QImage& backdrop, quint64 generation);

    GlassEffect _effect;
    QImage _picture;
    QRect _picture_rect; // where it was computed, in window coordinates
    quint64 _picture_backdrop = 0;
    int _renders = 0;
    // The picture under way for a rectangle and backdrop, until painted.
    std::shared_ptr<GlassJob> _prepared;
    QRect _prepared_rect;
    quint64 _prepared_backdrop = 0;
};

// Builds a glass panel in `parent`: a container (named `node_name` when
// that is not empty) holding the "Glass" pane and, over it, a margin
// container with `padding` on every side, which is returned. Put content
// into the returned widget's layout (a QVBoxLayout with no spacing); the
// panel itself is its parent, added to `parent`'s layout when it has one.
QWidget* glass(QWidget* parent, int padding = 22, qreal radius = 14.0,
               native_ui::Tint tint = native_ui::Tint{0.02f, 0.09f, 0.15f, 0.62f}, const QString& node_name = {});

// Marks `layer` as part of its window's backdrop: what glass panes blur.
// Layers are drawn in the window's stacking order.
void mark_backdrop(QWidget* layer);
// Tells the panes of `widget`'s window that a backdrop layer changed what it
// shows (moves, resizes, showing and hiding are noticed by themselves).
void backdrop_changed(QWidget* widget);
// A picture of a window's backdrop made ahead (on the look's workers, say)
// from `layers` as they will first be shown, for a window of `size`. The
// window's first backdrop is that picture instead of one drawn from the
// layers, when its layers are then exactly these, in this order, each
// covering the window of that size, and `unchanged()` tells they still show
// what the picture was made from. One offer at a time; `take` runs once.
struct BackdropOffer {
    std::vector<QPointer<QWidget>> layers;
    QSize size;
    std::function<bool()> unchanged;
    std::function<QImage()> take;
};
void offer_backdrop(BackdropOffer offer);
// The window's backdrop as the panes see it, and its generation number
// (which changes whenever it is drawn afresh).
QImage backdrop_of(QWidget* window, quint64* generation = nullptr);

} // namespace aero
