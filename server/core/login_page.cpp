/*
 * Builds the HTML pages of the sign-in flow as complete responses. choose and message each put
 * together a body fragment and pass it to _page, which wraps it in the shared layout, escapes the
 * title and applies harden. The fragment is inserted as raw HTML, so whoever builds one must
 * escape the values in it.
 */
#include "core/login_page.h"

namespace server::login_page {

namespace {

const char* const STYLE =
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#082133;color:#e8f6fa;font-family:sans-serif}"
    "main{background:rgba(5,23,38,.8);border:1px solid #7be9f4;border-radius:16px;padding:32px 40px;"
    "max-width:420px;text-align:center}"
    "h1{color:#f1f976;font-size:24px;margin-top:0}"
    "input{font-size:18px;padding:8px;border-radius:8px;border:1px solid #7be9f4;width:80%}"
    "button,a.button{display:inline-block;margin-top:16px;font-size:18px;padding:10px 24px;border:0;"
    "border-radius:8px;background:#7be9f4;color:#082133;text-decoration:none;cursor:pointer}"
    "hr{border:0;border-top:1px solid #2b4b5c;margin:24px 0}";

QHttpServerResponse _page(const QString& title, const QString& body_html, int status)
{
    // The arg() overload with several strings fills all markers in one pass, so a "%2" inside the
    // title or body stays as it is. Chained arg() calls would scan inserted text again and could
    // replace it.
    const QString html = QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                                        "<meta name=\"viewport\" content=\"width=device-width\">"
                                        "<title>%1 · Quintar Velmora</title><style>%2</style></head>"
                                        "<body><main><h1>%1</h1>%3</main></body></html>")
                             .arg(title.toHtmlEscaped(), QLatin1String(STYLE), body_html);
    QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"), html.toUtf8(),
                                 QHttpServerResponse::StatusCode(status));
    harden(response);
    return response;
}

} // namespace

void harden(QHttpServerResponse& response)
{
    // The default of 'none' blocks scripts, images and connections. Inline styles are let through
    // because the page carries its CSS in a style element, and form-action 'self' lets the form
    // post to /login. form-action and frame-ancestors do not fall back to default-src, so each has
    // to be named.
    response.addHeader(QByteArrayLiteral("Content-Security-Policy"),
                       QByteArrayLiteral("default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                                         "frame-ancestors 'none'"));
    // Says the same as frame-ancestors to browsers that do not know that directive.
    response.addHeader(QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY"));
    response.addHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
}

QHttpServerResponse choose(const QString& state, bool dev_login, bool provider)
{
    QString body;
    if (provider) {
        // Escaping here serves the HTML attribute only; nothing percent-encodes `state`, so it
        // must already be fit for a query.
        body += QStringLiteral("<p>Sign in to the launcher with your Discord account.</p>"
                               "<a class=\"button\" href=\"/login/discord?state=%1\">Sign in with Discord</a>")
                    .arg(state.toHtmlEscaped());
    }
    // The rule only separates two ways to sign in; with neither flag set the page is just its
    // heading.
    if (provider && dev_login)
        body += QStringLiteral("<hr>");
    if (dev_login) {
        // The hidden field sends `state` along with the name, as the provider link does in its
        // query.
        body += QStringLiteral("<form method=\"post\" action=\"/login\">"
                               "<input type=\"hidden\" name=\"state\" value=\"%1\">"
                               "<p><label for=\"name\">Sign in as</label></p>"
                               // Browsers count UTF-16 units, the server characters (up to 32).
                               "<input id=\"name\" name=\"name\" maxlength=\"64\" required autofocus "
                               "placeholder=\"Player name\"><br>"
                               "<button type=\"submit\">Sign in</button></form>"
                               "<p>Development sign-in: the name is your local demo account.</p>")
                    .arg(state.toHtmlEscaped());
    }
    return _page(QStringLiteral("Sign in"), body, 200);
}

QHttpServerResponse message(const QString& title, const QString& text, int status)
{
    return _page(title, QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()), status);
}

} // namespace server::login_page
