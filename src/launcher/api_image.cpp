// Remote pictures and their disk cache.
#include "api.h"

#include "runtime/app.h"
#include "runtime/state_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace api {

namespace {

// Bears the same category name as the one in api.cpp, so one logging rule governs both.
Q_LOGGING_CATEGORY(lc_image_cache, "velmora.api", QtWarningMsg)

// The picture in `raw`, with the decoder chosen by the first two bytes.
QImage _decode(const QByteArray& raw)
{
    // Guards the two index reads below; an empty cache file or an empty reply ends here as a null
    // picture.
    if (raw.size() < 8)
        return {};
    const auto first = quint8(raw[0]);
    const auto second = quint8(raw[1]);
    const char* format = nullptr;
    if (first == 0x89 && second == 0x50)
        format = "PNG";
    else if (first == 0xFF && second == 0xD8)
        format = "JPEG";
    else if (first == 0x52 && second == 0x49)
        format = "WEBP";
    else
        return {};
    // The two bytes only pick the decoder: data that starts like a PNG but is broken still comes
    // back null, as does WEBP where Qt has no plugin for it.
    return QImage::fromData(raw, format);
}

bool _fetchable(const QString& url)
{
    return url.startsWith(QLatin1String("https://")) || url.startsWith(QLatin1String("http://"));
}

// The player is not told: the picture is shown anyway and fetched again
// next time. The log keeps it (a full or read-only disk shows there).
void _store(const QString& path, const QByteArray& body)
{
    if (!runtime::write_atomically(path, body))
        qCWarning(lc_image_cache).noquote() << "A picture could not be written to the image cache at" << path;
}

} // namespace

// The name depends on the URL's text alone, so two spellings of one address, or two different
// queries, get separate files.
QString image_cache_path(const QString& url)
{
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return runtime::user_data_dir() + QStringLiteral("/cache/") + QString::fromLatin1(digest.left(24));
}

void Api::image(const QString& url, const QObject* context, ImageDone done_in_context)
{
    const ImageDone done = _bound(context, std::move(done_in_context));
    if (!_fetchable(url)) {
        done(QImage());
        return;
    }
    const QString cache_file = image_cache_path(url);
    QFile cached(cache_file);
    // A copy that does not decode falls through to the fetch, and a good download then replaces it
    // under the same name. No age is checked: a copy that decodes is used without asking the host.
    if (cached.open(QIODevice::ReadOnly)) {
        const QImage picture = _decode(cached.readAll());
        if (!picture.isNull()) {
            done(picture);
            return;
        }
    }

    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty()) {
        done(QImage());
        return;
    }
    QNetworkReply* reply = _network->get(QNetworkRequest(address));
    if (!reply) {
        done(QImage());
        return;
    }
    _arm_timeout(reply, IMAGE_TIMEOUT_SECONDS);

    const std::shared_ptr<BoundedBody> transfer = _collect_bounded(reply, IMAGE_MAX_BYTES);
    connect(reply, &QNetworkReply::finished, this, [reply, transfer, cache_file, done] {
        reply->deleteLater();
        const bool ok = !transfer->too_large && reply->error() == QNetworkReply::NoError
                        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        if (!ok) {
            done(QImage());
            return;
        }
        const QImage picture = _decode(transfer->bytes);
        // Only bytes that decode are kept, and as received rather than encoded again, so a later
        // call runs the same _decode() on the same data. A failed write does not change what
        // `done` gets.
        if (!picture.isNull())
            _store(cache_file, transfer->bytes);
        done(picture);
    });
}

} // namespace api
