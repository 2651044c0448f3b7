/*
 * Turns request bodies into checked values and builds JSON answers. Both readers return an empty
 * optional and put a ready reply into `refusal` when the input is unacceptable, so a caller tests
 * the result and hands `refusal` back. The replies built here all pass through reply_json, where
 * status, content type and the no-store header are set.
 */
#include "core/json_request.h"

#include <QHttpServerRequest>
#include <QJsonDocument>

namespace server::json_request {

QHttpServerResponse reply_json(const QByteArray& json, int status)
{
    QHttpServerResponse response(QByteArrayLiteral("application/json"), json, QHttpServerResponse::StatusCode(status));
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    return response;
}

QHttpServerResponse reply(const QJsonObject& body, int status)
{
    return reply_json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

QHttpServerResponse error(int status, const QString& message)
{
    return reply(QJsonObject{{QStringLiteral("error"), message}}, status);
}

QHttpServerResponse unavailable()
{
    QHttpServerResponse response = error(
        503, QStringLiteral("The Velmora server cannot reach its database right now. Try again in a moment."));
    response.addHeader(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("5"));
    return response;
}

std::optional<QJsonObject> object_body(const QHttpServerRequest& request, std::optional<QHttpServerResponse>& refusal)
{
    const QByteArray body = request.body();
    // Counts raw bytes and comes before parsing, so an oversized body costs no JSON work; exactly
    // 65536 bytes still pass.
    if (body.size() > MAX_BODY) {
        refusal = error(413, QStringLiteral("The request is too large."));
        return std::nullopt;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    // A failed parse leaves a null document, so this one test refuses broken JSON, an empty body
    // and a top-level array alike.
    if (!doc.isObject()) {
        refusal = error(400, QStringLiteral("The request must be a JSON object."));
        return std::nullopt;
    }
    return doc.object();
}

std::optional<QString> text_member(const QJsonObject& body, const char* key, qsizetype max_length,
                                   std::optional<QHttpServerResponse>& refusal)
{
    const QJsonValue value = body.value(QLatin1String(key));
    // An absent key gives an undefined value, which is no string, so missing, null, numeric and
    // empty members share this 400.
    if (!value.isString() || value.toString().isEmpty()) {
        refusal = error(400, QStringLiteral("The request needs \"%1\" as a text.").arg(QLatin1String(key)));
        return std::nullopt;
    }
    // QString counts UTF-16 units, so a character outside the basic plane takes two of
    // `max_length`.
    if (value.toString().size() > max_length) {
        refusal = error(400, QStringLiteral("\"%1\" is too long.").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value.toString();
}

} // namespace server::json_request
