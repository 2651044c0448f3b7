#pragma once

#include "runtime_export.h"

#include <QByteArray>
#include <QFileDevice>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace runtime {

// Writes `bytes` to `path` atomically, creating the folder: afterwards the
// file is either the previous one or the whole new one, also after a crash or
// on a full disk. `permissions`, when given, hold from the moment the file
// exists (the new file is made with them before anything is written).
[[nodiscard]] VELMORA_RUNTIME_EXPORT bool write_atomically(const QString& path, const QByteArray& bytes,
                                                           QFileDevice::Permissions permissions = {});

// A small INI-style file of named sections holding typed keys:
//
//   [launcher]
//   channel="stable"
//   sounds=false
//   slide_seconds=8.0
//   attempts=2
//
// Each value is written as a JSON value. Texts come back as QString, truth
// values as bool, integers as qint64, reals as double (a real always keeps a
// "." or an exponent so it reads back as a real), records as QVariantMap and
// lists as QVariantList. Lines starting with ';' or '#' are comments.
//
// A file is read whole and saved whole. Saving is atomic: a crash in the
// middle leaves the previous file, never a torn one.
class VELMORA_RUNTIME_EXPORT StateFile {
public:
    // Anything larger than this is not a state file, and is read as malformed.
    static constexpr qint64 MAX_FILE_BYTES = 16 * 1024 * 1024;

    // Replaces the contents with the file at `path`. A file that is missing,
    // unreadable or malformed leaves the contents empty and returns false:
    // callers that make the file start from nothing, so this is no failure.
    bool load(const QString& path);
    // Writes the whole contents to `path` (creating its folder); returns
    // whether the file was replaced. Section and key names are letters,
    // digits and "_.-/": contents holding any other name are not saved.
    [[nodiscard]] bool save(const QString& path) const;

    [[nodiscard]] static std::optional<StateFile> parse(const QByteArray& text);
    QByteArray to_text() const;

    bool empty() const { return _sections.isEmpty(); }
    QStringList sections() const { return _sections.keys(); }
    QStringList keys(const QString& section) const;
    // The same keys in the order they first appeared in the file (or were
    // first set), for files whose order carries meaning.
    QStringList keys_in_order(const QString& section) const;
    bool has_section(const QString& section) const { return _sections.contains(section); }
    bool has_key(const QString& section, const QString& key) const;

    // The stored value, or `fallback` when there is none.
    QVariant value(const QString& section, const QString& key, const QVariant& fallback = {}) const;
    void set_value(const QString& section, const QString& key, const QVariant& value);
    void erase_key(const QString& section, const QString& key);
    void erase_section(const QString& section);
    void clear()
    {
        _sections.clear();
        _order.clear();
    }

    // How values are written and read back, for callers that store values
    // elsewhere in the same form.
    static QByteArray encode_value(const QVariant& value);
    [[nodiscard]] static std::optional<QVariant> decode_value(const QByteArray& text);

private:
    QMap<QString, QMap<QString, QVariant>> _sections;
    QMap<QString, QStringList> _order;
};

} // namespace runtime
