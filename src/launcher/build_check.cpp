/*
 * Keeps a build's manifest beside its files and later uses it to find the files that no longer
 * match. keep() stores the bytes without examining them; the checking happens in kept(), which
 * hands them to manifest::read() with the public key. A manifest from there can go to damaged(),
 * which compares the listed files with the disk.
 */
#include "build_check.h"

#include "installer.h"

#include "runtime/crypto.h"
#include "runtime/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace build_check {

bool keep(const QString& version_folder, const QByteArray& bytes)
{
    return runtime::write_atomically(QDir(version_folder).filePath(QLatin1String(manifest::KEPT_NAME)), bytes);
}

Kept kept(const QString& version_folder, const QByteArray& public_key)
{
    Kept out;
    QFile file(QDir(version_folder).filePath(QLatin1String(manifest::KEPT_NAME)));
    if (!file.exists())
        return out;
    // Set before anything is read, so only a reading without a problem turns it into valid; a
    // missing file has already returned the default Kept.
    out.state = Kept::State::refused;
    // One byte past the limit is asked for, so an oversized file arrives longer than MAX_SIZE
    // instead of cut to exactly that size.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(runtime::build_manifest::MAX_SIZE + 1)
                                                            : QByteArray();
    // The folder names are what the manifest is read against: ".../stable/1.4.0" gives "stable"
    // and "1.4.0". Cleaning comes first, since dirName() of a path such as "." would be just ".".
    const QDir folder(QDir::cleanPath(QFileInfo(version_folder).absoluteFilePath()));
    QDir channel_folder = folder;
    channel_folder.cdUp();
    const manifest::Reading reading = manifest::read(bytes, public_key,
                                                     {channel_folder.dirName(), folder.dirName(), 0, {}});
    if (reading.problem != manifest::Problem::none) {
        out.sentence = QStringLiteral("The game's files cannot be checked: %1 Download the game again.")
                           .arg(manifest::sentence(reading.problem));
        return out;
    }
    out.state = Kept::State::valid;
    out.manifest = reading.manifest;
    return out;
}

namespace {

bool _intact(const QString& path, const manifest::Entry& entry)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != entry.size)
        return false;
    runtime::crypto::Sha256 hash;
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (qint64 got; (got = file.read(block.data(), block.size())) > 0;) {
        hash.add(block.constData(), got);
        total += got;
    }
    // A read error ends the loop just as the end of the file does; the byte total tells them
    // apart.
    return total == entry.size && hash.hex_digest() == entry.sha256;
}

} // namespace

QList<manifest::Entry> damaged(const QString& folder, const manifest::Manifest& manifest)
{
    QList<manifest::Entry> out;
    for (const manifest::Entry& entry : manifest.entries) {
        // read() let only paths that stay inside through.
        const QString path = installer::_join_inside(folder, entry.path);
        // A path that _join_inside() answers with an empty string counts as damaged rather than
        // being skipped.
        if (path.isEmpty() || !QFileInfo(path).isFile() || !_intact(path, entry))
            out.append(entry);
    }
    return out;
}

// The pointer leads into `manifest.entries`, so it holds only while that manifest lives and its
// list is unchanged.
const manifest::Entry* entry_of(const manifest::Manifest& manifest, const QString& path)
{
    for (const manifest::Entry& entry : manifest.entries) {
        if (entry.path == path)
            return &entry;
    }
    return nullptr;
}

} // namespace build_check
