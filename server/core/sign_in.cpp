/*
 * Runs the browser sign-in as a small state machine kept in storage, so the launcher and the
 * browser meet only through a shared record. A visit to the page writes the record as started; the
 * development form or the Discord callback then finishes it with a player or an error. The
 * launcher's poll claims a finished record and only then issues a session. Cancelling finishes the
 * record too, which makes the later browser steps refuse it. Deadlines use the service clock,
 * while rate limits use the monotonic one.
 */
#include "core/sign_in.h"

#include "core/json_request.h"
#include "core/login_page.h"
#include "core/oauth.h"
#include "core/service_clock.h"
#include "core/sessions.h"
#include "core/storage.h"
#include "runtime/crypto.h"
#include "runtime/frame_clock.h"

#include <QHttpServerRequest>
#include <QRegularExpression>
#include <QUrlQuery>

namespace server {

namespace {

const QString COOKIE = QStringLiteral("velmora_sign_in");
const QString NOT_VALID = QStringLiteral("This sign-in link is not valid. Start the sign-in again from the launcher.");
const QString USED = QStringLiteral("This sign-in was already used. Start the sign-in again from the launcher.");
const QString EXPIRED = QStringLiteral("The sign-in took too long. Start it again from the launcher.");
const QString NOT_COMPLETED = QStringLiteral("The server could not complete the sign-in. Try again from the launcher.");
const QString RETURN = QStringLiteral("You are signed in. Return to the launcher: it continues on its own.");
const QString CANCELLED_TITLE = QStringLiteral("Sign-in cancelled");
const QString CANCELLED = QStringLiteral(
    "This sign-in was cancelled in the launcher. To sign in, start again from the launcher.");
// A state the launcher cancelled: finished, like a used one, but said so.
const QString STATUS_CANCELLED = QStringLiteral("cancelled");

// Two hex digits per byte: 16 bytes give 32 characters.
QString _random_hex(int bytes)
{
    return QString::fromLatin1(runtime::crypto::random_bytes(bytes).toHex());
}

QUrlQuery _form(const QHttpServerRequest& request)
{
    // Forms encode blanks as "+", which QUrlQuery leaves alone.
    QByteArray body = request.body().left(4096);
    // This must come before percent decoding, so that an encoded plus survives: "Ann+Lee%2B" ends
    // up as "Ann Lee+". A body over 4096 bytes is cut, not refused.
    body.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(body));
}

QString _cookie(const QHttpServerRequest& request, const QString& name)
{
    const QString header = QString::fromLatin1(request.value(QByteArrayLiteral("Cookie")));
    for (const QString& part : header.split(u';')) {
        const QString item = part.trimmed();
        // Matching the "=" as well keeps a cookie whose longer name merely starts with this one
        // from being taken. The first match wins, and a missing cookie gives an empty string.
        if (item.startsWith(name + u'='))
            return item.mid(name.size() + 1);
    }
    return {};
}

QHttpServerResponse _status_reply(const QJsonObject& body, int code = 200)
{
    return json_request::reply(body, code);
}

// The HTTP code stays 200 unless the caller picks another: a sign-in that failed is still a poll
// that was answered, and the "status" member carries the outcome.
QHttpServerResponse _status_error(const QString& message, int code = 200)
{
    return _status_reply({{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("message"), message}},
                         code);
}

} // namespace

SignIn::SignIn(Storage& storage, Sessions& sessions, runtime::FrameClock& clock, const ServiceClock& time,
               const Config& config, const QString& base_url, QObject* parent)
    : QObject(parent), _storage(storage), _sessions(sessions), _clock(clock), _time(time), _dev_login(config.dev_login),
      _secure_cookie(QUrl(base_url).scheme() == u"https"), _visits(config.sign_in_per_address, config.sign_in_total),
      _proxy(config.proxy)
{
    // A null _oauth is how the handlers know that Discord is not set up. The callback address has
    // to lie under /login, because the cookie set in to_provider() is limited to that path.
    if (config.oauth.enabled())
        _oauth = new DiscordOAuth(config.oauth, base_url + QStringLiteral("/login/callback"), this);
}

// Uppercase hex digits do not match. The static pattern is built on the first call and reused.
bool SignIn::valid_state(const QString& state)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(state).hasMatch();
}

QString SignIn::clean_name(const QString& name)
{
    // Runs of white space, tabs and line breaks included, become one blank before the checks, so "
    // Ann   Lee " is accepted as "Ann Lee" and a tab is not refused as a control character.
    const QString trimmed = name.simplified();
    // Counting in UCS-4 makes an emoji outside the basic plane one character, although it takes
    // two UTF-16 units.
    if (trimmed.isEmpty() || trimmed.toUcs4().size() > MAX_NAME)
        return {};
    for (const QChar c : trimmed) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return {};
    }
    return trimmed;
}

bool SignIn::_expired(qint64 created_at) const
{
    // The limit itself counts as expired: a state created at 1,000,000 ms is refused from
    // 1,600,000 ms on. The creation time must come from the same service clock, or servers would
    // disagree about the age.
    return _time.now_ms() - created_at >= STATE_LIFETIME_MS;
}

// Refuses a state that is malformed, finished, or too old for the page.
std::optional<QHttpServerResponse> SignIn::_refuse_state(const QString& state)
{
    if (!valid_state(state))
        return login_page::message(QStringLiteral("Sign-in failed"), NOT_VALID, 400);
    const auto record = _storage.sign_in(state);
    // An unanswered query also yields no record, so failure is tested first; otherwise an outage
    // would tell the player that a good link is not valid.
    if (!record && _storage.failed())
        return _not_completed();
    if (!record)
        return login_page::message(QStringLiteral("Sign-in failed"), NOT_VALID, 400);
    // Tested before the general case below, which would report a cancelled state as already used.
    if (record->status == STATUS_CANCELLED)
        return login_page::message(CANCELLED_TITLE, CANCELLED, 409);
    if (record->status != u"started")
        return login_page::message(QStringLiteral("Sign-in failed"), USED, 409);
    if (_expired(record->created_at))
        return login_page::message(QStringLiteral("Sign-in failed"), EXPIRED, 410);
    // An empty result means the state is open and the caller may go on.
    return std::nullopt;
}

// The player's address: the connection's, or what the trusted proxy says it is.
QString SignIn::_visitor(const QHttpServerRequest& request) const
{
    const QHostAddress peer = request.remoteAddress();
    // The header counts only when the connection comes from the configured proxy; otherwise a
    // client could name an address of its choice and get a fresh allowance. The conversion lets an
    // IPv4 proxy match when the socket reports it in IPv6-mapped form.
    if (!_proxy.isNull() && peer.isEqual(_proxy, QHostAddress::ConvertV4MappedToIPv4)) {
        const QHostAddress forwarded(QString::fromLatin1(request.value(QByteArrayLiteral("X-Real-IP")).trimmed()));
        if (!forwarded.isNull())
            return forwarded.toString();
    }
    // Also reached when the proxy sent no readable address; such visitors then share the proxy's
    // allowance.
    return peer.toString();
}

QHttpServerResponse SignIn::_not_completed() const
{
    return login_page::message(QStringLiteral("Sign-in failed"), NOT_COMPLETED, 503);
}

QHttpServerResponse SignIn::page(const QHttpServerRequest& request)
{
    const QUrlQuery query = request.query();
    const QString state = query.queryItemValue(QStringLiteral("state"));
    if (query.queryItemValue(QStringLiteral("app")) != u"launcher" || !valid_state(state))
        return login_page::message(QStringLiteral("Sign-in failed"), NOT_VALID, 400);
    if (!_dev_login && !_oauth)
        return login_page::message(QStringLiteral("Sign-in unavailable"),
                                   QStringLiteral("This server has no sign-in set up."), 503);
    // Each visit writes a row: a flood from one address, or from many, is turned away.
    if (!_visits.allow(_visitor(request), _clock.monotonic_ms())) {
        QHttpServerResponse refusal = json_request::error(
            429, QStringLiteral("Too many sign-ins were started. Wait a minute, then try again from the launcher."));
        refusal.addHeader(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("60"));
        return refusal;
    }
    // Past its lifetime (with a margin for a launcher still polling) a state
    // keeps a marker that refuses it, so it can never start a sign-in again.
    const qint64 now = _time.now_ms();
    // The two cutoffs lie 20 minutes back (twice the 10-minute lifetime) and 30 days back.
    _storage.retire_sign_ins(now - 2 * STATE_LIFETIME_MS, now - STATE_MEMORY_MS);
    SignInRecord record;
    record.state = state;
    record.created_at = now;
    record.status = QStringLiteral("started");
    // The nonce stands in for the state towards the provider, so the value the launcher polls with
    // does not appear in the provider's address.
    record.nonce = _random_hex(16);
    // A reload of the page keeps the first record. One that cannot be
    // written (a full disk) is the server's failure, not a bad link.
    if (!_storage.insert_sign_in(record) && _storage.failed())
        return _not_completed();
    // Judges the stored row, not the record built above: on a repeat visit that row may already be
    // finished or expired.
    if (auto refusal = _refuse_state(state))
        return std::move(*refusal);
    return login_page::choose(state, _dev_login, _oauth != nullptr);
}

QHttpServerResponse SignIn::dev_sign_in(const QHttpServerRequest& request)
{
    if (!_dev_login)
        return login_page::message(QStringLiteral("Sign-in failed"), QStringLiteral("Development sign-in is off."),
                                   403);
    const QUrlQuery form = _form(request);
    const QString state = form.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (auto refusal = _refuse_state(state))
        return std::move(*refusal);
    const QString name = clean_name(form.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded));
    if (name.isEmpty())
        return login_page::message(QStringLiteral("Sign-in failed"),
                                   QStringLiteral("Enter a name of 1 to 32 characters."), 400);
    // The lowercased name is the account key, so "Ann" and "ann" sign in to one player, whose
    // displayed name becomes the latest spelling.
    const auto player = _find_or_create(QStringLiteral("dev"), name.toLower(), name, QString());
    if (!player)
        return _not_completed();
    // The return value decides, not the earlier check, because the launcher can cancel between the
    // two.
    if (!_storage.finish_sign_in(state, QStringLiteral("ok"), player->id, QString())) {
        if (_storage.failed())
            return _not_completed();
        // Cancelled (or used) since the check above.
        if (auto refusal = _refuse_state(state))
            return std::move(*refusal);
        // Reached when the update was refused although the second check found nothing wrong; the
        // sign-in still must not be shown as successful.
        return login_page::message(QStringLiteral("Sign-in failed"), USED, 409);
    }
    return login_page::message(QStringLiteral("Signed in as %1").arg(player->name), RETURN);
}

QHttpServerResponse SignIn::to_provider(const QHttpServerRequest& request)
{
    if (!_oauth)
        return login_page::message(QStringLiteral("Sign-in unavailable"),
                                   QStringLiteral("Discord sign-in is not set up on this server."), 404);
    const QString state = request.query().queryItemValue(QStringLiteral("state"));
    if (auto refusal = _refuse_state(state))
        return std::move(*refusal);
    const auto record = _storage.sign_in(state);
    // The redirect and the cookie carry the same nonce, and from_provider() demands that they
    // agree. Max-Age=600 is STATE_LIFETIME_MS in seconds, so the two should change together.
    // SameSite=Lax still sends the cookie on the top-level navigation back from the provider,
    // which Strict would withhold.
    QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
    response.addHeader(QByteArrayLiteral("Location"), _oauth->authorize_url(record->nonce).toEncoded());
    // The cookie ties the provider's callback to this browser.
    response.addHeader(QByteArrayLiteral("Set-Cookie"),
                       (COOKIE + u'=' + record->nonce
                        + QStringLiteral("; Path=/login; Max-Age=600; HttpOnly; SameSite=Lax")
                        + (_secure_cookie ? QStringLiteral("; Secure") : QString()))
                           .toLatin1());
    login_page::harden(response);
    return response;
}

QHttpServerResponse SignIn::from_provider(const QHttpServerRequest& request)
{
    if (!_oauth)
        return login_page::message(QStringLiteral("Sign-in failed"), NOT_VALID, 404);
    const QUrlQuery query = request.query();
    // The provider's "state" parameter holds our nonce, not the launcher's state; the record found
    // by it gives the real state.
    const QString nonce = query.queryItemValue(QStringLiteral("state"));
    const auto record = _storage.sign_in_by_nonce(nonce);
    // A callback address opened in another browser lacks the matching cookie and stops here,
    // before the code is spent.
    if (!record || _cookie(request, COOKIE) != nonce)
        return login_page::message(QStringLiteral("Sign-in failed"), NOT_VALID, 400);
    if (auto refusal = _refuse_state(record->state))
        return std::move(*refusal);
    const QString state = record->state;
    // The provider's code is used once: a HEAD (a link preview) must not spend it.
    if (request.method() == QHttpServerRequest::Method::Head)
        return login_page::message(QStringLiteral("Almost there"), RETURN);
    // A refusal at the provider, or a callback without a code, is recorded as an error, so that
    // the launcher's next poll can show the message instead of waiting for the deadline.
    if (query.hasQueryItem(QStringLiteral("error")) || query.queryItemValue(QStringLiteral("code")).isEmpty()) {
        _storage.finish_sign_in(state, QStringLiteral("error"), QString(),
                                QStringLiteral("Discord sign-in was cancelled."));
        return login_page::message(QStringLiteral("Sign-in cancelled"),
                                   QStringLiteral("Discord sign-in was cancelled."));
    }
    // The page is answered without the outcome, which reaches the launcher through the record. The
    // callback copies the state because this method's locals may be gone when it runs.
    _oauth->finish(query.queryItemValue(QStringLiteral("code")),
                   [this, state](std::optional<ProviderUser> user, QString error) {
                       // The provider's id becomes the player's own id in _find_or_create(), so
                       // its form is checked first.
                       static const QRegularExpression snowflake(QStringLiteral("^[0-9]{1,20}$"));
                       const QString name = user ? clean_name(user->name) : QString();
                       std::optional<Player> player;
                       if (user && snowflake.match(user->id).hasMatch() && !name.isEmpty())
                           player = _find_or_create(QStringLiteral("discord"), user->id, name, user->avatar);
                       // A failed exchange, an unusable id or name, and a player that could not be
                       // stored all end in the error branch; the general message fills in when the
                       // exchange gave none.
                       if (player)
                           _storage.finish_sign_in(state, QStringLiteral("ok"), player->id, QString());
                       else
                           _storage.finish_sign_in(state, QStringLiteral("error"), QString(),
                                                   error.isEmpty() ? QStringLiteral("Discord sign-in failed.") : error);
                   });
    return login_page::message(QStringLiteral("Almost there"), RETURN);
}

QHttpServerResponse SignIn::status(const QHttpServerRequest& request)
{
    const QString state = request.query().queryItemValue(QStringLiteral("state"));
    if (!valid_state(state))
        return _status_error(QStringLiteral("The launcher sent an invalid sign-in."), 400);
    const auto record = _storage.sign_in(state);
    if (!record && _storage.failed())
        return json_request::unavailable();
    // No record counts as pending, since the launcher may poll before the browser has opened the
    // page.
    if (!record || record->status == u"started") {
        if (record && _expired(record->created_at))
            return _status_error(EXPIRED);
        return _status_reply({{QStringLiteral("status"), QStringLiteral("pending")}});
    }
    if (record->status == u"error")
        return _status_error(record->message);
    if (record->status == STATUS_CANCELLED)
        return _status_error(QStringLiteral("The sign-in was cancelled."));
    // HEAD looks without taking: the session is issued to a GET only.
    if (record->status == u"ok" && !_expired(record->created_at)
        && request.method() == QHttpServerRequest::Method::Head)
        return _status_reply({{QStringLiteral("status"), QStringLiteral("ok")}});
    // What is left is either an "ok" past its deadline or a state that was already collected, and
    // the message tells them apart.
    if (record->status != u"ok" || _expired(record->created_at))
        return _status_error(record->status == u"ok" ? EXPIRED : USED);
    // Claiming comes before the session is made, so that of two polls arriving together one gets a
    // session and the other is told the sign-in was used.
    if (!_storage.claim_sign_in(state))
        return _storage.failed() ? json_request::unavailable() : _status_error(USED);
    // Claimed: from here on a failure is the server's, and the sign-in is spent.
    const auto player = _storage.player(record->player_id);
    if (!player)
        return _status_error(_storage.failed() ? NOT_COMPLETED : QStringLiteral("Discord sign-in failed."));
    // The ban is checked at collection, so a player who got through the browser page still
    // receives no session.
    if (player->banned())
        return _status_error(player->banned_message.isEmpty() ? QStringLiteral("This account is banned.")
                                                              : player->banned_message);
    const QString session = _sessions.issue(player->id);
    if (session.isEmpty())
        return _status_error(QStringLiteral("The server could not start a session. Try again."), 500);
    return _status_reply({{QStringLiteral("status"), QStringLiteral("ok")},
                          {QStringLiteral("session"), session},
                          {QStringLiteral("name"), player->name}});
}

// The launcher gave up the sign-in of `state` (the player pressed Cancel):
// the state is finished at once, whether or not its page was visited yet,
// so a browser that goes on is told, and no session is made for it.
QHttpServerResponse SignIn::cancel(const QHttpServerRequest& request)
{
    std::optional<QHttpServerResponse> refusal;
    const auto body = json_request::object_body(request, refusal);
    const auto state = body ? json_request::text_member(*body, "state", 32, refusal) : std::nullopt;
    // The helpers are relied on to fill in the refusal whenever they return nothing.
    if (!state)
        return std::move(*refusal);
    if (!valid_state(*state))
        return json_request::error(400, QStringLiteral("The launcher sent an invalid sign-in."));
    auto record = _storage.sign_in(*state);
    if (!record && _storage.failed())
        return json_request::error(503, NOT_COMPLETED);
    if (!record) {
        // Not visited yet: a record is written so the page refuses it later.
        // Writing one is a visit as far as the flood limit goes.
        if (!_visits.allow(_visitor(request), _clock.monotonic_ms()))
            return json_request::error(429, QStringLiteral("Too many sign-ins were started. Wait a minute."));
        SignInRecord fresh;
        fresh.state = *state;
        fresh.created_at = _time.now_ms();
        fresh.status = QStringLiteral("started");
        fresh.nonce = _random_hex(16);
        // If the page was visited in the meantime, its row stays and the cancellation below
        // applies to that one.
        _storage.insert_sign_in(fresh);
    }
    // Only a sign-in still under way is cancelled: one that was completed
    // and collected stays what it was.
    const bool cancelled = _storage.finish_sign_in(*state, STATUS_CANCELLED, QString(), QString());
    if (!cancelled && _storage.failed())
        return json_request::error(503, NOT_COMPLETED);
    return _status_reply({{QStringLiteral("status"), cancelled ? STATUS_CANCELLED : QStringLiteral("finished")}});
}

QString SignIn::_new_dev_id()
{
    for (;;) {
        // 18 digits, led by a non-zero digit, like a provider's numeric ids.
        const QByteArray bytes = runtime::crypto::random_bytes(8);
        quint64 value = 0;
        memcpy(&value, bytes.constData(), sizeof value);
        // The remainder lies between 0 and 899999999999999999, so the sum always has 18 digits: a
        // value of 900000000000000005 leaves 5 and gives 100000000000000005.
        const QString id = QString::number(100000000000000000ULL + value % 900000000000000000ULL);
        if (!_storage.player(id))
            return id;
    }
}

std::optional<Player> SignIn::_find_or_create(const QString& provider, const QString& key, const QString& name,
                                              const QString& avatar)
{
    if (auto existing = _storage.player_by_identity(provider, key)) {
        // The stored profile follows the latest sign-in, and an unchanged one costs no write.
        if (existing->name != name || existing->avatar != avatar) {
            _storage.update_profile(existing->id, name, avatar);
            existing->name = name;
            existing->avatar = avatar;
        }
        return existing;
    }
    Player player;
    // Discord players keep the provider's id as their own; a development account gets a generated
    // one, since its key is just a name.
    player.id = provider == u"discord" ? key : _new_dev_id();
    player.provider = provider;
    player.provider_key = key;
    player.name = name;
    player.avatar = avatar;
    player.created_at = _clock.unix_time_ms();
    if (!_storage.add_player(player)) {
        // Another server may have made the same player a moment ago (two
        // sign-ins of one account at once): that one is the player.
        return _storage.player_by_identity(provider, key);
    }
    // Emitted only after this call added the row, so a returning player, or one that another
    // server added first, does not trigger it here.
    Q_EMIT player_created(player.id);
    return player;
}

} // namespace server
