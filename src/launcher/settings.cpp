/*
 * Serves the preferences from one cached state file, with a fixed table of defaults behind it.
 * Reads and writes both go through _access(), which loads the file on demand and hands out the
 * shared object, so a write is seen by the next read even when saving it failed.
 */
#include "settings.h"

#include "runtime/app.h"
#include "runtime/state_file.h"

#include <QLoggingCategory>

#include <optional>

namespace settings {

namespace {
Q_LOGGING_CATEGORY(lc_settings, "velmora.settings", QtWarningMsg)
}

QString path;

namespace {

const QString SECTION = QStringLiteral("launcher");

std::optional<runtime::StateFile> _config;
QString _loaded_path;

QString _path_in_use()
{
    return path.isEmpty() ? default_path() : path;
}

runtime::StateFile& _access()
{
    const QString current = _path_in_use();
    // The path is compared on every call, so assigning `path` takes effect at the next read or
    // write. emplace() discards the old object, which keeps the former file's values out of the
    // new one.
    if (!_config || current != _loaded_path) {
        _config.emplace();
        _config->load(current);
        _loaded_path = current;
    }
    return *_config;
}

} // namespace

QString default_path()
{
    return runtime::user_data_dir() + QStringLiteral("/launcher_settings.cfg");
}

const QVariantMap& defaults()
{
    static const QVariantMap values{
        {QStringLiteral("channel"), QStringLiteral("stable")},
        {QStringLiteral("rich_presence"), true},
        {QStringLiteral("region"), QStringLiteral("default")},
        {QStringLiteral("minimize_while_playing"), true},
        {QStringLiteral("sounds"), true},
        {QStringLiteral("slide_seconds"), 8.0},
        {QStringLiteral("install_root"), QString()},
        // Bytes a second the downloads may take; 0 for no limit.
        {QStringLiteral("download_speed_limit"), qint64(0)},
    };
    return values;
}

QVariant get_value(const QString& key)
{
    return _access().value(SECTION, key, defaults().value(key));
}

void set_value(const QString& key, const QVariant& value)
{
    // Has to come before the save: it brings _loaded_path up to date.
    runtime::StateFile& config = _access();
    config.set_value(SECTION, key, value);
    // The value stays in effect for this run; the log says why the next
    // start will not have it.
    if (!config.save(_loaded_path))
        qCWarning(lc_settings).noquote() << "The settings could not be saved to" << _loaded_path;
}

} // namespace settings
