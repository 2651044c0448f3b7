#pragma once

// Drives the real launcher window from a program: the reference server as a
// child process on a free loopback port, and starts of the window in this
// process on a manual frame clock, each with a user data folder of its own.
// The screenshot tool and the window benchmark are built on it.

#include <QImage>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>

namespace runtime {
class App;
class FrameClock;
class MainWindow;
} // namespace runtime

namespace shots {

// The reference server (`velmora-server` beside this program) with the demo
// content, on 127.0.0.1 at a port the system picks, with a throwaway data
// folder. It stops with the object.
class Server {
public:
    explicit Server(QStringList extra_options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts it and waits until it says where it listens. "" or a sentence.
    QString start();
    // "http://127.0.0.1:<port>"; "" before a successful start.
    const QString& url() const { return _url; }

    // Answers the server's development login page for the sign-in that
    // opened `login_url`, as the player would in the browser. "" or a
    // sentence.
    QString sign_in_as(const QString& login_url, const QString& name);
    // Runs one of the server's operator commands (`--sign-out <id>`, ...)
    // on this server's data, while it runs. "" or a sentence.
    QString operate(const QStringList& arguments);
    // The launcher info document it serves.
    QJsonObject info();
    // A complete development sign-in of `name` from outside the launcher:
    // its session, or "" when it failed.
    QString new_session(const QString& name);
    // The body of a GET of `path` on the server ("" when it failed).
    QByteArray get(const QString& path) { return _request(QStringLiteral("GET"), path); }

private:
    QByteArray _request(const QString& method, const QString& path_or_url, const QByteArray& body = {},
                        const QByteArray& content_type = {});

    QStringList _extra_options;
    QTemporaryDir _data;
    QProcess _process;
    QString _url;
    QNetworkAccessManager _network;
};

// A download mirror on 127.0.0.1 that sends one file only as fast as it is
// fed, so a program can hold a download at any point on its way: the
// reference server's catalogue names it as the mirror of a build, and the
// launcher reaches it through the server's redirect. It answers ranged
// requests, so a resumed download continues where it stopped.
class HeldMirror : public QObject {
public:
    explicit HeldMirror(QString file);
    ~HeldMirror() override;

    // Listens on a free port. "" or a sentence.
    QString start();
    // The file's address at the mirror.
    QString url() const;
    const QString& file() const { return _file; }
    // Sends up to `bytes` more of the body on every open request.
    void feed(qint64 bytes);
    // Sends the rest of the body on every open request.
    void feed_all() { feed(_size); }
    // Ends every open request where it is, as a dropped connection does.
    void cut();
    // While set, new requests are closed unanswered.
    bool refusing = false;
    // Where each request asked the body to start (0 without a range).
    QList<qint64> range_starts;
    // Open requests that have their answer's head.
    int open_requests() const;

private:
    struct Request;
    void _accept();
    void _read_head(Request& request);
    void _send(Request& request, qint64 bytes);

    QString _file;
    qint64 _size = 0;
    QTcpServer _listener;
    std::vector<std::unique_ptr<Request>> _requests;
};

// Writes catalog.json into `folder` for a reference server whose Stable
// build is the mirror's file (which lies in `folder`/files) behind `mirror`,
// and whose Early Access is built only for another system than this one.
// The channel versions, regions and news are those of `info`, a demo
// server's info document. "" or a sentence.
QString write_held_catalogue(const QString& folder, const QJsonObject& info, const HeldMirror& mirror);

// A loopback address where nothing listens: a launcher pointed at it starts
// offline.
QString unreachable_server();

// One start of the launcher window: a fresh user data folder, an App with
// the user options given, a manual frame clock, and the `launcher/main`
// scene shown in a window of `size`. Only one exists at a time.
class Launch {
public:
    struct Options {
        QString server;           // the --server= address; none when empty
        QStringList user_options; // further options after "--"
        QSize size{1280, 720};
        // Runs on the fresh user data folder before the window starts (to
        // store a session or settings).
        std::function<void(const QString& user_data)> prepare;
    };

    explicit Launch(const Options& options);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    runtime::App& app() { return *_app; }
    runtime::FrameClock& clock() { return *_clock; }
    runtime::MainWindow& main_window() { return *_main_window; }
    QWidget* window();
    // The root widget of the launcher scene.
    QWidget* root();
    QString user_data() const { return _user_data.path(); }

    // The widget (or other object) under the window named `name`; null
    // when there is none.
    template <class T = QWidget> T* find(const QString& name)
    {
        QWidget* top = window();
        if (top->objectName() == name)
            return qobject_cast<T*>(top);
        return top->findChild<T*>(name);
    }
    QObject* find_object(const QString& name);

    // Runs frames of 1/60 s on the manual clock for `seconds` of frame
    // time, handling I/O between them.
    void run(double seconds);
    // Waits up to `io_ms` of real time for `done` to hold, running frames
    // of 1 ms of frame time meanwhile (replies from the server arrive, no
    // timer of the window runs out). Returns whether it held.
    bool run_until(const std::function<bool()>& done, int io_ms = 10000);
    // The window as it is now, painted afresh, at the screen's pixel ratio.
    QImage grab();

private:
    QTemporaryDir _user_data;
    std::unique_ptr<runtime::FrameClock> _clock;
    std::unique_ptr<runtime::App> _app;
    std::unique_ptr<runtime::MainWindow> _main_window;
};

} // namespace shots
