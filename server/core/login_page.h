#pragma once

#include <QHttpServerResponse>
#include <QString>

namespace server::login_page {

// The sign-in page: "Sign in as" with a name field in development mode, a
// "Sign in with Discord" link when the provider is set up.
QHttpServerResponse choose(const QString& state, bool dev_login, bool provider);

// A page with a title and one sentence (success, failure, "return to the launcher").
QHttpServerResponse message(const QString& title, const QString& text, int status = 200);

// Adds the headers every sign-in page carries (no framing, no scripts, no caching).
void harden(QHttpServerResponse& response);

} // namespace server::login_page
