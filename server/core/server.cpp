#include "core/server.h"

#include "core/catalog.h"
#include "core/connection_guard.h"
#include "core/demo_seed.h"
#include "core/http_api.h"
#include "core/live_bus.h"
#include "core/metrics.h"
#include "core/operator_listener.h"
#include "core/secrets.h"
#include "core/service_clock.h"
#include "core/sessions.h"
#include "core/sign_in.h"
#include "core/social_hub.h"
#include "core/storage.h"
#include "runtime/crypto.h"
#include "runtime/frame_clock.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QPointer>
#include <QWebSocket>

#include <algorithm>

namespace server {

Server::Server(Config config, runtime::FrameClock& clock, QProcessEnvironment env, QObject* parent)
    : QObject(parent), _config(std::move(config)), _clock(clock), _env(std::move(env))
{}

Server::~Server() = default;

QString Server::base_url() const
{
    return _config.base_url(_port);
}

QString Server::start()
{
    // The folder holds players' messages and the signing key: its owner alone may enter it.
    if (!QDir().mkpath(_config.data_dir)
        || !QFile::setPermissions(_config.data_dir,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QStringLiteral("Could not create the data folder %1.").arg(_config.data_dir);
    for (const QFileInfo& file : QDir(_config.data_dir).entryInfoList(QDir::Files | QDir::Hidden))
        QFile::setPermissions(file.filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString error;
    const QByteArray signing_key = secrets::signing_key(_config.data_dir, _env, error);
    if (signing_key.isEmpty())
        return error;
    _storage = std::make_unique<Storage>();
    if (error = _storage->open(_config.database_location(), _config.database_password); !error.isEmpty())
        return error;
    _catalog = std::make_unique<Catalog>(
        _config.catalog_dir, _config.demo_update ? QStringLiteral("launcher_demo_update") : QStringLiteral("launcher"));
    if (!_config.manifest_key_file.isEmpty()) {
        QFile key(_config.manifest_key_file);
        const QByteArray pem = key.open(QIODevice::ReadOnly) ? key.readAll() : QByteArray();
        if (!runtime::crypto::ed25519_sign(QByteArrayLiteral("probe"), pem))
            return QStringLiteral("The manifest key %1 is not an Ed25519 private key in PEM form.")
                .arg(_config.manifest_key_file);
        _catalog->set_manifest_key(pem);
    }
    if (error = _catalog->load(); !error.isEmpty())
        return error;
    _time = std::make_unique<ServiceClock>(_clock, *_storage);
    if (!_time->align())
        return QStringLiteral("Could not read the database's clock.");
    _sessions = std::make_unique<Sessions>(*_storage, _clock, _config.session_idle_ms);

    GuardedTcpServer::Limits limits;
    limits.connections = _config.max_connections;
    if (_config.max_buffered_request_bytes > 0)
        limits.buffered_bytes = _config.max_buffered_request_bytes;
    _listener = new GuardedTcpServer(_clock, limits, this);
    // Players arrive in bursts (a patch day, a restart): the kernel holds that
    // many connections until they are accepted instead of dropping them.
    _listener->setListenBacklogSize(LISTEN_BACKLOG);
    if (!_listener->open(_config.host, _config.port))
        return QStringLiteral("Could not listen on %1:%2: %3")
            .arg(_config.host.toString())
            .arg(_config.port)
            .arg(_listener->errorString());
    _port = _listener->serverPort();

    // Each running server has its own name in the database's live tables.
    _instance = QString::fromLatin1(runtime::crypto::random_bytes(8).toHex());
    if (!_storage->register_instance(_instance, _clock.unix_time_ms()))
        return QStringLiteral("Could not record this server in the database.");
    _metrics = std::make_unique<Metrics>();
    _bus = new LiveBus(*_storage, *_metrics, this);
    if (!_bus->start())
        return QStringLiteral("Could not listen for the other servers' events in the database.");
    _hub = new SocialHub(*_storage, *_sessions, *_bus, _instance, _clock, *_metrics, this);
    _sign_in = new SignIn(*_storage, *_sessions, _clock, *_time, _config, base_url(), this);
    _api = new HttpApi(*_storage, *_sessions, *_catalog, *_sign_in, _clock, *_time,
                       HttpApi::Links{base_url(), signing_key, _config.ticket_ms}, *_metrics, this);
    _http = new QHttpServer(this);
    _api->bind(*_http);
    _http->bind(_listener);
    _wire();
    _purge();
    // A test's manual clock moves only as the test moves it; measuring again
    // would take its steps back.
    if (_clock.mode() == runtime::FrameClock::Mode::Real)
        _clock.after(ALIGN_SECONDS, this, [this] { _align_clock(); });
    if (!_config.metrics_host.isNull()) {
        _operator = new OperatorListener(
            *_metrics, [this] { return _gauges(); }, [this] { return ready(); }, this);
        if (error = _operator->listen(_config.metrics_host, _config.metrics_port); !error.isEmpty())
            return error;
    }
    _storage->set_on_lost([self = QPointer<Server>(this)] {
        if (self)
            self->_database_lost();
    });
    return {};
}

// Every request meanwhile is answered "unavailable" (never "signed out"):
// the server keeps opening a new connection until the database answers.
void Server::_database_lost()
{
    if (_reconnecting)
        return;
    _reconnecting = true;
    _reconnect_wait = RECONNECT_FIRST_SECONDS;
    _clock.after(_reconnect_wait, this, [this] { _reconnect(); });
}

void Server::_reconnect()
{
    if (const QString error = _storage->reconnect(); !error.isEmpty())
        return _reconnect_later();
    // The database may have been restarted, or have taken this server for
    // dead: its record and its players' entries are written anew.
    const auto gone = _storage->rejoin_instance(_instance, _clock.unix_time_ms());
    if (!gone)
        return _reconnect_later();
    _reconnecting = false;
    if (_clock.mode() == runtime::FrameClock::Mode::Real)
        (void)_time->align(); // it may have moved meanwhile; else the last measure stands
    _hub->database_back(*gone);
}

void Server::_align_clock()
{
    (void)_time->align(); // a database that did not answer leaves the last measure
    _clock.after(ALIGN_SECONDS, this, [this] { _align_clock(); });
}

void Server::_reconnect_later()
{
    _reconnect_wait = std::min(_reconnect_wait * 2, RECONNECT_LONGEST_SECONDS);
    _clock.after(_reconnect_wait, this, [this] { _reconnect(); });
}

void Server::_wire()
{
    connect(_http, &QHttpServer::newWebSocketConnection, this, [this] {
        while (_http->hasPendingWebSocketConnections())
            _hub->accept(_http->nextPendingWebSocketConnection());
    });
    connect(_api, &HttpApi::privacy_changed, _hub, &SocialHub::player_changed);
    if (_config.demo) {
        demo_seed::add_cast(*_storage, *_hub, _clock);
        connect(_sign_in, &SignIn::player_created, this,
                [this](const QString& id) { demo_seed::befriend_cast(*_storage, *_hub, _clock, id); });
    }
}

quint16 Server::metrics_port() const
{
    return _operator ? _operator->port() : 0;
}

bool Server::ready()
{
    // A statement that must reach the database: a lost connection, or one
    // that is gone unnoticed, says no at once.
    return _storage->connected() && _storage->ping();
}

Metrics::Gauges Server::_gauges() const
{
    Metrics::Gauges g;
    g.tcp_connections = _listener->open_connections();
    const SocialHub::Counts social = _hub->connection_counts();
    g.social_launchers = social.launchers;
    g.social_games = social.games;
    g.social_waiting = social.waiting;
    g.database_up = _storage->connected();
    g.database_errors = _storage->error_count();
    g.database_reconnects = _storage->reconnect_count();
    g.descriptors = Metrics::open_descriptors();
    g.descriptor_limit = Metrics::descriptor_limit();
    return g;
}

void Server::_purge()
{
    _sessions->purge();
    _clock.after(PURGE_SECONDS, this, [this] { _purge(); });
}

bool Server::ban(const QString& player_id, const QString& reason, const QString& message)
{
    if (!_storage->set_ban(player_id, reason.isEmpty() ? QStringLiteral("banned") : reason, message))
        return false;
    _hub->refuse_player(player_id, QStringLiteral("banned"), message);
    return true;
}

} // namespace server
