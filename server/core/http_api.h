#pragma once

#include <QByteArray>
#include <QHttpServerResponse>
#include <QObject>

#include <optional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
namespace runtime {
class FrameClock;
}

namespace server {

class Catalog;
class Metrics;
class ServiceClock;
class Sessions;
class SignIn;
class Storage;
struct Player;

// The launcher's HTTP JSON API and the file route, bound to one QHttpServer.
class HttpApi : public QObject {
    Q_OBJECT
public:
    struct Links {
        QString base_url; // what ticket links start with
        QByteArray signing_key;
        qint64 ticket_ms = 0; // how long a link stays valid
    };

    HttpApi(Storage& storage, Sessions& sessions, Catalog& catalog, SignIn& sign_in, runtime::FrameClock& clock,
            const ServiceClock& time, Links links, Metrics& metrics, QObject* parent = nullptr);

    void bind(QHttpServer& http);

    QHttpServerResponse me(const QHttpServerRequest& request);
    QHttpServerResponse privacy(const QHttpServerRequest& request);
    QHttpServerResponse download(const QHttpServerRequest& request);

Q_SIGNALS:
    // The player's privacy choices changed: what friends see changes with them.
    void privacy_changed(const QString& player_id);

private:
    void _bind_files(QHttpServer& http);
    // A route's handler whose answers are counted under `route`.
    template <typename Handler> auto _counted(const char* route, Handler handler);
    Catalog& _fresh_catalog();
    void _serve_info(const QHttpServerRequest& request, QHttpServerResponder& responder);
    std::optional<Player> _player(const QJsonObject& body, std::optional<QHttpServerResponse>& refusal);
    QJsonObject _ticket(const struct Build& build) const;

    Storage& _storage;
    Sessions& _sessions;
    Catalog& _catalog;
    SignIn& _sign_in;
    runtime::FrameClock& _clock;
    const ServiceClock& _time; // download links' expiry, checked by every server
    Links _links;
    Metrics& _metrics;
    qint64 _catalog_checked_at = 0;
    struct InfoAnswers {
        QByteArray tag;       // the document's, when they were made
        QByteArray whole;     // 200 with the document
        QByteArray unchanged; // 304
    };
    InfoAnswers _info;
};

} // namespace server
