#pragma once

#include "runtime_export.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace runtime {

// The application's settings: values by setting path
// ("velmora/version", "velmora/channel", "display/vsync"), kept in memory for
// the life of the process. The version setting starts as the build's; a game
// run inside the launcher writes its own values over them.
class VELMORA_RUNTIME_EXPORT AppSettings : public QObject {
    Q_OBJECT
public:
    static inline const QString VERSION = QStringLiteral("velmora/version");

    explicit AppSettings(QObject* parent = nullptr);

    bool has(const QString& path) const { return _values.contains(path); }
    QVariant value(const QString& path, const QVariant& fallback = {}) const;
    void set_value(const QString& path, const QVariant& value);
    QStringList paths() const { return _values.keys(); }

Q_SIGNALS:
    void changed(const QString& path);

private:
    QMap<QString, QVariant> _values;
};

// The version setting the build gives ("0.0.0" when it sets none).
VELMORA_RUNTIME_EXPORT QString build_version_setting();

} // namespace runtime
