// The peer of the start-up benchmark: the least a Qt Widgets program does to
// show a window with one label, quitting after its first frame. The launcher's
// cold start is measured against it in the same run.
#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Velmora"));
    window.resize(960, 600);
    window.show();
    // The launcher is timed to its first frame, one 60 Hz frame after start.
    QTimer::singleShot(16, Qt::PreciseTimer, &app, &QApplication::quit);
    return QApplication::exec();
}
