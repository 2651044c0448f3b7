#include "account.h"

#include "api.h"
#include "secret_store.h"

#include "runtime/app.h"
#include "runtime/crypto.h"
#include "runtime/frame_clock.h"
#include "runtime/processes.h"
#include "runtime/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace account {

QString path;
secret_store::Store* store = nullptr;

namespace {

// Neither the session nor a sign-in state is ever logged.
Q_LOGGING_CATEGORY(lc_account, "velmora.account", QtWarningMsg)

const QString SECTION = QStringLiteral("discord");
const QString SESSION = QStringLiteral("session");
const QString SESSION_REF = QStringLiteral("session_ref");
const QString NAME = QStringLiteral("name");
const QString ID = QStringLiteral("id");

constexpr int MAX_MESSAGE_LENGTH = 300;

// What the store said about the reference the file last named, so a
// question about the session costs one small file read while the file names
// the same reference. A missing answer is kept too, until ask_store_again():
// asking a locked store at every question could prompt the player again and
// again. While the store has not answered, the session reads as none.
struct Known {
    enum class State { Asking, Found, Missing };
    QString ref; // "" when nothing is known
    State state = State::Missing;
    QString secret;
    secret_store::Store::Question question = 0; // while Asking
};
Known _known;
// Bumped whenever `_known` is replaced: the answer to an older question is
// dropped when it comes.
int _known_generation = 0;

// The save whose secret the store has not taken yet. Bumped by every save and
// clear: the answer for an overtaken save changes nothing.
struct PendingPut {
    int generation = 0;
    secret_store::Store::Question question = 0;
    QString ref;
    bool waiting = false;
};
PendingPut _put;
int _save_generation = 0;

// The accounts to tell when the store answers after the question returned.
std::vector<Account*> _accounts;

QString _path_in_use()
{
    return path.isEmpty() ? default_path() : path;
}

secret_store::Store* _store()
{
    if (store)
        return store;
    static const std::unique_ptr<secret_store::Store> system = secret_store::system_store();
    return system.get();
}

std::optional<runtime::StateFile> _load()
{
    runtime::StateFile file;
    if (!file.load(_path_in_use()))
        return std::nullopt;
    return file;
}

QString _text_value(const runtime::StateFile& file, const QString& key)
{
    const QVariant value = file.value(SECTION, key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Atomic, and readable by its owner only from the moment it exists.
bool _write(const runtime::StateFile& file)
{
    return runtime::write_atomically(_path_in_use(), file.to_text(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Runs `fn` after the store's time-out in the application's frame time;
// without an application (a tool using the module alone) questions wait for
// their answer.
void _after_time_out(std::function<void()> fn)
{
    if (runtime::App* app = runtime::App::instance())
        app->clock().after(STORE_TIMEOUT_SECONDS, app, std::move(fn));
}

void _tell_accounts()
{
    const std::vector<Account*> accounts = _accounts;
    for (Account* account : accounts) {
        if (std::find(_accounts.begin(), _accounts.end(), account) != _accounts.end())
            account->_on_store_answer();
    }
}

void _forget_known()
{
    if (_known.state == Known::State::Asking) {
        if (secret_store::Store* secrets = _store())
            secrets->give_up(_known.question);
    }
    _known = Known{};
    ++_known_generation;
}

void _ask(const QString& ref)
{
    _forget_known();
    _known.ref = ref;
    secret_store::Store* secrets = _store();
    if (!secrets)
        return; // Missing
    _known.state = Known::State::Asking;
    const int generation = _known_generation;
    auto returned = std::make_shared<bool>(false);
    const secret_store::Store::Question question = secrets->get(
        ref, [generation, returned](std::optional<QString> secret) {
            if (generation != _known_generation)
                return;
            _known.state = secret ? Known::State::Found : Known::State::Missing;
            _known.secret = secret.value_or(QString());
            if (*returned)
                _tell_accounts();
        });
    *returned = true;
    if (generation != _known_generation || _known.state != Known::State::Asking)
        return;
    _known.question = question;
    _after_time_out([generation] {
        if (generation != _known_generation || _known.state != Known::State::Asking)
            return;
        qCWarning(lc_account) << "the secret store did not answer in time; the session reads as none for now";
        if (secret_store::Store* secrets = _store())
            secrets->give_up(_known.question);
        _known.state = Known::State::Missing;
        _tell_accounts();
    });
}

QString _stored_secret(const QString& ref)
{
    if (ref.isEmpty())
        return {};
    if (ref != _known.ref)
        _ask(ref);
    return _known.state == Known::State::Found ? _known.secret : QString();
}

// The store did not take the secret of a save (it refused, or its prompt
// was left open past the time-out): while the file still names that secret,
// it keeps the session itself instead, readable by its owner only, as where
// no store answers at all.
void _keep_in_file(const QString& ref, const QString& value)
{
    auto file = _load();
    if (!file || _text_value(*file, SESSION_REF) != ref)
        return;
    file->erase_key(SECTION, SESSION_REF);
    file->set_value(SECTION, SESSION, value);
    if (!_write(*file))
        qCWarning(lc_account) << "the account file could not be written; the session lasts until the launcher quits";
}

void _give_up_put()
{
    if (!_put.waiting)
        return;
    if (secret_store::Store* secrets = _store()) {
        secrets->give_up(_put.question);
        // It may still land: nothing names it any more.
        secrets->remove(_put.ref);
    }
    _put.waiting = false;
}

// A server field read as text: numbers in their plain form, truth values as
// "true"/"false", anything else "".
QString _as_text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::trunc(number) == number && std::abs(number) < 9007199254740992.0)
            return QString::number(qint64(number));
        return QString::number(number);
    }
    return {};
}

QString _text_or(const QJsonObject& object, const QString& key, const QString& fallback)
{
    const QString text = _as_text(object.value(key));
    return text.isEmpty() ? fallback : text;
}

} // namespace

QString default_path()
{
    return runtime::user_data_dir() + QStringLiteral("/launcher_account.cfg");
}

QString session()
{
    const auto file = _load();
    if (!file)
        return {};
    const QString secret = file->has_key(SECTION, SESSION_REF) ? _stored_secret(_text_value(*file, SESSION_REF))
                                                               : _text_value(*file, SESSION);
    return secret.size() > MAX_SESSION_LENGTH ? QString() : secret;
}

QString saved_name()
{
    const auto file = _load();
    return file ? api::cut(_text_value(*file, NAME), MAX_NAME_LENGTH) : QString();
}

bool save(const QString& value, const QString& label)
{
    const auto previous = _load();
    const QString previous_ref = previous ? _text_value(*previous, SESSION_REF) : QString();

    runtime::StateFile file;
    file.set_value(SECTION, NAME, api::cut(label, MAX_NAME_LENGTH));
    secret_store::Store* secrets = _store();
    const QString ref = QString::fromLatin1(runtime::crypto::random_bytes(16).toHex());
    if (secrets)
        file.set_value(SECTION, SESSION_REF, ref);
    else
        file.set_value(SECTION, SESSION, value);
    // A file that cannot be written leaves everything as it was, the
    // previous session's secret too.
    if (!_write(file))
        return false;
    ++_save_generation;
    _give_up_put();
    _forget_known();
    if (!previous_ref.isEmpty() && secrets)
        secrets->remove(previous_ref);
    if (!secrets)
        return true;

    // The player is signed in from here on: the session is known in memory,
    // and the store is asked to keep it meanwhile (it may show a prompt,
    // which may stay open; nothing waits for it).
    _known.ref = ref;
    _known.state = Known::State::Found;
    _known.secret = value;
    const int generation = _save_generation;
    _put = PendingPut{generation, 0, ref, true};
    const secret_store::Store::Question question = secrets->put(ref, value, [generation, ref, value](bool stored) {
        if (generation != _save_generation) {
            // Overtaken by a later save or a sign-out.
            if (stored)
                if (secret_store::Store* store_now = _store())
                    store_now->remove(ref);
            return;
        }
        _put.waiting = false;
        if (!stored) {
            qCWarning(lc_account) << "the secret store did not take the session; it is kept in the account file";
            _keep_in_file(ref, value);
        }
    });
    if (generation != _save_generation || !_put.waiting)
        return true;
    _put.question = question;
    _after_time_out([generation, ref, value] {
        if (generation != _save_generation || !_put.waiting)
            return;
        qCWarning(lc_account) << "the secret store did not answer in time; the session is kept in the account file";
        _give_up_put();
        _keep_in_file(ref, value);
    });
    return true;
}

bool ask_store_again()
{
    if (_known.ref.isEmpty() || _known.state != Known::State::Missing)
        return false;
    _forget_known();
    return true;
}

void _forget_store_answers()
{
    _known = Known{};
    ++_known_generation;
    _put = PendingPut{};
    ++_save_generation;
}

bool waiting_for_store()
{
    return _known.state == Known::State::Asking || _put.waiting;
}

void clear()
{
    ++_save_generation;
    _give_up_put();
    if (const auto file = _load()) {
        const QString ref = _text_value(*file, SESSION_REF);
        if (secret_store::Store* secrets = _store(); secrets && !ref.isEmpty())
            secrets->remove(ref);
    }
    _forget_known();
    QFile::remove(_path_in_use());
}

Account::Account(api::Api& api, runtime::FrameClock& clock, QObject* parent)
    : QObject(parent), open_url([](const QString& url) { return runtime::processes::open_url(url); }), _api(api),
      _clock(clock)
{
    setObjectName(QStringLiteral("Account"));
    connect(&_clock, &runtime::FrameClock::frame, this, &Account::_step);
    _accounts.push_back(this);
}

Account::~Account()
{
    _accounts.erase(std::remove(_accounts.begin(), _accounts.end(), this), _accounts.end());
}

bool Account::signed_in_now() const
{
    return !session().isEmpty();
}

bool Account::sign_in()
{
    if (signing_in())
        return false;
    if (ask_store_again()) {
        // The session may be there all along, behind a store that did not
        // answer: asked again, it signs in without the browser.
        if (signed_in_now()) {
            Q_EMIT signed_in(saved_name());
            refresh();
            return true;
        }
        if (waiting_for_store()) {
            _checking_store = true;
            return true; // _on_store_answer goes on
        }
    }
    return _start_browser_sign_in();
}

bool Account::_start_browser_sign_in()
{
    const QString base = api::base();
    if (base.isEmpty())
        return false;
    _state = QString::fromLatin1(runtime::crypto::random_bytes(16).toHex());
    _deadline = _clock.monotonic_ms() + SIGN_IN_MS;
    qCDebug(lc_account) << "browser sign-in started";
    _poll_left = POLL_SECONDS;
    _link = base + QStringLiteral("/login?app=launcher&state=") + _state;
    _browser_failure = open_url(_link);
    return true;
}

void Account::cancel()
{
    _checking_store = false;
    if (_state.isEmpty())
        return;
    // The server forgets the state too, so a browser that goes on is told
    // the sign-in was cancelled instead of being signed in for nobody.
    // Nothing waits for the answer.
    _api.post_json(QStringLiteral("/login/cancel"), QJsonObject{{QStringLiteral("state"), _state}}, this,
                   [](int, const QJsonValue&) {});
    _state.clear();
}

void Account::sign_out()
{
    cancel();
    clear();
    _profile = {};
    Q_EMIT signed_out(QStringLiteral("signed_out"), QString());
}

void Account::refresh()
{
    const QString current = session();
    if (current.isEmpty())
        return;
    _api.post_json(QStringLiteral("/launcher/me"), QJsonObject{{SESSION, current}}, this,
                   [this, current](int code, const QJsonValue& data) {
                       // An answer about a session that is no longer the stored one
                       // (signed out, or another player signed in meanwhile) belongs
                       // to nobody here: it neither names nor signs out the account.
                       if (session() != current) {
                           qCDebug(lc_account) << "profile reply for a session no longer stored dropped";
                           return;
                       }
                       _on_profile(code, data);
                   });
}

QString Account::avatar_url() const
{
    const QString hash = _as_text(_profile.value(QStringLiteral("avatar")));
    const QString id = _as_text(_profile.value(ID));
    if (hash.isEmpty() || id.isEmpty())
        return {};
    return QStringLiteral("https://") + QStringLiteral(VELMORA_AVATAR_HOST) + QStringLiteral("/avatars/")
           + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QLatin1Char('/')
           + QString::fromLatin1(QUrl::toPercentEncoding(hash)) + QStringLiteral(".png?size=128");
}

// While a poll is in flight the countdown and the deadline both wait for
// its reply.
void Account::_step(double delta)
{
    _store_recheck_left -= delta;
    if (_store_recheck_left <= 0.0) {
        _store_recheck_left = STORE_RECHECK_SECONDS;
        // Asked again now, so that an unlocked store shows the player
        // signed in (session_found) without waiting for another question.
        if (ask_store_again())
            session();
    }
    if (!signing_in() || _polling)
        return;
    if (_clock.monotonic_ms() >= _deadline) {
        _state.clear();
        qCWarning(lc_account) << "sign-in timed out";
        Q_EMIT sign_in_failed(QStringLiteral("Discord sign-in timed out. Try again."));
        return;
    }
    _poll_left -= delta;
    if (_poll_left > 0.0)
        return;
    _poll();
}

void Account::_poll()
{
    _poll_left = POLL_SECONDS;
    _polling = true;
    const QString asked = _state;
    _api.get_json(QStringLiteral("/login/status?state=") + asked, this,
                  [this, asked](int code, const QJsonValue& data) { _on_status(asked, code, data); });
}

void Account::_on_status(const QString& asked, int code, const QJsonValue& data)
{
    _polling = false;
    if (asked != _state || code == 0 || code >= 500 || !data.isObject())
        return;
    const QJsonObject reply = data.toObject();
    const QJsonValue status = reply.value(QStringLiteral("status"));
    if (status == QLatin1String("ok")) {
        _state.clear();
        const QJsonValue issued = reply.value(SESSION);
        // A session that could never be read back is no sign-in: storing it
        // would announce one while the player stays signed out.
        if (!issued.isString() || issued.toString().isEmpty() || issued.toString().size() > MAX_SESSION_LENGTH) {
            qCWarning(lc_account) << "the server's sign-in reply carried no usable session";
            Q_EMIT sign_in_failed(QStringLiteral("The online server sent an invalid login."));
            return;
        }
        // A new session is a new account: nothing of the old profile (its
        // id, privacy, invite) is shown for it.
        _profile = {};
        if (!save(issued.toString(), _as_text(reply.value(NAME)))) {
            qCWarning(lc_account) << "the account file could not be written";
            Q_EMIT sign_in_failed(
                QStringLiteral("The launcher could not save your sign-in. Free some disk space, then try again."));
            return;
        }
        qCDebug(lc_account) << "signed in";
        Q_EMIT signed_in(saved_name());
        refresh();
    } else if (status == QLatin1String("error")) {
        qCWarning(lc_account) << "sign-in refused by the server";
        _state.clear();
        Q_EMIT sign_in_failed(api::cut(
            _text_or(reply, QStringLiteral("message"), QStringLiteral("Discord sign-in failed.")), MAX_MESSAGE_LENGTH));
    }
}

void Account::_on_profile(int code, const QJsonValue& data)
{
    const QJsonObject reply = data.toObject();
    if (code == 200 && data.isObject() && reply.value(QStringLiteral("ok")) == QJsonValue(true)) {
        _profile = reply;
        if (auto file = _load()) {
            file->set_value(SECTION, NAME, api::cut(_as_text(reply.value(NAME)), MAX_NAME_LENGTH));
            file->set_value(SECTION, ID, _as_text(reply.value(ID)));
            _write(*file);
        }
        Q_EMIT profile_changed(_profile);
    } else if (code == 401) {
        _end_session(QStringLiteral("link"), QStringLiteral("Your Discord login expired. Sign in again."));
    } else if (code == 403 && data.isObject()) {
        _end_session(_text_or(reply, QStringLiteral("reason"), QStringLiteral("banned")),
                     _as_text(reply.value(QStringLiteral("message"))));
    } else {
        Q_EMIT profile_changed(_profile);
    }
}

void Account::_on_store_answer()
{
    if (_checking_store) {
        if (waiting_for_store())
            return;
        _checking_store = false;
        if (signed_in_now()) {
            Q_EMIT signed_in(saved_name());
            refresh();
        } else if (!_start_browser_sign_in()) {
            Q_EMIT sign_in_failed(QStringLiteral("Discord sign-in is unavailable right now. Check your connection."));
        }
        return;
    }
    if (signed_in_now())
        Q_EMIT session_found();
}

void Account::_end_session(const QString& reason, const QString& message)
{
    qCWarning(lc_account) << "session ended by the server:" << reason;
    clear();
    _profile = {};
    Q_EMIT signed_out(reason, message);
}

} // namespace account
