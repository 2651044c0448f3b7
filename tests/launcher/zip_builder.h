#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <zip.h>

// Writes ZIP archives for installer tests, with names and attributes as
// given (libzip stores a name as it is, unsafe ones included).
namespace zip_builder {

struct Item {
    QString name;       // a name ending in "/" is a folder entry
    QByteArray content; // file entries only
    quint32 unix_mode = 0100644;
    bool stored = false; // uncompressed, so the bytes can be found in the archive
};

inline Item file(const QString& name, const QByteArray& content, quint32 mode = 0100644)
{
    return Item{name, content, mode, false};
}

inline Item folder(const QString& name)
{
    return Item{name, {}, 040755, false};
}

inline bool write(const QString& path, const QList<Item>& items)
{
    QFile::remove(path);
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const Item& item : items) {
        const QByteArray name = item.name.toUtf8();
        zip_int64_t index = -1;
        if (item.name.endsWith(QLatin1Char('/'))) {
            zip_source_t* empty = zip_source_buffer(zip, nullptr, 0, 0);
            index = zip_file_add(zip, name.constData(), empty, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(empty);
        } else {
            // The archive keeps the bytes until it is closed.
            auto* copy = static_cast<char*>(malloc(size_t(std::max<qsizetype>(1, item.content.size()))));
            memcpy(copy, item.content.constData(), size_t(item.content.size()));
            zip_source_t* source = zip_source_buffer(zip, copy, zip_uint64_t(item.content.size()), 1);
            index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                zip_source_free(source);
            } else if (item.stored) {
                zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
            }
        }
        if (index < 0) {
            zip_discard(zip);
            return false;
        }
        zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, item.unix_mode << 16);
    }
    return zip_close(zip) == 0;
}

} // namespace zip_builder
