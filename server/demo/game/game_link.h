#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocket>

// The game's own connection to the server's social service, as a "game"
// client of the player the launcher signed in: it reports what the player
// does and whether a room is open (so friends can join and the player can
// invite them from the launcher), and takes the join codes the server hands
// a running game when the player joins a friend's room from the launcher.
//
// It connects once start() is called, says hello with the session, and
// after a dropped connection tries again every RETRY_MS; a refused session
// ("link", "banned") ends it for good.
class GameLink : public QObject {
    Q_OBJECT
public:
    static constexpr int PING_MS = 30000;
    static constexpr int RETRY_MS = 5000;
    static constexpr int ROOM_CAPACITY = 4;

    GameLink(QString url, QString session, QObject* parent = nullptr);
    ~GameLink() override;

    // The social address of a server's base address: "ws://" or "wss://",
    // the host and "/social"; "" for any other scheme.
    static QString social_url(const QString& base);

    void start();
    bool connected() const { return _welcomed; }
    // What the player is doing, sent now when connected and again after
    // every hello.
    void set_activity(const QString& activity, const QString& detail);
    void set_room_open(bool open);
    bool room_open() const { return _room_open; }
    // One line for the window: "Connecting…", "Connected", "Offline: …".
    QString state_text() const { return _state; }

Q_SIGNALS:
    void state_changed();
    void join_received(const QString& code);

private:
    void _open();
    void _on_text(const QString& text);
    void _send_presence();
    void _set_state(const QString& text);

    QString _url;
    QString _session;
    QWebSocket _socket;
    QTimer _ping;
    QTimer _retry;
    bool _welcomed = false;
    bool _ended = false;
    bool _room_open = false;
    QString _activity;
    QString _detail;
    QString _state;
};
