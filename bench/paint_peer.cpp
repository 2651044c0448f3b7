// The peer of the window benchmark: a bare Qt Widgets window of the
// launcher's size that paints itself and either quits right after its first
// painted frame (no argument) or stays open idle (--idle).
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

class Window : public QWidget {
public:
    explicit Window(bool quit_after_paint) : _quit_after_paint(quit_after_paint) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0x08, 0x21, 0x33));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Velmora"));
        // Quit once this frame has reached the screen.
        if (_quit_after_paint)
            QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    bool _quit_after_paint;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Window window(!app.arguments().contains(QStringLiteral("--idle")));
    window.resize(1280, 720);
    window.show();
    return QApplication::exec();
}
