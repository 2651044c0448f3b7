#include "api.h"

#include "online_servers.h"

#include "runtime/app.h"

#include <optional>

namespace api {

QString base_override;

namespace {

const QString HTTPS = QStringLiteral("https://");
const QString HTTP = QStringLiteral("http://");

// The first "--server=" user argument, when there is one (even empty).
std::optional<QString> _server_argument()
{
    const runtime::App* app = runtime::App::instance();
    if (!app)
        return std::nullopt;
    const QString prefix = QStringLiteral("--server=");
    for (const QString& arg : app->user_args()) {
        if (arg.startsWith(prefix)) {
            QString value = arg.mid(prefix.size());
            if (value.endsWith(QLatin1Char('/')))
                value.chop(1);
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

QString base()
{
    if (!base_override.isEmpty())
        return base_override;
    if (const auto argument = _server_argument())
        return *argument;
    return http_base(online_servers::address(0));
}

QString http_base(const QString& server)
{
    QString text = server.trimmed();
    if (text.startsWith(QLatin1String("wss://")))
        text = HTTPS + text.mid(6);
    else if (text.startsWith(QLatin1String("ws://")))
        text = HTTP + text.mid(5);
    else if (!text.startsWith(HTTPS) && !text.startsWith(HTTP))
        return {};
    const int host_start = int(text.indexOf(QLatin1String("://"))) + 3;
    const int slash = int(text.indexOf(QLatin1Char('/'), host_start));
    return slash < 0 ? text : text.left(slash);
}

QString social_url()
{
    const QString address = base();
    if (address.startsWith(HTTPS))
        return QStringLiteral("wss://") + address.mid(HTTPS.size()) + QStringLiteral("/social");
    if (address.startsWith(HTTP))
        return QStringLiteral("ws://") + address.mid(HTTP.size()) + QStringLiteral("/social");
    return {};
}

} // namespace api
