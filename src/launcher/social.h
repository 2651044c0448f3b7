#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class QWebSocket;

namespace runtime {
class FrameClock;
}

namespace social {

// The live connection to the server's social service: friends with presence,
// friend requests, direct messages, notices, room invites and join codes.
//
// Everything happens in the frame step: the connection's messages are
// handled, and the sync, ping and reconnect countdowns are counted, in frame
// time of the clock handed to the constructor. The service owns its socket;
// the window owns the service. Results arrive through the signals, named as
// the events they report.
class Social : public QObject {
    Q_OBJECT
public:
    static constexpr double SYNC_SECONDS = 20.0;
    static constexpr double PING_SECONDS = 30.0;
    static constexpr double RETRY_FIRST_SECONDS = 2.0;
    static constexpr double RETRY_MAX_SECONDS = 60.0;
    static constexpr qint64 INBOUND_BUFFER_BYTES = 1 << 20;
    // A server that takes the connection but never answers the handshake,
    // or answers it but never says "welcome", counts as a failed attempt
    // after this long.
    static constexpr double CONNECT_TIMEOUT_SECONDS = 15.0;
    // A frame handles at most this many received messages, and no more once
    // it has read this many bytes of them (at least one message a frame);
    // a friend list ends the frame's share, as it rebuilds the panel.
    static constexpr int MESSAGES_PER_FRAME = 32;
    static constexpr qint64 BYTES_PER_FRAME = 1 << 20;
    // Received messages waiting for their frame: past either bound, what
    // arrives is dropped.
    static constexpr int INBOX_MAX_MESSAGES = 2048;
    static constexpr qint64 INBOX_MAX_BYTES = 8 << 20;
    // Each of the three lists of a friend list keeps its first records (the
    // panel builds a row for each).
    static constexpr int LIST_MAX_RECORDS = 1000;
    // A history keeps its newest messages.
    static constexpr int HISTORY_MAX_MESSAGES = 500;
    // Room invites and notices are reported one of each per frame; at most
    // this many wait for their frame, and further ones are dropped.
    static constexpr int INVITES_MAX = 8;
    static constexpr int NOTICES_MAX = 8;
    // Reported once, as a notice, when a flood of messages was cut.
    static const QString DROPPED_NOTICE;
    // A close with this code means the server will not take this session.
    static constexpr int CLOSE_REFUSED = 4003;
    static constexpr int QUERY_MAX_CHARS = 40;
    static constexpr int MESSAGE_MAX_CHARS = 500;
    static constexpr int NOTICE_MAX_CHARS = 300;
    static const QString JOIN_CODE_PATTERN;

    explicit Social(runtime::FrameClock& clock, QObject* parent = nullptr);
    ~Social() override;

    runtime::FrameClock& clock() const { return _clock; }

    // Takes `session` and opens a connection; an empty session only stops.
    void start(const QString& session);
    // Closes and forgets the connection and the lists; always reports three
    // empty lists through `friends_changed`.
    void stop();
    // stop(), and the player's own id and session too: the account they
    // belong to has signed out.
    void forget_account();

    // Client-to-server operations: each returns whether the message was
    // handed to an open connection. Nothing is queued, so a false is a
    // request that never went out.
    [[nodiscard]] bool refresh();
    [[nodiscard]] bool add_friend(const QString& query);
    [[nodiscard]] bool accept(const QString& id);
    [[nodiscard]] bool decline(const QString& id);
    [[nodiscard]] bool remove(const QString& id);
    [[nodiscard]] bool say(const QString& to, const QString& text);
    [[nodiscard]] bool history(const QString& with);
    // Clears the local unread count of `with` at once, connected or not.
    [[nodiscard]] bool mark_read(const QString& with);
    [[nodiscard]] bool invite(const QString& to);
    [[nodiscard]] bool join(const QString& with);

    // The first friend record whose `id` is `id`; an empty object when none.
    // (The record lookup the protocol calls `friend`, a C++ keyword.)
    QJsonObject friend_record(const QString& id) const;
    qint64 unread_total() const;

    QWebSocket* socket() const { return _socket; }
    const QString& session() const { return _session; }
    const QString& me() const { return _me; }
    bool online() const { return _online; }
    const QJsonArray& friends() const { return _friends; }
    const QJsonArray& incoming() const { return _incoming; }
    const QJsonArray& outgoing() const { return _outgoing; }
    double sync_left() const { return _sync_left; }
    double ping_left() const { return _ping_left; }
    double retry_left() const { return _retry_left; }
    double retry_wait() const { return _retry_wait; }
    bool stopped() const { return _stopped; }
    bool said_hello() const { return _said_hello; }
    // Received messages not yet handled, and invites and notices not yet
    // reported.
    int waiting_messages() const { return int(_inbox.size()); }
    int waiting_invites() const { return int(_invites.size()); }
    int waiting_notices() const { return int(_notices.size()); }

    // Handles one text message from the server as if it had just arrived
    // (the frame step feeds it the connection's messages one at a time).
    void _handle(const QString& text);

Q_SIGNALS:
    void connection_changed(bool online);
    void friends_changed(const QJsonArray& friends, const QJsonArray& incoming, const QJsonArray& outgoing);
    void message_received(const QString& with, const QJsonObject& message);
    void history_loaded(const QString& with, const QJsonArray& messages);
    void notice(const QString& text);
    void refused(const QString& reason, const QString& message);
    void invite_received(const QJsonObject& from, const QJsonObject& room);
    void join_ready(const QString& with, const QString& code, bool delivered);

private:
    void _step(double delta);
    void _step_waiting(double delta);
    void _step_open(double delta);
    void _step_connecting(double delta);
    void _step_closed();
    void _open();
    void _drop_socket();
    void _set_online(bool online);
    void _handle_inbox();
    void _receive(QString text);
    void _report_waiting();
    void _report_invite(const QJsonObject& from, const QJsonObject& room);
    void _report_notice(const QString& text);
    // Something of a flood was dropped: one notice says so, until the flood
    // is over (nothing waits any more).
    void _note_dropped();
    bool _send_op(const QString& op, const QJsonObject& fields = QJsonObject());
    bool _send_text(const QString& text);

    runtime::FrameClock& _clock;
    QWebSocket* _socket = nullptr; // a child; dropped sockets finish closing on their own
    QStringList _inbox;            // messages of `_socket` not yet handled
    qint64 _inbox_bytes = 0;       // their size in UTF-16 bytes
    QList<std::pair<QJsonObject, QJsonObject>> _invites; // invites waiting for their frame
    QStringList _notices;                                // notices waiting for their frame
    bool _invite_reported = false;                       // in this frame
    bool _notice_reported = false;                       // in this frame
    bool _dropped_noted = false;                         // in this flood
    bool _friend_list_handled = false;                   // by the last `_handle`
    double _welcome_left = CONNECT_TIMEOUT_SECONDS;
    QString _session;
    QString _me;
    bool _online = false;
    QJsonArray _friends;
    QJsonArray _incoming;
    QJsonArray _outgoing;
    double _sync_left = SYNC_SECONDS;
    double _ping_left = PING_SECONDS;
    double _retry_left = 0.0;
    double _retry_wait = RETRY_FIRST_SECONDS;
    double _connect_left = CONNECT_TIMEOUT_SECONDS;
    bool _stopped = true;
    bool _said_hello = false;
};

// A JSON value of the server's records as text: numbers without a fraction
// print as integers (user ids may arrive as numbers); absent and null are "".
QString json_text(const QJsonValue& value);
// A JSON value as an integer, cut toward zero (a number or a numeric text);
// `fallback` when it is none.
qint64 json_integer(const QJsonValue& value, qint64 fallback = 0);

// A friend record's presence: its `status` as text, "offline" when absent.
// The panel groups friends by it.
QString presence(const QJsonObject& item);
// Whether a friend counts as online: in game or online. A friend without a
// status, or with one the launcher does not know, does not; the friends
// button counts exactly the friends the panel lists as in game or online.
bool counts_as_online(const QJsonObject& item);

// A room's `players` or `capacity`: a whole number of 0 to ROOM_COUNT_MAX,
// else (absent, not a number, out of that range) `fallback`.
inline constexpr qint64 ROOM_COUNT_MAX = 999;
qint64 room_count(const QJsonValue& value, qint64 fallback);

// The presence line of a friend record, e.g. "In game · Room 1/2 · Duel · 5 min".
QString status_text(const QJsonObject& item, const runtime::FrameClock& clock);
// The time since `at_ms` (milliseconds since the Unix epoch) on the clock's
// Unix time: "59 s" / "1 min" while `running`, "just now" / "1 min ago" when not.
QString _ago(qint64 at_ms, bool running, const runtime::FrameClock& clock);

} // namespace social
