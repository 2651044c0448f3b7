#include "window_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace runtime::window_fit {

QSize minimum_size(const QSize& available)
{
    return MINIMUM_SIZE.boundedTo(available);
}

QRect fitted(const QRect& frame, const QRect& available, const QSize& minimum)
{
    const QSize size = frame.size().boundedTo(available.size()).expandedTo(minimum);
    // Moved the least: an edge that lies outside comes back to the area's
    // edge, the left and top edges winning when the frame is larger.
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - size.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

QRect first_frame(const QSize& wanted, const QRect& available, const QSize& minimum)
{
    const QSize size = wanted.boundedTo(available.size()).expandedTo(minimum);
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(available.center());
    return fitted(frame, available, minimum);
}

namespace {

bool _plain(const QWidget* window)
{
    return !(window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

// Fits its window whenever the window or its screen gives cause.
class Keeper : public QObject {
public:
    explicit Keeper(QWidget* window) : QObject(window), _window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != _window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            if (!_shown) {
                _shown = true;
                if (QWindow* handle = _window->windowHandle()) {
                    connect(handle, &QWindow::screenChanged, this, [this] {
                        _watch_screen();
                        QMetaObject::invokeMethod(
                            this, [this] { _fit(false); }, Qt::QueuedConnection);
                    });
                }
                _watch_screen();
                _fit(true);
            }
            break;
        case QEvent::WindowStateChange:
            // The system restores the size the window had before; that may
            // no longer fit (another screen, another scale). The new state
            // is in place once this event is through.
            if (_plain(_window))
                QMetaObject::invokeMethod(
                    this, [this] { _fit(false); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void _watch_screen()
    {
        QScreen* screen = _window->screen();
        if (screen == _screen)
            return;
        if (_screen)
            disconnect(_screen, nullptr, this, nullptr);
        _screen = screen;
        if (_screen)
            connect(_screen, &QScreen::availableGeometryChanged, this, [this] { _fit(false); });
    }

    void _fit(bool first)
    {
        if (!_window || !_window->isWindow())
            return;
        QScreen* screen = _window->screen();
        if (!screen)
            return;
        const QRect available = screen->availableGeometry();
        const QSize minimum = minimum_size(available.size());
        _window->setMinimumSize(minimum);
        if (!_plain(_window))
            return;
        // The frame the system draws around the window, if any, takes room
        // of the available area too.
        const QMargins margins = _window->windowHandle() ? _window->windowHandle()->frameMargins() : QMargins();
        const QSize frame_extra(margins.left() + margins.right(), margins.top() + margins.bottom());
        const QRect frame = first ? first_frame(_window->size() + frame_extra, available, minimum + frame_extra)
                                  : fitted(_window->frameGeometry(), available, minimum + frame_extra);
        const QSize content = frame.size() - frame_extra;
        if (content != _window->size())
            _window->resize(content);
        if (frame.topLeft() != _window->frameGeometry().topLeft())
            _window->move(frame.topLeft());
    }

    QPointer<QWidget> _window;
    QPointer<QScreen> _screen;
    bool _shown = false;
};

} // namespace

void keep_fitted(QWidget* window)
{
    if (window && !window->findChild<Keeper*>(QString(), Qt::FindDirectChildrenOnly))
        new Keeper(window);
}

} // namespace runtime::window_fit
