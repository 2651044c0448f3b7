#pragma once

#include <QHttpServerResponse>
#include <QJsonObject>
#include <QString>

#include <optional>

class QHttpServerRequest;

namespace server::json_request {

constexpr qsizetype MAX_BODY = 64 * 1024;

// The request's body as a JSON object, or a 400/413 reply with `error`.
std::optional<QJsonObject> object_body(const QHttpServerRequest& request, std::optional<QHttpServerResponse>& refusal);

QHttpServerResponse reply(const QJsonObject& body, int status = 200);
// A reply of JSON text already written.
QHttpServerResponse reply_json(const QByteArray& json, int status = 200);
QHttpServerResponse error(int status, const QString& message);
// 503: the database did not answer. Nothing is known of the session or the
// data asked for; the same request may be sent again in a few seconds.
QHttpServerResponse unavailable();

// A member that must be a text of at most `max_length` characters; empty
// result with `refusal` set when it is missing or of another type.
std::optional<QString> text_member(const QJsonObject& body, const char* key, qsizetype max_length,
                                   std::optional<QHttpServerResponse>& refusal);

} // namespace server::json_request
