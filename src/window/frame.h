#pragma once

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace window {

class Shell;

// The window's frame: backdrop, shade, `Frame` (title bar, top bar, title
// band, content area with the pages, bottom bar, footer), the resize edges
// and the friends panel, built into the shell's root in drawing order.
// The pages, the bottom bar and the friends panel come from `parts`.
struct FrameParts {
    QWidget* announcements = nullptr;
    QWidget* settings = nullptr;
    QWidget* bottom_bar = nullptr;
    QWidget* friends_panel = nullptr;
};
void build_frame(Shell& shell, const FrameParts& parts);

// The picture "menu-background" covering the widget (aspect kept,
// cropped); a backdrop layer that ignores the pointer. While the built-in
// picture is shown at no more than BACKDROP_READY_SIZE device pixels, the
// copy the build made ready at that size ("menu-background-window") stands
// in for it.
inline const QString BACKDROP_READY = QStringLiteral("menu-background-window");

// Starts drawing the backdrop and the vignette for a window of `size` at
// `ratio` on the look's workers; the layers take those pictures when they
// are first painted at that size.
void draw_backdrop_ahead(QSize size, qreal ratio);
inline constexpr QSize BACKDROP_READY_SIZE{1351, 760};

class Backdrop : public QWidget {
    Q_OBJECT
public:
    explicit Backdrop(QWidget* parent);
    // Whether it shows the picture drawn ahead (see draw_backdrop_ahead).
    bool shows_picture_drawn_ahead() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _scaled; // the picture as drawn at the current size and pixel ratio
    bool _drawn_ahead = false;
};

// The vignette: a 128 x 128 radial gradient picture, made once, stretched
// over the widget.
class Shade : public QWidget {
    Q_OBJECT
public:
    explicit Shade(QWidget* parent);
    static QImage picture();
    // Whether it shows the picture drawn ahead (see draw_backdrop_ahead).
    bool shows_picture_drawn_ahead() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _stretched; // the picture as drawn at the current size and pixel ratio
    bool _drawn_ahead = false;
};

// A picture fitted into the widget with its aspect kept and centred; any
// mouse-button press (the wheel included) emits `pressed`.
class FittedPicture : public QWidget {
    Q_OBJECT
public:
    // Gives the picture to show in a box of `device_pixels`: a copy made
    // ready at some size serves while it is large enough.
    using Source = std::function<QImage(QSize device_pixels)>;
    FittedPicture(Source source, QWidget* parent);

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    Source _source;
    QImage _picture;
    QSize _picture_for; // the box in device pixels it was asked for
};

// A plain-text label cut with an ellipsis when too narrow; it asks for no
// minimum width of its own. `text()` stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent);

    // The text as drawn at the current width.
    QString shown_text() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace window
