#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;

namespace aero {

// The slanted red title band that names the current page: a left-to-right
// gradient cut on a slant at its left end, a sheen over its upper part, a
// light rule along its top, and the caption upper-cased at its right end.
class Band : public QWidget {
    Q_OBJECT
public:
    explicit Band(const QString& caption = {}, QWidget* parent = nullptr);

    void set_text(const QString& value);
    // The caption as last given (not upper-cased).
    const QString& text() const { return _text; }
    QLabel* label() const { return _label; }
    // 0.45 × height: how far right of the bottom-left corner the top-left lies.
    qreal slant() const { return 0.45 * height(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString _text;
    QLabel* _label;
    QImage _picture; // the drawing at the current size
};

// A four-cornered polygon filled with a colour per corner, interpolated
// over its two triangles (0, 1, 2) and (0, 2, 3), with antialiased edges.
void draw_corner_gradient(QImage& target, const QPolygonF& corners, const QColor colours[4]);

} // namespace aero
