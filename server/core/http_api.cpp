/*
 * Answers the launcher's HTTP requests: binding sets up a table of routes that is tried in order,
 * with sign-in pages handed to SignIn and the rest handled here. The JSON handlers parse the body,
 * resolve a session to a player, then read or change stored data, and stop at the first step that
 * leaves a refusal. A download is a two-step affair: one request hands out signed, expiring links,
 * and the file routes later check those links without asking for a session. Catalogue reads in the
 * routes go through one throttled reload, and answers are counted in the metrics by route and
 * status.
 */
#include "core/http_api.h"

#include "core/catalog.h"
#include "core/file_route.h"
#include "core/json_request.h"
#include "core/metrics.h"
#include "core/service_clock.h"
#include "core/sessions.h"
#include "core/sign_in.h"
#include "core/storage.h"
#include "core/tickets.h"
#include "runtime/frame_clock.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>

namespace server {

namespace {

using Method = QHttpServerRequest::Method;
using json_request::error;
using json_request::reply;

constexpr qint64 CATALOG_CHECK_MS = 1000;
// Every address that answers GET answers HEAD the same way, headers only
// (the connection leaves the body out).
const QHttpServerRequest::Methods READ = Method::Get | Method::Head;
// Both a channel name clients send and the key for looking up the launcher's own builds. It is the
// one channel whose download needs no session.
const QString LAUNCHER = QStringLiteral("launcher");
// Sent with 401 whenever the session lookup works but finds no player.
const QString EXPIRED = QStringLiteral("Your Discord login expired. Sign in again.");

// A refusal in JSON. HEAD gets the status and headers alone: a body after a
// HEAD answer would be read as the start of the next response.
void _refuse(const QHttpServerRequest& request, QHttpServerResponder& responder,
             QHttpServerResponder::StatusCode status, const QByteArray& json,
             QHttpServerResponder::HeaderList extra = {})
{
    // The order is fixed by HTTP: status line, then headers, then the body, whose first write
    // closes the header block. A header added after writeBody would land in the body.
    responder.writeStatusLine(status);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    responder.writeHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    responder.writeHeaders(extra);
    if (request.method() == Method::Head) {
        responder.writeBody("", 0); // ends the header block
        return;
    }
    // The length lets the client find the end of this body on a connection that stays open for
    // further answers.
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(json.size()));
    responder.writeBody(json);
}

// The same text fills the message and the Allow header, so a list works too: "GET, HEAD" gives
// "Use GET, HEAD for this address."
void _wrong_method(const QHttpServerRequest& request, QHttpServerResponder& responder, const char* method)
{
    _refuse(request, responder, QHttpServerResponder::StatusCode::MethodNotAllowed,
            "{\"error\":\"Use " + QByteArray(method) + " for this address.\"}", {{QByteArrayLiteral("Allow"), method}});
}

// The one privacy change a request may carry, applied to `privacy`.
bool _apply_privacy_change(const QJsonValue& value, Privacy& privacy)
{
    // toObject() gives an empty object for a missing, null or non-object value, so the size check
    // below refuses those as well. Two changes at once, such as
    // {"activity":true,"invisible":true}, have size 2 and are refused before anything is applied.
    const QJsonObject change = value.toObject();
    if (change.size() != 1)
        return false;
    const QString key = change.begin().key();
    const QJsonValue v = change.begin().value();
    // Key and value are tested together: a known key with a wrong value, such as "activity" with
    // the string "true", falls through to the last branch and leaves `privacy` untouched.
    if (key == u"requests"
        && (v == QJsonValue(QStringLiteral("everyone")) || v == QJsonValue(QStringLiteral("nobody"))))
        privacy.requests = v.toString();
    else if (key == u"messages"
             && (v == QJsonValue(QStringLiteral("friends")) || v == QJsonValue(QStringLiteral("nobody"))))
        privacy.messages = v.toString();
    else if (key == u"activity" && v.isBool())
        privacy.activity = v.toBool();
    else if (key == u"invisible" && v.isBool())
        privacy.invisible = v.toBool();
    else
        return false;
    return true;
}

} // namespace

// The services are kept as references and not owned, so they must outlive this object. Only the
// links are moved in and held here.
HttpApi::HttpApi(Storage& storage, Sessions& sessions, Catalog& catalog, SignIn& sign_in, runtime::FrameClock& clock,
                 const ServiceClock& time, Links links, Metrics& metrics, QObject* parent)
    : QObject(parent), _storage(storage), _sessions(sessions), _catalog(catalog), _sign_in(sign_in), _clock(clock),
      _time(time), _links(std::move(links)), _metrics(metrics)
{}

// Wraps a handler that returns its response, so the status can be read off once the handler is
// done. Handlers that write to a responder have no such value and count for themselves. The lambda
// keeps the `route` pointer, not a copy of the text, so pass a string literal.
template <typename Handler> auto HttpApi::_counted(const char* route, Handler handler)
{
    return [this, route, handler](const QHttpServerRequest& request) {
        QHttpServerResponse response = handler(request);
        _metrics.count_request(route, int(response.statusCode()));
        return response;
    };
}

void HttpApi::bind(QHttpServer& http)
{
    // First: routes are tried in order, and this one is asked for most.
    http.route(QStringLiteral("/launcher/info"), READ,
               [this](const QHttpServerRequest& r, QHttpServerResponder&& responder) { _serve_info(r, responder); });
    http.route(QStringLiteral("/login"), READ,
               _counted("/login", [this](const QHttpServerRequest& r) { return _sign_in.page(r); }));
    http.route(QStringLiteral("/login"), Method::Post,
               _counted("/login", [this](const QHttpServerRequest& r) { return _sign_in.dev_sign_in(r); }));
    http.route(QStringLiteral("/login/discord"), READ,
               _counted("/login/discord", [this](const QHttpServerRequest& r) { return _sign_in.to_provider(r); }));
    http.route(QStringLiteral("/login/callback"), READ,
               _counted("/login/callback", [this](const QHttpServerRequest& r) { return _sign_in.from_provider(r); }));
    http.route(QStringLiteral("/login/status"), READ,
               _counted("/login/status", [this](const QHttpServerRequest& r) { return _sign_in.status(r); }));
    http.route(QStringLiteral("/login/cancel"), Method::Post,
               _counted("/login/cancel", [this](const QHttpServerRequest& r) { return _sign_in.cancel(r); }));
    http.route(QStringLiteral("/launcher/me"), Method::Post,
               _counted("/launcher/me", [this](const QHttpServerRequest& r) { return me(r); }));
    http.route(QStringLiteral("/launcher/privacy"), Method::Post,
               _counted("/launcher/privacy", [this](const QHttpServerRequest& r) { return privacy(r); }));
    http.route(QStringLiteral("/launcher/download"), Method::Post,
               _counted("/launcher/download", [this](const QHttpServerRequest& r) { return download(r); }));
    // AnyKnown includes POST, so these must stay after the POST routes above: tried earlier, they
    // would answer 405 to the requests those routes are meant for. An address in neither this list
    // nor the next, such as PUT on /login, goes on to the missing handler and gets 404.
    for (const char* path : {"/launcher/me", "/launcher/privacy", "/launcher/download", "/login/cancel"})
        http.route(QLatin1String(path), Method::AnyKnown,
                   [this, path](const QHttpServerRequest& r, QHttpServerResponder&& responder) {
                       _metrics.count_request(path, 405);
                       _wrong_method(r, responder, "POST");
                   });
    // The same arrangement for addresses that are only read: their GET and HEAD routes are bound
    // above and match first.
    for (const char* path : {"/launcher/info", "/login/status"})
        http.route(QLatin1String(path), Method::AnyKnown,
                   [this, path](const QHttpServerRequest& r, QHttpServerResponder&& responder) {
                       _metrics.count_request(path, 405);
                       _wrong_method(r, responder, "GET, HEAD");
                   });
    _bind_files(http);
    // Upgrades to the social service must match a route before the WebSocket
    // layer takes the connection over; a plain GET is told to upgrade.
    http.route(QStringLiteral("/social"), READ,
               [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                   // A missing header reads as empty and counts as no upgrade. For a real upgrade
                   // nothing is written here, because the WebSocket layer sends the 101 itself;
                   // the count records that the route matched, not that the handshake was
                   // completed.
                   const bool upgrade =
                       request.value(QByteArrayLiteral("Upgrade")).compare("websocket", Qt::CaseInsensitive) == 0;
                   _metrics.count_request("/social", upgrade ? 101 : 426);
                   if (!upgrade)
                       responder.write(QByteArrayLiteral("{\"error\":\"This address speaks WebSocket only.\"}"),
                                       {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                                        {QByteArrayLiteral("Upgrade"), QByteArrayLiteral("websocket")}},
                                       QHttpServerResponder::StatusCode::UpgradeRequired);
               });
    http.setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        // Unknown paths share one label, so the set of counted routes does not grow with whatever
        // clients ask for.
        _metrics.count_request("other", 404);
        _refuse(request, responder, QHttpServerResponder::StatusCode::NotFound,
                QByteArrayLiteral("{\"error\":\"There is nothing at this address.\"}"));
    });
}

// Both routes keep the same order: the link's signature and expiry first, then the file name, then
// the catalogue. A link still within its time therefore stops working once the catalogue drops its
// build.
void HttpApi::_bind_files(QHttpServer& http)
{
    http.route(
        QStringLiteral("/manifests/<arg>"), READ,
        [this](const QString& file, const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            const QUrlQuery query = request.query();
            // The signature is checked over manifest_name(file), the name that stands for the
            // manifest, whereas /files checks the plain file name. Whoever changes how one kind of
            // link is signed must change its check here too.
            const auto verdict = tickets::check(_links.signing_key, tickets::manifest_name(file),
                                                query.queryItemValue(QStringLiteral("expires")),
                                                query.queryItemValue(QStringLiteral("signature")), _time.now_ms());
            // Holds the responder by reference, which works because it is called only while the
            // handler runs. Each path through the handler calls it once, so a request is counted
            // once.
            const auto answer = [this, &responder](int status, const QByteArray& body, const char* type) {
                _metrics.count_request("/manifests", status);
                responder.write(body, QByteArray(type), QHttpServerResponder::StatusCode(status));
            };
            if (verdict == tickets::Verdict::Invalid)
                return answer(403, "{\"error\":\"This download link is not valid.\"}", "application/json");
            if (verdict == tickets::Verdict::Expired)
                return answer(403, "{\"error\":\"This download link has expired.\"}", "application/json");
            // A malformed name never reaches the catalogue and does not set off a reload check. It
            // ends in the same 404 as a build that is gone or has no manifest.
            const auto build = Catalog::valid_file_name(file) ? _fresh_catalog().build_by_file(file) : std::nullopt;
            if (!build || build->manifest.isEmpty())
                return answer(404, "{\"error\":\"This file is no longer offered.\"}", "application/json");
            // The manifest's bytes are part of the build entry and go out whole from memory,
            // unlike the files below, which are streamed from disk.
            answer(200, build->manifest, "application/octet-stream");
        });
    http.route(QStringLiteral("/files/<arg>"), READ,
               [this](const QString& file, const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                   const QUrlQuery query = request.query();
                   const auto verdict = tickets::check(
                       _links.signing_key, file, query.queryItemValue(QStringLiteral("expires")),
                       query.queryItemValue(QStringLiteral("signature")), _time.now_ms());
                   const auto refuse = [this, &responder](int status, const char* json) {
                       _metrics.count_request("/files", status);
                       responder.write(QByteArray(json), QByteArrayLiteral("application/json"),
                                       QHttpServerResponder::StatusCode(status));
                   };
                   if (verdict == tickets::Verdict::Invalid)
                       return refuse(403, "{\"error\":\"This download link is not valid.\"}");
                   if (verdict == tickets::Verdict::Expired)
                       return refuse(403, "{\"error\":\"This download link has expired.\"}");
                   const auto build = Catalog::valid_file_name(file) ? _fresh_catalog().build_by_file(file)
                                                                     : std::nullopt;
                   if (!build)
                       return refuse(404, "{\"error\":\"This file is no longer offered.\"}");
                   // A mirror takes precedence over the local path: the client is sent there with
                   // 302 and the file is not opened here. This comes after the ticket check, so
                   // the mirror's address is given only to holders of a valid link.
                   if (!build->mirror.isEmpty()) {
                       _metrics.count_request("/files", 302);
                       responder.write({{QByteArrayLiteral("Location"), build->mirror.toUtf8()}},
                                       QHttpServerResponder::StatusCode::Found);
                       return;
                   }
                   // serve() takes over the responder, so nothing may be written through it
                   // afterwards. The status it returns, such as 206 or 416, is what gets counted,
                   // even though the body may still be streaming at that point.
                   _metrics.count_request("/files",
                                          file_route::serve(build->path, request.value(QByteArrayLiteral("Range")),
                                                            request.method() == Method::Head, std::move(responder)));
               });
}

// Turns the body's "session" into a player. When it returns nothing, `refusal` must hold the
// answer, since callers dereference it without a further check; a new early return here has to set
// it first.
std::optional<Player> HttpApi::_player(const QJsonObject& body, std::optional<QHttpServerResponse>& refusal)
{
    const auto session = json_request::text_member(body, "session", Sessions::MAX_TOKEN_LENGTH, refusal);
    if (!session)
        return std::nullopt;
    const SessionLookup lookup = _sessions.player_of(*session);
    // Tested before found(), so that a lookup that could not be made is not reported as an expired
    // login, which would send a signed-in player to sign in again.
    if (lookup.unavailable()) {
        refusal = json_request::unavailable();
        return std::nullopt;
    }
    if (!lookup.found()) {
        refusal = error(401, EXPIRED);
        return std::nullopt;
    }
    const std::optional<Player>& player = lookup.player;
    if (player->banned()) {
        const QString message = player->banned_message;
        // "message" carries the ban's own text even if empty, while "error" always has something
        // to show: with an empty message it becomes "This account is banned."
        refusal = reply(
            {{QStringLiteral("reason"), player->banned_reason},
             {QStringLiteral("message"), message},
             {QStringLiteral("error"), message.isEmpty() ? QStringLiteral("This account is banned.") : message}},
            403);
        return std::nullopt;
    }
    return player;
}

QHttpServerResponse HttpApi::me(const QHttpServerRequest& request)
{
    std::optional<QHttpServerResponse> refusal;
    const auto body = json_request::object_body(request, refusal);
    // Each step runs only if the one before it succeeded, so `refusal` belongs to the first step
    // that failed, and testing the last result is enough.
    const auto player = body ? _player(*body, refusal) : std::nullopt;
    if (!player)
        return std::move(*refusal);
    QJsonObject profile{{QStringLiteral("ok"), true},
                        {QStringLiteral("name"), player->name},
                        {QStringLiteral("id"), player->id},
                        {QStringLiteral("avatar"), player->avatar},
                        {QStringLiteral("privacy"), player->privacy.to_json()}};
    // The field is left out, not sent empty, when the catalogue has no invite.
    if (!_catalog.invite().isEmpty())
        profile.insert(QStringLiteral("invite"), _catalog.invite());
    return reply(profile);
}

QHttpServerResponse HttpApi::privacy(const QHttpServerRequest& request)
{
    std::optional<QHttpServerResponse> refusal;
    const auto body = json_request::object_body(request, refusal);
    auto player = body ? _player(*body, refusal) : std::nullopt;
    if (!player)
        return std::move(*refusal);
    // The change is made on a copy of the stored choices, so the three settings not named in the
    // request are saved again as they were.
    Privacy privacy = player->privacy;
    if (!_apply_privacy_change(body->value(QStringLiteral("privacy")), privacy))
        return error(400, QStringLiteral("Send one privacy choice: requests (\"everyone\" or \"nobody\"), messages "
                                         "(\"friends\" or \"nobody\"), activity or invisible (true or false)."));
    // Two failures are told apart: storage that reports itself failed gives the general
    // "unavailable" answer, anything else a 500 for this save alone.
    if (!_storage.set_privacy(player->id, privacy))
        return _storage.failed() ? json_request::unavailable()
                                 : error(500, QStringLiteral("Could not save privacy settings. Try again."));
    // Emitted only after the save succeeded, so a listener that reads the choices back finds the
    // new ones. Slots connected directly run before the reply is made.
    Q_EMIT privacy_changed(player->id);
    return reply({{QStringLiteral("ok"), true}, {QStringLiteral("privacy"), privacy.to_json()}});
}

// The operator's edits count from the next request; the folder is looked at
// at most once a second.
Catalog& HttpApi::_fresh_catalog()
{
    const qint64 now = _clock.unix_time_ms();
    // With a last check at 5000, a request at 5400 reuses the catalogue and one at 6000 looks
    // again. The second condition covers a clock set back: at 4000 the difference is -1000, and
    // without it no check would happen until the clock passed 6000.
    if (now - _catalog_checked_at >= CATALOG_CHECK_MS || now < _catalog_checked_at) {
        // Noted before the reload, so the next look waits its second whatever the reload comes to.
        _catalog_checked_at = now;
        _catalog.reload_if_changed();
    }
    return _catalog;
}

// The document is public and the same for everyone: it may be kept, as
// long as it is checked again (by its tag) before each use. Both of its
// answers are made whole once per version of the catalogue and written as
// they are: the document is what every launcher asks for most.
void HttpApi::_serve_info(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    const Catalog& catalog = _fresh_catalog();
    const QByteArray tag = catalog.info_etag();
    // The tag stands for the document's version: while it is unchanged, the ready-made answers are
    // reused. Anything added to these answers that can change without the tag changing would go
    // stale here.
    if (_info.tag != tag) {
        const QByteArray head = "Cache-Control: no-cache\r\nETag: " + tag + "\r\n";
        _info.tag = tag;
        _info.whole = "HTTP/1.1 200 OK\r\n" + head + "Content-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(catalog.info_json().size()) + "\r\n\r\n" + catalog.info_json();
        // A 304 carries no content, so nothing may describe one: the tag and
        // the caching rule stay.
        _info.unchanged = "HTTP/1.1 304 Not Modified\r\n" + head + "\r\n";
    }
    // The header may list several tags, each compared exactly as the ETag header sends it, or in
    // its weak form. If the current tag is "b", the list "a", W/"b" matches on its second entry
    // and gets 304.
    const bool unchanged = [&] {
        for (const QByteArray& listed : request.value(QByteArrayLiteral("If-None-Match")).split(',')) {
            const QByteArray candidate = listed.trimmed();
            if (candidate == "*" || candidate == tag || candidate == "W/" + tag)
                return true;
        }
        return false;
    }();
    _metrics.count_request("/launcher/info", unchanged ? 304 : 200);
    // Goes straight to the socket, past the responder, so the bytes must be a complete response.
    // HttpConnection recognises a new answer by a write that starts with "HTTP/1.", and for HEAD
    // it cuts this one after the blank line, leaving Content-Length in place.
    responder.socket()->write(unchanged ? _info.unchanged : _info.whole);
}

QJsonObject HttpApi::_ticket(const Build& build) const
{
    // Milliseconds on the same clock the file routes check against: at 1000000 with a ticket_ms of
    // 60000, the link runs until 1060000. The one value goes into both links and the reply, so
    // they expire together.
    const qint64 expires = _time.now_ms() + _links.ticket_ms;
    QJsonObject ticket{{QStringLiteral("ok"), true},
                       {QStringLiteral("url"), tickets::url(_links.base_url, _links.signing_key, build.file, expires)},
                       {QStringLiteral("version"), build.version},
                       {QStringLiteral("kind"), build.kind},
                       {QStringLiteral("exec"), build.exec},
                       {QStringLiteral("main_scene"), build.main_scene},
                       {QStringLiteral("file_name"), build.file_name},
                       {QStringLiteral("size"), double(build.size)},
                       {QStringLiteral("sha256"), build.sha256},
                       {QStringLiteral("expires"), double(expires)}};
    // Launchers that do not know the field ignore it.
    if (!build.manifest.isEmpty())
        ticket.insert(QStringLiteral("manifest"),
                      tickets::manifest_url(_links.base_url, _links.signing_key, build.file, expires));
    return ticket;
}

QHttpServerResponse HttpApi::download(const QHttpServerRequest& request)
{
    std::optional<QHttpServerResponse> refusal;
    const auto body = json_request::object_body(request, refusal);
    const auto channel = body ? json_request::text_member(*body, "channel", 32, refusal) : std::nullopt;
    const auto platform = channel ? json_request::text_member(*body, "platform", 32, refusal) : std::nullopt;
    // Body, channel and platform are read in a chain, so a missing platform stands for a failure
    // at any of the three, with `refusal` set by the one that failed.
    if (!platform)
        return std::move(*refusal);
    const Catalog& catalog = _fresh_catalog();
    // Decided before the session is looked at, so a launcher can update itself when nobody is
    // signed in or the account is banned.
    if (*channel == LAUNCHER) {
        const auto build = catalog.build(LAUNCHER, *platform);
        if (!build)
            return error(404, QStringLiteral("The launcher update is unavailable right now."));
        return reply(_ticket(*build));
    }
    // Only the right to download matters here; the player found is not used, and the ticket does
    // not name them.
    if (!_player(*body, refusal))
        return std::move(*refusal);
    const auto build = catalog.build(*channel, *platform);
    // An unknown channel, a platform without a build and a build without a version all get the
    // same 404.
    if (!build || build->version.isEmpty())
        return error(404, QStringLiteral("This release has no build for your device yet."));
    return reply(_ticket(*build));
}

} // namespace server
