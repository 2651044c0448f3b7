#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>

namespace api {
class Api;
}
namespace runtime {
class FrameClock;
}
namespace secret_store {
class Store;
}

// The player's Discord sign-in and stored session.
//
// The account file (section "discord") keeps the player's `name` and `id`
// and either a reference to the session in the operating system's secret
// store (`session_ref`) or, where no store answers, the session itself
// (`session`), the file then being readable by its owner only. The file
// exists only while a session is stored, and every question reads it again,
// so a file deleted from outside reads as signed out at once.
namespace account {

constexpr int MAX_SESSION_LENGTH = 1024;
// How long the secret store may take to answer (its prompt left open) before
// the account goes on without it, in seconds of frame time.
constexpr double STORE_TIMEOUT_SECONDS = 30.0;
constexpr int MAX_NAME_LENGTH = 32;

// "launcher_account.cfg" in the user data folder.
QString default_path();
// The account file in use; default_path() while empty. Hosts and tests may
// replace it.
extern QString path;
// The secret store in use; the system's (when the build has one) while null.
// Tests replace it.
extern secret_store::Store* store;

// The stored session; "" when there is none, the file cannot be read, the
// value is not a text of at most MAX_SESSION_LENGTH characters, or the secret
// store has not answered yet (the first question asks it, without waiting;
// the accounts report `session_found` when the answer brings one).
QString session();
// The stored name cut to MAX_NAME_LENGTH characters; "" without a file.
QString saved_name();
// Replaces the account file with one holding `value` as the session and
// `label` cut to MAX_NAME_LENGTH as the name; false when it could not be
// written (the previous file then stays). The session reads back at once; the
// secret store is asked to keep it meanwhile, and when it refuses or leaves
// its prompt open past STORE_TIMEOUT_SECONDS, the file keeps it instead.
bool save(const QString& value, const QString& label);
// Deletes the account file and the stored secret.
void clear();
// Forgets a missing answer of the secret store, so that the next question
// asks the store again (a keyring locked at the first question may have been
// unlocked since). True when there was such an answer to forget.
bool ask_store_again();
// Forgets what the secret store said and what waits for it, asking it
// nothing: for tests that replace `store` between cases.
void _forget_store_answers();
// Whether a question to the secret store waits for its answer: the stored
// session asked for, or a new one given to keep.
bool waiting_for_store();

// Runs the browser sign-in, fetches the profile and signs out. Reports
// through its four signals only.
//
// A sign-in opens the server's login page with a fresh random state and asks
// the server every POLL_SECONDS (frame time, counted after the previous
// reply, one request at a time) whether that state has produced a session,
// until SIGN_IN_MS of the clock's monotonic time have passed.
//
// A secret store that had no answer is asked again every
// STORE_RECHECK_SECONDS of frame time and at a sign-in press, never at every
// question; a press that finds the session there signs in without the browser.
// The store is never waited for: its answers arrive later (a prompt may stay
// open), and one that takes longer than STORE_TIMEOUT_SECONDS is given up.
class Account : public QObject {
    Q_OBJECT
public:
    static constexpr double POLL_SECONDS = 2.0;
    static constexpr double STORE_RECHECK_SECONDS = 60.0;
    static constexpr double SIGN_IN_MINUTES = 10.0;
    static constexpr qint64 SIGN_IN_MS = qint64(SIGN_IN_MINUTES * 60000);

    // Both must outlive the account.
    Account(api::Api& api, runtime::FrameClock& clock, QObject* parent = nullptr);
    ~Account() override;

    // Opens a URL in the browser: "" when it opened, else the sentence why
    // not. Replaceable; by default the system's opener, which takes only
    // "https://" and "http://" URLs.
    std::function<QString(const QString& url)> open_url;

    bool signed_in_now() const;
    // A browser sign-in is under way, or a sign-in press waits for the
    // secret store.
    bool signing_in() const { return !_state.isEmpty() || _checking_store; }
    // The last successful profile reply, whole; empty when there is none.
    const QJsonObject& profile() const { return _profile; }
    // Empties the profile: its account is gone (the session was cleared
    // without sign_out()).
    void forget_profile() { _profile = {}; }
    // Puts the privacy record the server confirmed into the profile.
    void replace_privacy(const QJsonObject& privacy) { _profile.insert(QStringLiteral("privacy"), privacy); }
    // The sign-in state under way; "" when none is.
    const QString& state() const { return _state; }
    // Whether a status request is in flight.
    bool polling() const { return _polling; }
    // The login page of the sign-in under way; "" when none is.
    QString sign_in_link() const { return signing_in() ? _link : QString(); }
    // Why the browser could not show that page; "" when it could, or when
    // no sign-in is under way. The sign-in goes on: the player may open the
    // page by hand.
    QString browser_failure() const { return signing_in() ? _browser_failure : QString(); }

    // Starts a browser sign-in; false when one is under way or there is no
    // server address.
    [[nodiscard]] bool sign_in();
    // Ends the sign-in under way without any signal, and tells the server,
    // whose login page then says the sign-in was cancelled.
    void cancel();
    // Ends any sign-in, deletes the account, empties the profile and emits
    // signed_out("signed_out", "").
    void sign_out();
    // Asks the server for the profile of the stored session; nothing without
    // one. A reply that arrives when that session is no longer the stored
    // one is dropped.
    void refresh();
    // The player's avatar on the avatar host; "" when the profile lacks
    // `avatar` or `id`.
    QString avatar_url() const;

    // The secret store answered a question about the stored session after
    // the question had returned.
    void _on_store_answer();

Q_SIGNALS:
    void signed_in(const QString& name);
    void sign_in_failed(const QString& message);
    void profile_changed(const QJsonObject& profile);
    void signed_out(const QString& reason, const QString& message);
    // The secret store, asked without waiting, answered with the stored
    // session: the player reads as signed in from now on.
    void session_found();

private:
    void _step(double delta);
    bool _start_browser_sign_in();
    void _poll();
    void _on_status(const QString& asked, int code, const QJsonValue& data);
    void _on_profile(int code, const QJsonValue& data);
    void _end_session(const QString& reason, const QString& message);

    api::Api& _api;
    runtime::FrameClock& _clock;
    QJsonObject _profile;
    QString _state;
    QString _link;
    QString _browser_failure;
    double _poll_left = 0.0;
    double _store_recheck_left = STORE_RECHECK_SECONDS;
    qint64 _deadline = 0;
    bool _polling = false;
    bool _checking_store = false; // a sign-in press waits for the store's answer
};

} // namespace account
