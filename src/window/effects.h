#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

// Per-pixel effects of the window's pictures. Each is computed once for a
// picture and a size and then only copied, so a repaint costs a blit.
namespace effects {

// The ring colour laid over the avatar's rim.
inline constexpr float RING[3] = {0.48f, 0.91f, 0.96f};

// Hermite step of `x` between `edge0` and `edge1`.
float smooth_step(float edge0, float edge1, float x);

// One per-pixel effect of a picture, kept until the picture, the size in
// device pixels or the pixel ratio changes, so that a repaint only copies it.
template <typename Size> class EffectCache {
public:
    // The effect `compute(picture, size)` at `ratio`, computed only when
    // something it depends on changed (or it came out empty).
    template <typename Compute> const QImage& get(const QImage& picture, Size size, qreal ratio, Compute compute)
    {
        if (_drawn.isNull() || _key != picture.cacheKey() || _size != size || _ratio != ratio) {
            _drawn = compute(picture, size);
            _drawn.setDevicePixelRatio(ratio);
            _key = picture.cacheKey();
            _size = size;
            _ratio = ratio;
            ++_renders;
        }
        return _drawn;
    }
    // How often the effect was computed (a still repaint computes nothing).
    int renders() const { return _renders; }

private:
    QImage _drawn;
    qint64 _key = 0;
    Size _size{};
    qreal _ratio = 0.0;
    int _renders = 0;
};

// The avatar ring: `picture` made to cover a square of `side` pixels (its
// aspect kept, cropped), cut to a disc, a cyan ring over its rim and a
// white sheen over its top. Premultiplied ARGB; empty for a side below 1.
QImage ringed(const QImage& picture, int side);

// A square picture drawn through the ring effect, centred in the widget.
// The effect is recomputed only when the picture, the size or the device
// pixel ratio changes.
class RingedPicture : public QWidget {
    Q_OBJECT
public:
    explicit RingedPicture(QWidget* parent = nullptr);

    void set_picture(const QImage& picture);
    const QImage& picture() const { return _picture; }
    int renders() const { return _ring.renders(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage _picture;
    EffectCache<int> _ring;
};

// The reflection strip: for each pixel (u, v) of a `size` strip (pixel
// centres, v = 0 at the top) the picture's colour at (u, 1 - 0.22 v), so
// the lowest 22 % of the picture shows upside down over the whole strip,
// its alpha faded by 0.30 (1 - v)^2. Premultiplied ARGB; empty for an
// empty size or picture.
QImage reflection(const QImage& picture, QSize size);

// A picture stretched over the widget through the reflection effect; it
// takes no pointer input. The effect is recomputed only when the picture,
// the size or the device pixel ratio changes.
class ReflectionPicture : public QWidget {
    Q_OBJECT
public:
    explicit ReflectionPicture(QWidget* parent = nullptr);

    void set_picture(const QImage& picture);
    const QImage& picture() const { return _picture; }
    int renders() const { return _reflection.renders(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage _picture;
    EffectCache<QSize> _reflection;
};

} // namespace effects
