/*
 * Fetches the raw body behind one URL: the address is vetted first, the time-out and the
 * size-limited reader are attached, and every way of failing ends as the same empty optional.
 */
#include "api.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace api {

void Api::bytes(const QString& url, qint64 max_bytes, double timeout, const QObject* context, BytesDone done_in_context)
{
    const BytesDone done = _bound(context, std::move(done_in_context));
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty()
        || (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http"))) {
        done(std::nullopt);
        return;
    }
    QNetworkReply* reply = _network->get(QNetworkRequest(address));
    if (!reply) {
        done(std::nullopt);
        return;
    }
    _arm_timeout(reply, timeout);
    const std::shared_ptr<BoundedBody> transfer = _collect_bounded(reply, max_bytes);
    connect(reply, &QNetworkReply::finished, this, [reply, transfer, done] {
        reply->deleteLater();
        // A 204 or 206 reply also finishes without an error, so the status is compared with 200
        // itself; a 200 with an empty body still gives an optional, holding no bytes.
        const bool ok = !transfer->too_large && reply->error() == QNetworkReply::NoError
                        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        done(ok ? std::optional<QByteArray>(transfer->bytes) : std::nullopt);
    });
}

} // namespace api
