#pragma once

#include <QFont>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

// The self-drawn title bar in the look of the desktop ("vista", "leopard"
// or "unity"), with close, minimize and maximize buttons, window drag and
// double-click maximize; and the resize grips along the window's edges.
// Together they stand in for the system's window frame.
namespace title_bar {

// The style the bar should have on this device. An unknown "--titlebar="
// value is reported once on the error output and in the log.
QString style_for_platform();
// The value of the first "--titlebar=" option when it names no style; none
// when there is no such option or it names one.
std::optional<QString> unknown_style_option(const QStringList& user_options);
// The rule behind it, over explicit inputs: the user options after "--",
// the platform key, the operating-system name and the environment.
QString style_for(const QStringList& user_options, const QString& platform_key, const QString& os_name,
                  const std::function<QString(const char*)>& environment);

// "vista" 30, "unity" 28, "leopard" 24, anything else 0.
qreal height_for(const QString& value);

class TitleBar : public QWidget {
    Q_OBJECT
public:
    // How far, in manhattan length, the held pointer travels from a press
    // outside the buttons before the system moves the window.
    static constexpr int MOVE_DISTANCE = 3;

    explicit TitleBar(QWidget* parent = nullptr);

    void setup(const QString& value, const QString& window_title, const QImage& window_icon);

    const QString& style_name() const { return _style; }
    const QString& title() const { return _title; }
    const QString& hovered() const { return _hovered; }
    const QString& pressed_button() const { return _pressed_button; }
    const QFont& title_font() const { return _font; }
    // The button rectangles of the last layout, in their stored order.
    const std::vector<std::pair<QString, QRectF>>& buttons() const { return _buttons; }
    // Lays the buttons out for the current size (done at every draw).
    void layout_buttons();
    // The button whose rectangle, grown by 2 px, holds `point`; "" for none.
    QString button_at(const QPointF& point) const;

signals:
    void close_requested();
    // The held pointer left its press point: the system now moves the window.
    void move_started();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _press(const QPointF& point, bool second_of_double_click);
    void _activate(const QString& button);
    void _toggle_maximize();
    void _make_window_frameless();
    void _watch_window();
    void _draw_vista(QPainter& painter);
    void _draw_unity(QPainter& painter);
    void _draw_leopard(QPainter& painter);
    QRectF _rect_of(const QString& button) const;
    void _draw_title(QPainter& painter, qreal x, const QColor& colour, const QColor* shadow);

    QString _style = QStringLiteral("none");
    QString _title = QStringLiteral("Velmora Launcher");
    QImage _icon;
    QImage _icon_drawn; // the icon at 16 x 16 logical pixels, for the last pixel ratio drawn at
    QString _hovered;
    QString _pressed_button;
    QFont _font;
    std::vector<std::pair<QString, QRectF>> _buttons;
    // The window the bar was last seen in, watched for being placed into another.
    QPointer<QWidget> _watched_window;
    quint64 _last_press_time = 0;
    // Where the left button went down outside the buttons, while it is held
    // and the window has not begun to move.
    std::optional<QPointF> _move_from;
};

// Eight invisible grips along the edges and corners of its parent, which it
// fills; a left press on one starts a system resize, but only while the
// window is windowed (not maximized, minimized or full screen).
class ResizeEdges : public QWidget {
    Q_OBJECT
public:
    static constexpr int GRIP = 6;

    explicit ResizeEdges(QWidget* parent = nullptr);

signals:
    // A press on a grip asked the system to resize the window from `edges`.
    void resize_started(Qt::Edges edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _place_grips();
};

} // namespace title_bar
