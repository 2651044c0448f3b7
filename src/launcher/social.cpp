/*
 * Keeps one WebSocket to the friends server going and turns its JSON messages into signals.
 * _receive() only queues text; the clock's frame signal drives _step(), which acts on the socket's
 * state and lets _handle_inbox() feed the queue to _handle() within a budget. Lost connections are
 * retried after growing waits until _stopped is set. Signals go out in the middle of this work and
 * a listener may stop or restart the service, so code that goes on using a socket after them must
 * compare it with _socket again. The free functions turn loosely typed records into display text.
 */
#include "social.h"

#include "api.h"
#include "runtime/frame_clock.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <QWebSocket>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <limits>

namespace social {

// Takes capitals and digits without I, O, 0 and 1: "K7PQ" matches, "K7P0" and "k7pq" do not.
const QString Social::JOIN_CODE_PATTERN = QStringLiteral("^[A-HJ-NP-Z2-9]{4,8}$");
const QString Social::DROPPED_NOTICE = QStringLiteral(
    "The friends server sent more at once than the launcher takes; some of it was left out.");

// A JSON value as text: numbers without a fraction print as integers
// (user ids may arrive as numbers); absent and null values are "".
QString presence(const QJsonObject& item)
{
    const QJsonValue status = item.value(QStringLiteral("status"));
    return status.isUndefined() || status.isNull() ? QStringLiteral("offline") : status.toString();
}

bool counts_as_online(const QJsonObject& item)
{
    const QString status = presence(item);
    return status == QLatin1String("in_game") || status == QLatin1String("online");
}

QString json_text(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Below 2^53 every whole number is exact in a double, so the cast loses nothing: 42.0
        // gives "42". Other numbers take the shortest text that reads back as the same double.
        if (std::trunc(number) == number && std::abs(number) < 9007199254740992.0)
            return QString::number(qint64(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

// A JSON value as an integer, cut toward zero; `fallback` when it is none.
qint64 json_integer(const QJsonValue& value, qint64 fallback)
{
    if (value.isDouble()) {
        const double number = std::trunc(value.toDouble());
        if (!std::isfinite(number))
            return fallback;
        // Casting a double outside the range of qint64 is undefined, so it is pulled inside first:
        // 1e300 becomes 9.2e18, just below the true limit.
        return qint64(std::clamp(number, -9.2e18, 9.2e18));
    }
    if (value.isString()) {
        bool ok = false;
        // Text must be a whole integer, unlike a number, which is cut: " 12 " gives 12, but "12.5"
        // gives the fallback.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok ? number : fallback;
    }
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    return fallback;
}

namespace {

// Messages are never logged: the first one carries the session.
Q_LOGGING_CATEGORY(lc_social, "velmora.social", QtWarningMsg)

// A socket we no longer use gets this long to finish its closing handshake.
constexpr double CLOSE_GRACE_SECONDS = 5.0;

// The object members of a JSON array; anything else is an empty list.
// The object members of a JSON array, the first `limit` of them; anything
// else is an empty list. `cut` tells whether more were left out.
QJsonArray _records(const QJsonValue& value, qsizetype limit = std::numeric_limits<qsizetype>::max(),
                    bool* cut = nullptr)
{
    QJsonArray records;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject())
            continue;
        // Tested only when one more object turns up, so a list of exactly `limit` objects is not
        // cut. `cut` is set but never cleared, which lets one flag gather the result of several
        // calls.
        if (records.size() == limit) {
            if (cut)
                *cut = true;
            break;
        }
        records.append(item);
    }
    return records;
}

bool _is_join_code(const QString& code)
{
    // Anchored at the very end: "$" alone would also let a code with a
    // trailing line break through into the game's command line.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(Social::JOIN_CODE_PATTERN));
    return pattern.match(code).hasMatch();
}

QString _strip_prefix(const QString& text, QLatin1String prefix)
{
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

} // namespace

Social::Social(runtime::FrameClock& clock, QObject* parent) : QObject(parent), _clock(clock)
{
    setObjectName(QStringLiteral("Social"));
    // Received messages and all countdowns wait for this signal. The clock is held by reference
    // and has to outlive the service.
    connect(&_clock, &runtime::FrameClock::frame, this, &Social::_step);
}

Social::~Social() = default;

// The session itself goes out later, in the "hello" of the first frame that finds the socket
// connected. The retry wait returns to 2 s, so waits grown earlier do not carry over.
void Social::start(const QString& session)
{
    _session = session;
    _stopped = session.isEmpty();
    _retry_wait = RETRY_FIRST_SECONDS;
    _open();
}

void Social::stop()
{
    // Keeps _step_waiting() from reconnecting once the socket is gone. If the service was online,
    // connection_changed(false) goes out while the lists are still filled; friends_changed follows
    // when they are empty.
    _stopped = true;
    _drop_socket();
    _set_online(false);
    _friends = QJsonArray();
    _incoming = QJsonArray();
    _outgoing = QJsonArray();
    _invites.clear();
    _notices.clear();
    _dropped_noted = false;
    Q_EMIT friends_changed(_friends, _incoming, _outgoing);
}

void Social::forget_account()
{
    stop();
    _me.clear();
    _session.clear();
}

bool Social::refresh()
{
    _sync_left = SYNC_SECONDS;
    return _send_op(QStringLiteral("sync"));
}

bool Social::add_friend(const QString& query)
{
    return _send_op(QStringLiteral("friend_add"),
                    {{QStringLiteral("query"), api::cut(query.trimmed(), QUERY_MAX_CHARS)}});
}

bool Social::accept(const QString& id)
{
    return _send_op(QStringLiteral("friend_accept"), {{QStringLiteral("id"), id}});
}

bool Social::decline(const QString& id)
{
    return _send_op(QStringLiteral("friend_decline"), {{QStringLiteral("id"), id}});
}

bool Social::remove(const QString& id)
{
    return _send_op(QStringLiteral("friend_remove"), {{QStringLiteral("id"), id}});
}

bool Social::say(const QString& to, const QString& text)
{
    return _send_op(QStringLiteral("dm"), {{QStringLiteral("to"), to},
                                           {QStringLiteral("text"), api::cut(text.trimmed(), MESSAGE_MAX_CHARS)}});
}

bool Social::history(const QString& with)
{
    return _send_op(QStringLiteral("history"), {{QStringLiteral("with"), with}});
}

bool Social::mark_read(const QString& with)
{
    // Ids are compared as text, so a record with the number 42 matches "42". Only the local copy
    // changes and no friends_changed follows; the next "friends" message replaces it with the
    // server's counts.
    for (qsizetype i = 0; i < _friends.size(); ++i) {
        QJsonObject record = _friends.at(i).toObject();
        if (json_text(record.value(QLatin1String("id"))) == with) {
            record.insert(QStringLiteral("unread"), 0);
            _friends.replace(i, record);
        }
    }
    return _send_op(QStringLiteral("read"), {{QStringLiteral("with"), with}});
}

bool Social::invite(const QString& to)
{
    return _send_op(QStringLiteral("invite"), {{QStringLiteral("to"), to}});
}

bool Social::join(const QString& with)
{
    return _send_op(QStringLiteral("join"), {{QStringLiteral("with"), with}});
}

QJsonObject Social::friend_record(const QString& id) const
{
    for (const QJsonValue& item : _friends) {
        const QJsonObject record = item.toObject();
        if (json_text(record.value(QLatin1String("id"))) == id)
            return record;
    }
    return QJsonObject();
}

qint64 Social::unread_total() const
{
    // Counts come from the server: a negative one counts as none, and a sum
    // past the range stops at its end.
    qint64 total = 0;
    for (const QJsonValue& item : _friends) {
        const qint64 count = std::max<qint64>(0, json_integer(item.toObject().value(QLatin1String("unread"))));
        if (qAddOverflow(total, count, &total))
            total = std::numeric_limits<qint64>::max();
    }
    return total;
}

void Social::_step(double delta)
{
    // Flags are cleared and waiting reports sent before any socket work, so older invites and
    // notices go ahead of those read in this frame. A listener may drop the socket meanwhile,
    // which is why _socket is tested only afterwards.
    _invite_reported = false;
    _notice_reported = false;
    _report_waiting();
    if (!_socket) {
        _step_waiting(delta);
        return;
    }
    switch (_socket->state()) {
    case QAbstractSocket::ConnectedState:
        _step_open(delta);
        break;
    case QAbstractSocket::UnconnectedState:
        _step_closed();
        break;
    case QAbstractSocket::ClosingState:
        break;
    default:
        _step_connecting(delta);
        break;
    }
}

void Social::_step_connecting(double delta)
{
    _connect_left -= delta;
    if (_connect_left > 0.0)
        return;
    // After abort() the socket is unconnected, so a timeout takes the same path to a retry as any
    // lost connection.
    _socket->abort();
    _step_closed();
}

void Social::_step_waiting(double delta)
{
    if (_stopped)
        return;
    _retry_left -= delta;
    if (_retry_left <= 0.0) {
        // Doubled before the attempt, for use if that attempt fails too. Without a welcome in
        // between, the waits run 2, 4, 8, 16, 32, 60 and then 60 s again.
        _retry_wait = std::min(_retry_wait * 2.0, RETRY_MAX_SECONDS);
        _open();
    }
}

void Social::_step_open(double delta)
{
    QWebSocket* const socket = _socket;
    if (!_said_hello) {
        _said_hello = true;
        _send_op(QStringLiteral("hello"), {{QStringLiteral("session"), _session}});
    }
    _handle_inbox();
    // A handler's listener may have stopped or restarted the service.
    if (_socket != socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (!_online) {
        // Runs only once connected, apart from _connect_left: a server may take up to 15 s for the
        // handshake and another 15 s for the welcome.
        _welcome_left -= delta;
        if (_welcome_left <= 0.0) {
            qCDebug(lc_social) << "no welcome within" << CONNECT_TIMEOUT_SECONDS << "s";
            socket->abort();
            _step_closed();
            return;
        }
    }

    _sync_left -= delta;
    _ping_left -= delta;
    // Not reset while not welcomed, so a sync that fell due goes out right after "welcome".
    if (_sync_left <= 0.0 && _online) {
        _sync_left = SYNC_SECONDS;
        _send_op(QStringLiteral("sync"));
    }
    if (_ping_left <= 0.0) {
        _ping_left = PING_SECONDS;
        _send_text(QStringLiteral("ping"));
    }
}

void Social::_step_closed()
{
    // What the server sent before closing still counts: a refusal followed
    // at once by the close must not be lost (we would reconnect).
    QWebSocket* const socket = _socket;
    _handle_inbox();
    // With messages left, the closed socket stays in place and the next frame comes here again.
    // For 100 short messages without a friend list, four frames handle 32, 32, 32 and 4, and the
    // fourth goes on to plan the retry.
    if (_socket != socket || !_inbox.isEmpty())
        return; // the rest of what it sent comes in the next frames

    const int code = int(socket->closeCode());
    qCDebug(lc_social) << "connection closed, code" << code << "; next attempt in" << _retry_wait << "s";
    _drop_socket();
    // While _stopped is set, _step_waiting() returns at once, so the _retry_left set below has no
    // effect after a refusal.
    if (code == CLOSE_REFUSED)
        _stopped = true;
    _retry_left = _retry_wait;
    // Last, so a listener that starts the service again is not overruled.
    _set_online(false);
}

void Social::_open()
{
    if (_stopped)
        return;
    const QString address = api::social_url();
    if (address.isEmpty()) {
        // No address counts as a failed attempt: _step_waiting() asks again after the wait, which
        // grows as usual.
        _retry_left = _retry_wait;
        return;
    }

    _drop_socket();
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(INBOUND_BUFFER_BYTES);
    socket->setMaxAllowedIncomingFrameSize(INBOUND_BUFFER_BYTES);
    socket->setReadBufferSize(INBOUND_BUFFER_BYTES);
    // Every message is read as UTF-8 text, whatever its frame type.
    connect(socket, &QWebSocket::textMessageReceived, this, &Social::_receive);
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& bytes) { _receive(QString::fromUtf8(bytes)); });
    _socket = socket;
    _said_hello = false;
    _connect_left = CONNECT_TIMEOUT_SECONDS;
    _welcome_left = CONNECT_TIMEOUT_SECONDS;

    qCDebug(lc_social) << "connecting to" << address;
    socket->open(QUrl(address));
    // open() can fail at once, for example on an invalid URL. Dropping the socket here leaves the
    // next attempt to _step_waiting().
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        _drop_socket();
        _retry_left = _retry_wait;
    }
}

void Social::_drop_socket()
{
    QWebSocket* const old = _socket;
    _socket = nullptr;
    _inbox.clear();
    _inbox_bytes = 0;
    if (!old)
        return;
    // From here on no message of the old socket can reach _receive() and mix with those of the
    // next connection.
    disconnect(old, nullptr, this, nullptr);
    switch (old->state()) {
    case QAbstractSocket::UnconnectedState:
        old->deleteLater();
        return;
    case QAbstractSocket::ConnectedState:
        old->close(QWebSocketProtocol::CloseCodeNormal);
        break;
    case QAbstractSocket::ClosingState:
        break;
    default: // still connecting: nothing to say goodbye to
        old->abort();
        old->deleteLater();
        return;
    }
    // Let the closing handshake finish, but not forever.
    connect(old, &QWebSocket::disconnected, old, &QObject::deleteLater);
    // abort() may emit disconnected, which also leads to deleteLater(); Qt deletes the object
    // once, however often it is asked.
    _clock.after(CLOSE_GRACE_SECONDS, old, [old] {
        old->abort();
        old->deleteLater();
    });
}

void Social::_set_online(bool online)
{
    if (_online == online)
        return;
    // Stored before the signal, so a listener that calls online() gets the new value.
    _online = online;
    Q_EMIT connection_changed(online);
}

void Social::_receive(QString text)
{
    const qint64 bytes = text.size() * qint64(sizeof(QChar));
    // What is queued stays and the newcomer is dropped. Sizes count two bytes per UTF-16 unit, so
    // 1,000 units add 2,000; _handle_inbox() must subtract by the same measure or the total
    // drifts.
    if (_inbox.size() >= INBOX_MAX_MESSAGES || _inbox_bytes + bytes > INBOX_MAX_BYTES) {
        _note_dropped();
        return;
    }
    _inbox_bytes += bytes;
    _inbox.append(std::move(text));
}

void Social::_handle_inbox()
{
    QWebSocket* const socket = _socket;
    qint64 bytes = 0;
    // The budget is checked before a message is taken, so one larger than the whole budget is
    // still handled and the next waits for another frame.
    for (int handled = 0; handled < MESSAGES_PER_FRAME && bytes < BYTES_PER_FRAME; ++handled) {
        // A listener may have dropped the socket during _handle(). The inbox was emptied then, and
        // anything in it now belongs to a new connection.
        if (_socket != socket || _inbox.isEmpty())
            break;
        const QString text = _inbox.takeFirst();
        _inbox_bytes -= text.size() * qint64(sizeof(QChar));
        bytes += text.size() * qint64(sizeof(QChar));
        _friend_list_handled = false;
        _handle(text);
        // The panel is rebuilt for one friend list a frame at most.
        if (_friend_list_handled)
            break;
    }
    if (_inbox.isEmpty() && _invites.isEmpty() && _notices.isEmpty())
        _dropped_noted = false;
}

void Social::_note_dropped()
{
    if (_dropped_noted)
        return;
    _dropped_noted = true;
    qCDebug(lc_social) << "a flood of messages was cut";
    // Past the notices' own bound: the one sentence that explains the gaps.
    if (!_notice_reported && _notices.isEmpty()) {
        _notice_reported = true;
        Q_EMIT notice(DROPPED_NOTICE);
    } else {
        // _dropped_noted admits one such sentence per flood, so the queue holds at most
        // NOTICES_MAX + 1 = 9 entries.
        _notices.append(DROPPED_NOTICE);
    }
}

void Social::_report_waiting()
{
    if (!_invites.isEmpty()) {
        // Taken off the queue before the signal, because a listener that calls stop() clears both
        // queues.
        const auto [from, room] = _invites.takeFirst();
        _invite_reported = true;
        Q_EMIT invite_received(from, room);
    }
    if (!_notices.isEmpty()) {
        _notice_reported = true;
        Q_EMIT notice(_notices.takeFirst());
    }
}

void Social::_report_invite(const QJsonObject& from, const QJsonObject& room)
{
    // The second test keeps the order of arrival. With nothing waiting, ten invites in one frame
    // give one signal, eight queued and the tenth dropped.
    if (!_invite_reported && _invites.isEmpty()) {
        _invite_reported = true;
        Q_EMIT invite_received(from, room);
    } else if (_invites.size() < INVITES_MAX) {
        _invites.append({from, room});
    } else {
        _note_dropped();
    }
}

void Social::_report_notice(const QString& text)
{
    if (!_notice_reported && _notices.isEmpty()) {
        _notice_reported = true;
        Q_EMIT notice(text);
    } else if (_notices.size() < NOTICES_MAX) {
        _notices.append(text);
    } else {
        _note_dropped();
    }
}

void Social::_handle(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return; // "pong" and anything else that is not an object
    const QJsonObject message = document.object();
    const QString op = message.value(QLatin1String("op")).toString();
    const auto field = [&message](const char* name) { return message.value(QLatin1String(name)); };

    if (op == QLatin1String("welcome")) {
        _me = json_text(field("id"));
        // A bare connection does not reset the wait. A server that accepts sockets but drops them
        // before the welcome still meets growing waits.
        _retry_wait = RETRY_FIRST_SECONDS;
        _set_online(true);
    } else if (op == QLatin1String("friends")) {
        bool cut = false;
        _friends = _records(field("friends"), LIST_MAX_RECORDS, &cut);
        _incoming = _records(field("incoming"), LIST_MAX_RECORDS, &cut);
        _outgoing = _records(field("outgoing"), LIST_MAX_RECORDS, &cut);
        _friend_list_handled = true;
        if (cut)
            _note_dropped();
        Q_EMIT friends_changed(_friends, _incoming, _outgoing);
    } else if (op == QLatin1String("dm")) {
        if (field("message").isObject())
            Q_EMIT message_received(json_text(field("with")), field("message").toObject());
    } else if (op == QLatin1String("history")) {
        // The newest are at the end.
        const QJsonArray all = field("messages").toArray();
        // Walks back from the end until 500 objects are counted; `first` is then the index of the
        // oldest one kept. With 503 objects it stops at 3, so 3 to 502 are kept in their order and
        // 0 to 2 are left out.
        qsizetype first = all.size();
        for (int kept = 0; first > 0 && kept < HISTORY_MAX_MESSAGES; --first)
            kept += all.at(first - 1).isObject() ? 1 : 0;
        QJsonArray messages;
        for (qsizetype i = first; i < all.size(); ++i) {
            if (all.at(i).isObject())
                messages.append(all.at(i));
        }
        // Only objects count as left out; other values in the skipped part raise no notice.
        for (qsizetype i = 0; i < first; ++i) {
            if (all.at(i).isObject()) {
                _note_dropped();
                break;
            }
        }
        Q_EMIT history_loaded(json_text(field("with")), messages);
    } else if (op == QLatin1String("notice")) {
        _report_notice(api::cut(json_text(field("message")), NOTICE_MAX_CHARS));
    } else if (op == QLatin1String("invite")) {
        if (field("from").isObject() && field("room").isObject())
            _report_invite(field("from").toObject(), field("room").toObject());
    } else if (op == QLatin1String("join")) {
        const QString code = json_text(field("code"));
        // A code that fails the pattern is dropped without a signal. `delivered` needs a JSON
        // true; 1 or "true" count as false.
        if (_is_join_code(code))
            Q_EMIT join_ready(json_text(field("with")), code, field("delivered") == QJsonValue(true));
    } else if (op == QLatin1String("error")) {
        const QString reason = json_text(field("reason"));
        if (reason == QLatin1String("link") || reason == QLatin1String("banned")) {
            // Set before the signal, so a listener that calls start() with a new session is not
            // overruled, and otherwise the coming close leads to no reconnect.
            _stopped = true;
            Q_EMIT refused(reason, json_text(field("message")));
        } else {
            _report_notice(api::cut(json_text(field("message")), NOTICE_MAX_CHARS));
        }
    }
}

bool Social::_send_op(const QString& op, const QJsonObject& fields)
{
    QJsonObject message = fields;
    // Inserted last, so it replaces any field of the same name.
    message.insert(QStringLiteral("op"), op);
    return _send_text(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

bool Social::_send_text(const QString& text)
{
    // Asks for a connected socket and not for _online, since "hello" has to go out before the
    // welcome.
    if (!_socket || _socket->state() != QAbstractSocket::ConnectedState)
        return false;
    _socket->sendTextMessage(text);
    return true;
}

QString _ago(qint64 at_ms, bool running, const runtime::FrameClock& clock)
{
    // Both times are cut to whole seconds before subtracting, which also keeps the difference far
    // from overflow for any at_ms. A time ahead of the clock counts as 0 seconds.
    const qint64 seconds = std::max<qint64>(0, clock.unix_time_ms() / 1000 - at_ms / 1000);
    QString text;
    if (seconds < 60)
        return running ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("just now");
    if (seconds < 3600)
        text = QStringLiteral("%1 min").arg(seconds / 60);
    else if (seconds < 86400)
        text = QStringLiteral("%1 h").arg(seconds / 3600);
    else
        text = QStringLiteral("%1 d").arg(seconds / 86400);
    return running ? text : text + QStringLiteral(" ago");
}

qint64 room_count(const QJsonValue& value, qint64 fallback)
{
    // No room holds more: a larger count is none anyone set.
    const qint64 count = json_integer(value, -1);
    return count >= 0 && count <= ROOM_COUNT_MAX ? count : fallback;
}

QString status_text(const QJsonObject& item, const runtime::FrameClock& clock)
{
    const QString activity = json_text(item.value(QLatin1String("activity")));
    const QString detail = json_text(item.value(QLatin1String("detail")));
    const QJsonValue status_value = item.value(QLatin1String("status"));
    // A null status becomes "" here, not "offline", but ends in the offline line below like any
    // unknown status.
    const QString status = status_value.isUndefined() ? QStringLiteral("offline") : json_text(status_value);

    if (status == QLatin1String("in_game")) {
        QStringList parts{QStringLiteral("In game")};
        const QJsonValue room = item.value(QLatin1String("room"));
        if (room.isObject()) {
            const QJsonObject r = room.toObject();
            parts << QStringLiteral("Room %1/%2")
                         .arg(room_count(r.value(QLatin1String("players")), 1))
                         .arg(room_count(r.value(QLatin1String("capacity")), 2));
        }
        if (!activity.isEmpty() && activity != QLatin1String("Playing Velmora")) {
            // "In a duel" is shown as "duel" and "In the arena" as "arena". An activity that is
            // nothing but the prefix leaves no text and is skipped.
            const QString shown = _strip_prefix(_strip_prefix(activity, QLatin1String("In a ")),
                                                QLatin1String("In the "));
            if (!shown.isEmpty())
                parts << shown;
        }
        if (!detail.isEmpty())
            parts << detail;
        const qint64 since = json_integer(item.value(QLatin1String("since")));
        if (since > 0)
            parts << _ago(since, true, clock);
        return parts.join(QStringLiteral(" · "));
    }
    if (status == QLatin1String("online"))
        return QStringLiteral("Online · ") + (activity.isEmpty() ? QStringLiteral("In the launcher") : activity);

    // An absent or unreadable `seen` reads as 0 and gives the plain "Offline", not a time counted
    // from 1970.
    const qint64 seen = json_integer(item.value(QLatin1String("seen")));
    if (seen <= 0)
        return QStringLiteral("Offline");
    return QStringLiteral("Offline · last seen ") + _ago(seen, false, clock);
}

} // namespace social
