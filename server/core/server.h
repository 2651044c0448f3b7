#pragma once

#include "core/config.h"
#include "core/metrics.h"

#include <QObject>
#include <QProcessEnvironment>

#include <memory>

class QHttpServer;
namespace runtime {
class FrameClock;
}

namespace server {

class Catalog;
class GuardedTcpServer;
class HttpApi;
class LiveBus;
class OperatorListener;
class ServiceClock;
class Sessions;
class SignIn;
class SocialHub;
class Storage;

// The whole game server: storage, sessions, catalogue, sign-in, the HTTP
// API with the file route, and the social hub, on one listening socket.
class Server : public QObject {
    Q_OBJECT
public:
    static constexpr double PURGE_SECONDS = 3600.0;
    static constexpr int LISTEN_BACKLOG = 4096; // the kernel may hold fewer (net.core.somaxconn)
    // A lost database connection is opened again after these waits,
    // doubling from the first to the longest.
    static constexpr double RECONNECT_FIRST_SECONDS = 0.1;
    static constexpr double RECONNECT_LONGEST_SECONDS = 2.0;
    // How often a server on real time measures again how far its clock is
    // from the database's (clocks drift and are stepped).
    static constexpr double ALIGN_SECONDS = 600.0;

    Server(Config config, runtime::FrameClock& clock,
           QProcessEnvironment env = QProcessEnvironment::systemEnvironment(), QObject* parent = nullptr);
    ~Server() override;

    // Opens the database, loads the catalogue and starts listening.
    // Returns "" or a sentence for the operator.
    QString start();

    quint16 port() const { return _port; }
    // The operator's address (/metrics, /ready); 0 when there is none.
    quint16 metrics_port() const;
    // Whether the server can serve now: its database answers.
    [[nodiscard]] bool ready();
    QString base_url() const;
    const Config& config() const { return _config; }

    Storage& storage() { return *_storage; }
    Sessions& sessions() { return *_sessions; }
    const ServiceClock& time() const { return *_time; }
    SocialHub& hub() { return *_hub; }

    // Bans a player: every request is refused, live connections end.
    bool ban(const QString& player_id, const QString& reason, const QString& message);

private:
    void _wire();
    void _purge();
    Metrics::Gauges _gauges() const;
    void _align_clock();
    void _database_lost();
    void _reconnect();
    void _reconnect_later();

    Config _config;
    runtime::FrameClock& _clock;
    QProcessEnvironment _env;
    quint16 _port = 0;
    QString _instance; // this running server's name in the database's live tables
    bool _reconnecting = false;
    double _reconnect_wait = RECONNECT_FIRST_SECONDS;
    std::unique_ptr<Storage> _storage;
    std::unique_ptr<ServiceClock> _time;
    std::unique_ptr<Sessions> _sessions;
    std::unique_ptr<Catalog> _catalog;
    std::unique_ptr<Metrics> _metrics;
    OperatorListener* _operator = nullptr;
    LiveBus* _bus = nullptr;
    SocialHub* _hub = nullptr;
    SignIn* _sign_in = nullptr;
    HttpApi* _api = nullptr;
    QHttpServer* _http = nullptr;
    GuardedTcpServer* _listener = nullptr;
};

} // namespace server
