/*
 * Keeps one WebSocket to the social service alive and turns its messages into signals. Once
 * connected it says hello, and only the server's welcome marks the link as usable, starts the
 * pings and sends the presence. A disconnect clears that mark and starts the retry timer, unless
 * _ended was set by a refusal. Activity and room state live in members, so they can be set at any
 * time and are sent again after each welcome.
 */
#include "game_link.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// The codes the server hands out; anything else is not taken as one.
bool _is_join_code(const QString& code)
{
    // Four to eight capitals or digits, without I, O, 0 and 1. "ABC2" passes; "ABC1" and "ABC" do
    // not.
    static const QRegularExpression pattern(QStringLiteral("^[A-HJ-NP-Z2-9]{4,8}$"));
    return pattern.match(code).hasMatch();
}

} // namespace

GameLink::GameLink(QString url, QString session, QObject* parent)
    : QObject(parent), _url(std::move(url)), _session(std::move(session))
{
    _ping.setInterval(PING_MS);
    connect(&_ping, &QTimer::timeout, this, [this] { _socket.sendTextMessage(QStringLiteral("ping")); });
    _retry.setSingleShot(true);
    _retry.setInterval(RETRY_MS);
    connect(&_retry, &QTimer::timeout, this, &GameLink::_open);
    connect(&_socket, &QWebSocket::connected, this, [this] {
        _socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("hello")},
                                                        {QStringLiteral("session"), _session},
                                                        {QStringLiteral("client"), QStringLiteral("game")}})
                                  .toJson(QJsonDocument::Compact)));
    });
    connect(&_socket, &QWebSocket::textMessageReceived, this, &GameLink::_on_text);
    connect(&_socket, &QWebSocket::disconnected, this, [this] {
        // Cleared before the state changes, because listeners of state_changed ask connected() at
        // once.
        _welcomed = false;
        _ping.stop();
        // After a refusal the link stays down, and the reason already shown isn't replaced by
        // "trying again".
        if (_ended)
            return;
        _set_state(QStringLiteral("Offline, trying again"));
        _retry.start();
    });
    // The server's messages are small; a big one is not from it.
    _socket.setMaxAllowedIncomingMessageSize(64 * 1024);
}

// The socket's closing on destruction reports to nobody.
GameLink::~GameLink()
{
    // The timers are declared after the socket and so are destroyed before it; a disconnected
    // signal from the closing socket would otherwise reach a handler that uses them.
    _socket.disconnect(this);
}

QString GameLink::social_url(const QString& base)
{
    QString url = base.trimmed();
    while (url.endsWith(u'/'))
        url.chop(1);
    if (url.startsWith(u"https://"))
        return QStringLiteral("wss://") + url.mid(8) + QStringLiteral("/social");
    if (url.startsWith(u"http://"))
        return QStringLiteral("ws://") + url.mid(7) + QStringLiteral("/social");
    return {};
}

void GameLink::start()
{
    if (_url.isEmpty() || _session.isEmpty()) {
        _ended = true;
        _set_state(_session.isEmpty() ? QStringLiteral("Offline: no session (start the game from the launcher)")
                                      : QStringLiteral("Offline: no server address"));
        return;
    }
    _open();
}

void GameLink::_open()
{
    _set_state(QStringLiteral("Connecting…"));
    _socket.open(QUrl(_url));
}

void GameLink::set_activity(const QString& activity, const QString& detail)
{
    _activity = activity;
    _detail = detail;
    _send_presence();
}

void GameLink::set_room_open(bool open)
{
    _room_open = open;
    _send_presence();
}

void GameLink::_send_presence()
{
    // Nothing is lost by returning here, since the welcome sends the current values.
    if (!_welcomed)
        return;
    QJsonObject message{{QStringLiteral("op"), QStringLiteral("presence")},
                        {QStringLiteral("activity"), _activity},
                        {QStringLiteral("detail"), _detail}};
    // A closed room is reported by leaving out the "room" key.
    if (_room_open)
        message.insert(QStringLiteral("room"),
                       QJsonObject{{QStringLiteral("players"), 1}, {QStringLiteral("capacity"), ROOM_CAPACITY}});
    _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void GameLink::_on_text(const QString& text)
{
    if (text == u"pong")
        return;
    // Text that isn't a JSON object gives an empty one, whose op matches no branch, so it is
    // ignored.
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString op = message.value(QStringLiteral("op")).toString();
    if (op == u"welcome") {
        // Has to be set before both calls below: _send_presence does nothing without it, and
        // listeners of the new state read connected().
        _welcomed = true;
        _ping.start();
        _set_state(QStringLiteral("Connected"));
        _send_presence();
    } else if (op == u"join") {
        const QString code = message.value(QStringLiteral("code")).toString();
        if (_is_join_code(code))
            Q_EMIT join_received(code);
    } else if (op == u"error") {
        const QString reason = message.value(QStringLiteral("reason")).toString();
        // Other errors leave the connection and the retries as they are.
        if (reason == u"link" || reason == u"banned") {
            _ended = true;
            const QString said = message.value(QStringLiteral("message")).toString().left(200);
            _set_state(QStringLiteral("Offline: ")
                       + (said.isEmpty() ? QStringLiteral("the server refused the session") : said));
        }
    }
}

void GameLink::_set_state(const QString& text)
{
    // Setting the same text again emits nothing, so listeners hear only of real changes.
    if (text == _state)
        return;
    _state = text;
    Q_EMIT state_changed();
}
