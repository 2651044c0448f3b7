/*
 * Lets a test inspect and drive the running widgets over a local socket, one JSON object per line
 * in each direction. The exported function checks the socket's folder, creates a Hook and starts
 * listening. Each request line passes from _serve() to _answer() to _run(), which finds a widget
 * by name path or text, then reads it or posts input events. The answer is queued behind that
 * input. Apart from requests, an application-wide event filter records watched widgets as they
 * paint, in a list the test takes and, for the watch given at start, also in a file.
 */
#include "test_hook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QSet>
#include <QWindow>

#include <sys/stat.h>
#include <unistd.h>

namespace runtime::test_hook {

namespace {

// A request is a short command; anything longer is not from a test.
constexpr qint64 MAX_REQUEST = 64 * 1024;
// What watched widgets showed, kept until a test takes it: the newest
// states, enough for a long delivery, bounded for a test that never asks.
constexpr qsizetype MAX_SHOWN = 4096;

// Returns an empty text when the path can be used, otherwise the message to report. It also has a
// side effect: a socket left at the path is removed, so this has to run before listen() and not
// while another server is using the path.
QString _check_folder(const QString& socket_path)
{
    const QFileInfo socket(socket_path);
    if (!socket.isAbsolute())
        return QStringLiteral("The test hook's socket must be named by an absolute path.");
    const QByteArray folder = QFile::encodeName(socket.absolutePath());
    struct stat info {};
    if (::stat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QStringLiteral("The test hook's folder %1 does not exist.").arg(socket.absolutePath());
    // The mask picks the group and other bits: mode 0700 passes, while 0750 leaves 050 and is
    // refused.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return QStringLiteral("The test hook's folder %1 must belong to this user and be closed to everyone else.")
            .arg(socket.absolutePath());
    struct stat existing {};
    // lstat() looks at the entry itself, so a symbolic link is refused as no socket, even when it
    // points to one.
    if (::lstat(QFile::encodeName(socket_path).constData(), &existing) == 0) {
        // What an earlier start left behind (a restart listens again).
        if (!S_ISSOCK(existing.st_mode))
            return QStringLiteral("%1 is there and is no socket.").arg(socket_path);
        QLocalServer::removeServer(socket_path);
    }
    return {};
}

// Visible windows first: a hidden window's widget is only a fallback.
QList<QWidget*> _top_levels()
{
    QList<QWidget*> shown;
    QList<QWidget*> hidden;
    for (QWidget* top : QApplication::topLevelWidgets())
        (top->isVisible() ? shown : hidden).append(top);
    return shown + hidden;
}

// Returns the first visible widget, else the first one at all. Null comes back only for an empty
// list, so callers that need a visible widget must still check.
QWidget* _first_shown(const QList<QWidget*>& widgets)
{
    for (QWidget* widget : widgets) {
        if (widget->isVisible())
            return widget;
    }
    return widgets.isEmpty() ? nullptr : widgets.constFirst();
}

// Follows object names separated by "/". findChildren() searches all depths, so "Settings/volume"
// finds a "volume" anywhere below a "Settings", and levels in between may be left out. One part
// without a match gives null.
QWidget* _find(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return nullptr;
    QList<QWidget*> within = _top_levels();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QList<QWidget*> found;
        for (QWidget* widget : within) {
            // findChildren() leaves out the widget it starts from, so a top-level window can match
            // only through this test. Later parts match descendants alone.
            if (i == 0 && widget->objectName() == parts[i])
                found.append(widget);
            found.append(widget->findChildren<QWidget*>(parts[i]));
        }
        if (found.isEmpty())
            return nullptr;
        // Later parts search under the shown match first.
        if (QWidget* shown = _first_shown(found); shown && shown->isVisible())
            found.prepend(shown);
        // Hidden matches stay in the list, so the path still resolves when only they contain the
        // next part. The shown match is now in it twice, which does no harm because only the first
        // result counts.
        within = found;
    }
    return _first_shown(within);
}

// Prefers the window with this object name, a visible one first, and otherwise takes the first
// top-level widget. Null when there is none.
QWidget* _main_window()
{
    const QList<QWidget*> tops = _top_levels();
    for (QWidget* top : tops) {
        if (top->objectName() == QLatin1String("MainWindow"))
            return top;
    }
    return tops.isEmpty() ? nullptr : tops.constFirst();
}

// Classes with a text getter are asked directly; a combo box gives its current choice. Other
// widgets are asked for a "text" property, which gives an empty string when they have none.
QString _text_of(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* field = qobject_cast<const QLineEdit*>(widget))
        return field->text();
    if (const auto* choice = qobject_cast<const QComboBox*>(widget))
        return choice->currentText();
    if (const auto* progress = qobject_cast<const QProgressBar*>(widget))
        return progress->text();
    return widget->property("text").toString();
}

// The widget under `path` (anywhere, when empty) whose text is `label`.
QWidget* _find_labelled(const QString& path, const QString& label)
{
    // A path that leads nowhere leaves this list empty, so the result is null and not a search
    // through all windows.
    QList<QWidget*> within;
    if (path.isEmpty()) {
        within = _top_levels();
    } else if (QWidget* base = _find(path)) {
        within.append(base);
    }
    QList<QWidget*> found;
    for (QWidget* base : std::as_const(within)) {
        QList<QWidget*> widgets = base->findChildren<QWidget*>();
        // The base is searched too, so a path may name the labelled widget itself. The comparison
        // below is exact, and a button's mnemonic sign is part of its text: "&Play" does not match
        // "Play".
        widgets.prepend(base);
        for (QWidget* widget : std::as_const(widgets)) {
            if (_text_of(widget) == label)
                found.append(widget);
        }
    }
    return _first_shown(found);
}

// Builds the answer to "state" and also the entries of a watch. _record() compares these objects,
// so a field added here also decides when a new entry is made.
QJsonObject _state(const QWidget* widget)
{
    // The position is relative to the widget's window, not to the screen; a window itself is at 0,
    // 0.
    const QRect place(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    QJsonObject state{
        {QStringLiteral("exists"), true},
        {QStringLiteral("visible"), widget->isVisible()},
        {QStringLiteral("enabled"), widget->isEnabled()},
        {QStringLiteral("focus"), widget->hasFocus()},
        {QStringLiteral("class"), QString::fromLatin1(widget->metaObject()->className())},
        {QStringLiteral("text"), _text_of(widget)},
        {QStringLiteral("geometry"), QJsonArray{place.x(), place.y(), place.width(), place.height()}},
    };
    // These two fields exist only for windows; buttons, progress bars and combo boxes add their
    // own below.
    if (widget->isWindow()) {
        state.insert(QStringLiteral("platform"), QGuiApplication::platformName());
        state.insert(QStringLiteral("frameless"), widget->windowFlags().testFlag(Qt::FramelessWindowHint));
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        state.insert(QStringLiteral("checked"), button->isChecked());
    if (const auto* progress = qobject_cast<const QProgressBar*>(widget)) {
        state.insert(QStringLiteral("value"), progress->value());
        state.insert(QStringLiteral("minimum"), progress->minimum());
        state.insert(QStringLiteral("maximum"), progress->maximum());
    }
    if (const auto* choice = qobject_cast<const QComboBox*>(widget)) {
        QJsonArray items;
        for (int i = 0; i < choice->count(); ++i)
            items.append(choice->itemText(i));
        state.insert(QStringLiteral("items"), items);
        state.insert(QStringLiteral("index"), choice->currentIndex());
    }
    return state;
}

// Where input for `widget` goes: its window, at the widget's middle, which
// hands it on as it would a player's (to the widget under the pointer, or
// the focused one). A widget shown scaled through a graphics view is reached
// through the view, at the place the view draws it.
struct Target {
    QObject* receiver = nullptr;
    QPointF at;     // in the receiver's coordinates
    QPointF global; // on the screen
};

// Maps the widget's middle outwards in up to two steps: through a graphics view if its window is
// embedded in one, then to the top-level window. A 100 by 20 widget starts from (49, 9), as
// QRect::center() rounds down.
Target _target(QWidget* widget)
{
    QPoint point = widget->rect().center();
    if (QGraphicsProxyWidget* proxy = widget->window()->graphicsProxyWidget()) {
        // A proxy without a scene, or a scene without views, leaves the list empty, and the widget
        // is then addressed through its own window.
        const QList<QGraphicsView*> views = proxy->scene() ? proxy->scene()->views() : QList<QGraphicsView*>();
        if (!views.isEmpty()) {
            // Proxy coordinates are those of the embedded window, so the point is mapped to that
            // window first. mapFromScene() then applies the view's scaling and scrolling and
            // answers in viewport coordinates, which is why the viewport takes the widget's place.
            const QPointF in_scene = proxy->mapToScene(QPointF(widget->mapTo(widget->window(), point)));
            point = views.constFirst()->mapFromScene(in_scene);
            widget = views.constFirst()->viewport();
        }
    }
    // Taken after the swap above, so for an embedded widget this is the window that holds the
    // view.
    QWidget* top = widget->window();
    const QPointF global(widget->mapToGlobal(point));
    // A native window exists only once the widget's window has been created; until then the event
    // goes straight to the widget.
    if (QWindow* handle = top->windowHandle())
        return {handle, QPointF(widget->mapTo(top, point)), global};
    return {widget, QPointF(point), global};
}

// Queues a move, a press and a release, and returns before any is handled. postEvent() takes
// ownership of the events and keeps their order, so the pointer has arrived before the press.
void _post_click(QWidget* widget)
{
    const Target target = _target(widget);
    QCoreApplication::postEvent(target.receiver, new QMouseEvent(QEvent::MouseMove, target.at, target.at, target.global,
                                                                 Qt::NoButton, Qt::NoButton, Qt::NoModifier));
    QCoreApplication::postEvent(target.receiver,
                                new QMouseEvent(QEvent::MouseButtonPress, target.at, target.at, target.global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    // `button` names the one that changed and `buttons` those still held, so the release carries
    // LeftButton and then NoButton.
    QCoreApplication::postEvent(target.receiver,
                                new QMouseEvent(QEvent::MouseButtonRelease, target.at, target.at, target.global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Modifiers travel only as flags on the two events; no separate press of Shift or Ctrl is sent.
void _post_key(QObject* receiver, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QCoreApplication::postEvent(receiver, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
    QCoreApplication::postEvent(receiver, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

void _post_text(QObject* receiver, const QString& text)
{
    // "a" is sent as key 0x41 without a modifier, "A" as the same key with Shift. A line break is
    // not printable, so it travels as text and not as the Return key.
    for (const QChar c : text) {
        // Printable ASCII has key codes of its own (the upper-case letter);
        // anything else is carried by the event's text alone.
        const int key = c.unicode() < 0x80 && c.isPrint() ? c.toUpper().unicode() : int(Qt::Key_unknown);
        _post_key(receiver, key, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
    }
}

// Without an active window the main one takes the key. The native window is preferred because it
// passes keys on to the focused widget, as it does for real input.
QObject* _key_receiver()
{
    QWidget* top = QApplication::activeWindow();
    if (!top)
        top = _main_window();
    if (!top)
        return nullptr;
    if (QWindow* handle = top->windowHandle())
        return handle;
    return top;
}

QJsonObject _failure(const QString& message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

// Owns the server, its clients and the record of the watch. It reads widgets directly, so it has
// to live in the thread that runs the QApplication.
class Hook : public QObject {
public:
    // The option limits the socket to the current user. It takes effect only when set before
    // listen().
    Hook() { _server.setSocketOptions(QLocalServer::UserAccessOption); }

    // A watched widget is recorded as it is painted: a state that lasted a
    // frame or two is seen by a test however late it looks, and one that was
    // replaced before it was drawn, which no player saw either, is not.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // This filter sees the events of the whole application, so the cheap test comes first.
        if (event->type() != QEvent::Paint || !object->isWidgetType())
            return false;
        // Comparing the last part of the path ("volume" in "Settings/volume") first avoids a
        // search through all widgets on each paint.
        const QString name = object->objectName();
        for (const QString& path : std::as_const(_watched)) {
            // The widget the name leads to, not another of the same name.
            if (path.section(QLatin1Char('/'), -1) == name && _find(path) == object) {
                _painted.insert(path, _state(static_cast<QWidget*>(object)));
                _record();
            }
        }
        // False lets the widget go on to handle the paint event itself.
        return false;
    }

    QString listen(const QString& path)
    {
        if (!_server.listen(path))
            return QStringLiteral("The test hook could not listen on %1: %2").arg(path, _server.errorString());
        connect(&_server, &QLocalServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QLocalSocket* client = _server.nextPendingConnection())
                _serve(client);
        });
        return {};
    }

    // The watch the environment asks for: from now on, also written to
    // `file` entry by entry, so it is there after this process has ended.
    QString watch_lastingly(const QStringList& names, const QString& file)
    {
        // Append mode keeps what an earlier process wrote, and the pid in each line tells the runs
        // apart. The file has to be open before _begin_watch(), which records the first entry at
        // once.
        _lasting.setFileName(file);
        if (!_lasting.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return QStringLiteral("The test hook could not write %1: %2").arg(file, _lasting.errorString());
        _begin_watch(QSet<QString>(names.cbegin(), names.cend()));
        return {};
    }

private:
    // Data may arrive as part of a line or as several lines together. Whole lines are answered in
    // turn, and a partial one stays in the socket's buffer until the rest comes.
    void _serve(QLocalSocket* client)
    {
        client->setParent(this);
        // The signal comes from the socket itself, so deletion waits for the event loop.
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, client, [this, client] {
            while (client->canReadLine())
                _answer(client, client->readLine());
            // Only the unfinished rest is left to count here: more than 65536 bytes without a line
            // break end the connection.
            if (client->bytesAvailable() > MAX_REQUEST)
                client->abort();
        });
    }

    // Each line gets exactly one answer, also when it is not valid JSON. _run() has finished
    // posting its input before the answer is queued.
    void _answer(QLocalSocket* client, const QByteArray& line)
    {
        QJsonParseError error{};
        const QJsonDocument request = QJsonDocument::fromJson(line, &error);
        QJsonObject answer = request.isObject() ? _run(request.object())
                                                : _failure(QStringLiteral("A request is one JSON object per line."));
        // A client that gave up waiting can tell a late answer from the next one.
        if (const QJsonValue id = request.object().value(QStringLiteral("id")); !id.isUndefined())
            answer.insert(QStringLiteral("id"), id);
        // After the input posted for this request: the answer goes out once
        // the window has handled it.
        QMetaObject::invokeMethod(
            this,
            [client = QPointer<QLocalSocket>(client), answer = std::move(answer)] {
                // The client may have disconnected and been deleted while the answer waited, which
                // the QPointer shows as null.
                if (client && client->state() == QLocalSocket::ConnectedState) {
                    client->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
                    client->flush();
                }
            },
            Qt::QueuedConnection);
    }

    // Requests that need no widget lookup, or do their own, are handled first; "state", "click"
    // and "type" then share one lookup. A missing widget is a valid answer for "state" (`exists`
    // false), so a test can poll for it, but a failure for the other two.
    QJsonObject _run(const QJsonObject& request)
    {
        const QString op = request.value(QStringLiteral("op")).toString();
        const QString name = request.value(QStringLiteral("name")).toString();
        const QJsonObject done{{QStringLiteral("ok"), true}};
        if (op == QLatin1String("watch"))
            return _watch(request.value(QStringLiteral("names")).toArray());
        if (op == QLatin1String("watched")) {
            QJsonObject answer{{QStringLiteral("ok"), true}, {QStringLiteral("shown"), _shown}};
            // With the list emptied, _record() has nothing to compare with, so the next paint of a
            // watched widget is recorded even if nothing changed.
            _shown = {};
            return answer;
        }
        if (op == QLatin1String("about"))
            return {{QStringLiteral("ok"), true}, {QStringLiteral("pid"), QCoreApplication::applicationPid()}};
        if (op == QLatin1String("names"))
            return {{QStringLiteral("ok"), true}, {QStringLiteral("names"), _shown_names()}};
        if (op == QLatin1String("key"))
            return _key(request.value(QStringLiteral("key")).toString());
        // Handled before `label` is read, so a picture is chosen by `name` alone, or is of the
        // main window when that is empty.
        if (op == QLatin1String("shot")) {
            QWidget* widget = name.isEmpty() ? _main_window() : _find(name);
            return widget ? _shot(widget) : _failure(QStringLiteral("There is no widget named %1.").arg(name));
        }
        const QString label = request.value(QStringLiteral("label")).toString();
        QWidget* widget = label.isEmpty() ? _find(name) : _find_labelled(name, label);
        // Used in messages: name "dialog" and label "Play" give dialog "Play"; with an empty name,
        // trimmed() drops the leading space.
        const QString shown_name = label.isEmpty() ? name : QStringLiteral("%1 \"%2\"").arg(name, label).trimmed();
        if (op == QLatin1String("state")) {
            QJsonObject state = widget ? _state(widget) : QJsonObject{{QStringLiteral("exists"), false}};
            state.insert(QStringLiteral("ok"), true);
            return state;
        }
        if (op != QLatin1String("click") && op != QLatin1String("type"))
            return _failure(QStringLiteral("The test hook knows no request \"%1\".").arg(op));
        if (!widget)
            return _failure(QStringLiteral("There is no widget named %1.").arg(shown_name));
        // The click goes to a place in the window, so for a hidden widget it would land on
        // whatever is shown there.
        if (!widget->isVisible())
            return _failure(QStringLiteral("The widget %1 is not shown.").arg(shown_name));
        if (!widget->isEnabled())
            return _failure(QStringLiteral("The widget %1 is disabled.").arg(shown_name));
        _post_click(widget);
        // The click comes first so that a field can take the focus; the window then hands the keys
        // to the focused widget. Nothing here clears what the field already holds.
        if (op == QLatin1String("type")) {
            _post_text(_target(widget).receiver, request.value(QStringLiteral("text")).toString());
        }
        return done;
    }

    // All names are checked before anything changes, so a refused request leaves the running watch
    // as it was. An empty list is valid and ends the watch.
    QJsonObject _watch(const QJsonArray& names)
    {
        QSet<QString> watched;
        for (const QJsonValue& name : names) {
            if (!name.isString() || name.toString().isEmpty())
                return _failure(QStringLiteral("\"names\" lists the object names of the widgets to watch."));
            watched.insert(name.toString());
        }
        // A watch asked for by request replaces the one given at start, and its entries are no
        // longer written to the file.
        _lasting.close();
        _begin_watch(std::move(watched));
        return {{QStringLiteral("ok"), true}};
    }

    // Replaces the watch and drops its record. Installing the filter again on a later call does
    // not double it, since Qt keeps one registration per filter object.
    void _begin_watch(QSet<QString> watched)
    {
        _watched = std::move(watched);
        _shown = {};
        _painted = {};
        // Nothing is left to watch, so the filter goes and events no longer pass through it.
        if (_watched.isEmpty()) {
            qApp->removeEventFilter(this);
            return;
        }
        // The record begins with what the widgets show now.
        for (const QString& name : std::as_const(_watched)) {
            // A widget that does not exist yet is entered as missing until its first paint. Only
            // paints update an entry, so a widget that gets hidden keeps the state it was last
            // painted with.
            const QWidget* widget = _find(name);
            _painted.insert(name, widget ? _state(widget) : QJsonObject{{QStringLiteral("exists"), false}});
        }
        _record();
        qApp->installEventFilter(this);
    }

    // The watched widgets as last painted, when that differs from the last
    // entry.
    void _record()
    {
        if (!_shown.isEmpty() && _shown.last().toObject() == _painted)
            return;
        // At the limit the oldest entry makes room for the new one, so a test that asks late gets
        // the latest 4096.
        if (_shown.size() >= MAX_SHOWN)
            _shown.removeFirst();
        _shown.append(_painted);
        if (_lasting.isOpen()) {
            const QJsonObject line{{QStringLiteral("pid"), QCoreApplication::applicationPid()},
                                   {QStringLiteral("shown"), _painted}};
            _lasting.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            // Lines left in the file object's buffer would be lost if the process crashed.
            _lasting.flush();
        }
    }

    // Takes one key with its modifiers, such as "Ctrl+S". A sequence like "Ctrl+K, Ctrl+C" has a
    // count of two and is refused.
    static QJsonObject _key(const QString& name)
    {
        const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
        if (sequence.isEmpty() || sequence.count() != 1)
            return _failure(QStringLiteral("\"%1\" names no key.").arg(name));
        QObject* receiver = _key_receiver();
        if (!receiver)
            return _failure(QStringLiteral("No window is there to take a key."));
        const QKeyCombination combination = sequence[0];
        const int key = int(combination.key());
        // Codes from 0x20 to 0x7e are the characters themselves, so "5" carries the text "5",
        // while Return and F5 carry none. Letter codes are upper-case, so "a" carries "A".
        const QString text = key >= 0x20 && key < 0x7f ? QString(QChar(key)) : QString();
        _post_key(receiver, key, combination.keyboardModifiers(), text);
        return {{QStringLiteral("ok"), true}};
    }

    // grab() has the widget draw itself into a pixmap, so other windows lying over it do not show.
    // The PNG is sent as base64 because JSON holds only text.
    static QJsonObject _shot(QWidget* widget)
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!widget->grab().save(&buffer, "PNG"))
            return _failure(QStringLiteral("The window could not be drawn into a picture."));
        return {{QStringLiteral("ok"), true}, {QStringLiteral("png"), QString::fromLatin1(png.toBase64())}};
    }

    // Lists the object names of visible widgets, each once. `seen` is needed because names may
    // repeat, and because a dialog with a parent is found both as a top-level widget and among its
    // parent's children.
    static QJsonArray _shown_names()
    {
        QJsonArray names;
        QSet<QString> seen;
        for (QWidget* top : _top_levels()) {
            QList<QWidget*> widgets = top->findChildren<QWidget*>();
            widgets.prepend(top);
            for (const QWidget* widget : widgets) {
                const QString name = widget->objectName();
                if (!name.isEmpty() && widget->isVisible() && !seen.contains(name)) {
                    seen.insert(name);
                    names.append(name);
                }
            }
        }
        return names;
    }

    QLocalServer _server;
    // Paths as the test gave them, which are also the keys in _painted.
    QSet<QString> _watched;
    QJsonObject _painted; // each watched widget's state as it was last painted
    // Copies of _painted, oldest first and at most MAX_SHOWN; a "watched" request empties it.
    QJsonArray _shown;
    QFile _lasting; // open while the watch the environment asked for runs
};

// `error` is written only on failure, together with a null result. The folder check comes first
// because it also clears the path for listen().
std::unique_ptr<Hook> _start(const QString& socket_path, QString* error)
{
    if (QString problem = _check_folder(socket_path); !problem.isEmpty()) {
        *error = std::move(problem);
        return nullptr;
    }
    auto hook = std::make_unique<Hook>();
    if (QString problem = hook->listen(socket_path); !problem.isEmpty()) {
        *error = std::move(problem);
        return nullptr;
    }
    return hook;
}

} // namespace

} // namespace runtime::test_hook

// The module's one entry point (test_hook_loader.cpp loads it). The caller
// owns the hook it returns; null with `error` set when it cannot listen.
extern "C" Q_DECL_EXPORT QObject* velmora_test_hook_start(const QString* socket_path, const QStringList* watched,
                                                          QString* error)
{
    using namespace runtime::test_hook;
    // All three pointers are used without a null test, so the caller has to pass valid objects.
    std::unique_ptr<Hook> hook = _start(*socket_path, error);
    if (!hook)
        return nullptr;
    if (!watched->isEmpty()) {
        // The record lies beside the socket, so the folder check made for the socket covers it
        // too. If the file cannot be opened, returning null destroys the hook and with it the
        // listening server.
        if (QString problem = hook->watch_lastingly(*watched, *socket_path + QLatin1String(WATCHED_SUFFIX));
            !problem.isEmpty()) {
            *error = std::move(problem);
            return nullptr;
        }
    }
    return hook.release();
}
