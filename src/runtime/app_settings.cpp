/*
 * Keeps settings in a map by path, with the build's version entered at construction.
 */
#include "app_settings.h"

namespace runtime {

AppSettings::AppSettings(QObject* parent) : QObject(parent)
{
    _values.insert(VERSION, build_version_setting());
}

QVariant AppSettings::value(const QString& path, const QVariant& fallback) const
{
    return _values.value(path, fallback);
}

void AppSettings::set_value(const QString& path, const QVariant& value)
{
    // Stored before the signal, so a slot reading this path gets the new value. The signal is sent
    // even when the value is unchanged.
    _values.insert(path, value);
    Q_EMIT changed(path);
}

QString build_version_setting()
{
#ifdef VELMORA_APP_VERSION
    const QString version = QStringLiteral(VELMORA_APP_VERSION);
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
#else
    return QStringLiteral("0.0.0");
#endif
}

} // namespace runtime
