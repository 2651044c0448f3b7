#include "pack_builder.h"

#include "boot/boot.h"
#include "runtime/modules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>

namespace pack_builder {

namespace {

// Modules are stored, not deflated: the boot reads them at every start of
// an overlay, and a few megabytes more on disk cost less than inflating them.
bool _store_uncompressed(const QString& path)
{
    return path == boot::module_entry();
}

QString _add_entry(zip_t* archive, const Entry& entry)
{
    zip_source_t* source = nullptr;
    if (!entry.source_file.isEmpty()) {
        if (!QFileInfo(entry.source_file).isFile())
            return QStringLiteral("The file %1 does not exist.").arg(entry.source_file);
        source = zip_source_file(archive, QFile::encodeName(entry.source_file).constData(), 0, -1);
    } else {
        // libzip copies nothing: the bytes must live until zip_close, which
        // the caller's entries guarantee.
        source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
    }
    if (!source)
        return QStringLiteral("The file %1 could not be read.").arg(entry.path);
    const zip_int64_t index = zip_file_add(archive, entry.path.toUtf8().constData(), source,
                                           ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return QStringLiteral("The file %1 could not be added to the pack.").arg(entry.path);
    }
    if (_store_uncompressed(entry.path))
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    return {};
}

} // namespace

bool valid_resource_path(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':')))
        return false;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

QString write_pack(const QString& output, const QList<Entry>& entries)
{
    QSet<QString> seen;
    for (const Entry& entry : entries) {
        if (!valid_resource_path(entry.path))
            return QStringLiteral("The resource path \"%1\" is not allowed in a pack.").arg(entry.path);
        if (seen.contains(entry.path))
            return QStringLiteral("The resource %1 is given twice.").arg(entry.path);
        seen.insert(entry.path);
    }
    const QString folder = QFileInfo(output).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("The folder %1 could not be created.").arg(folder);

    // libzip writes to a temporary file beside the output and renames it into
    // place in zip_close, so a failed build leaves any previous pack whole.
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(output).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return QStringLiteral("The pack %1 could not be created.").arg(output);
    for (const Entry& entry : entries) {
        const QString error = _add_entry(archive, entry);
        if (!error.isEmpty()) {
            zip_discard(archive);
            return error;
        }
    }
    if (zip_close(archive) != 0) {
        const QString reason = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return QStringLiteral("The pack %1 could not be written: %2.").arg(output, reason);
    }
    return {};
}

QString write_overlay(const QString& output, const Overlay& overlay)
{
    QString version = overlay.version.trimmed();
    if (overlay.check_module) {
        QString error;
        const std::unique_ptr<runtime::Module> module = runtime::Module::load(overlay.module_file, &error);
        if (!module)
            return error;
        if (version.isEmpty())
            version = module->version();
        else if (version != module->version())
            return QStringLiteral("The module's version is %1, not %2.").arg(module->version(), version);
    } else if (!QFileInfo(overlay.module_file).isFile()) {
        return QStringLiteral("The module %1 does not exist.").arg(overlay.module_file);
    }
    if (version.isEmpty() || version.contains(QLatin1Char('\n')))
        return QStringLiteral("The overlay needs a version.");

    QList<Entry> entries;
    entries << Entry{QLatin1String(boot::VERSION_RESOURCE), version.toUtf8() + '\n', {}};
    entries << Entry{boot::module_entry(), {}, overlay.module_file};
    for (const Entry& resource : overlay.resources) {
        if (resource.path == QLatin1String(boot::VERSION_RESOURCE) || resource.path == boot::module_entry())
            return QStringLiteral("The resource %1 is written by the pack builder itself.").arg(resource.path);
        entries << resource;
    }
    return write_pack(output, entries);
}

} // namespace pack_builder
