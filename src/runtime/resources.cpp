/*
 * Finds resources by normalized path, first in the mounted ZIP packs and then in the files built
 * into the program. Mounting opens an archive and indexes its entry names once, so later lookups
 * go straight to an entry number. Where it matters which pack answers, `_packs` is walked from the
 * back, so the newest mount wins. That pack's answer is final: if its entry cannot be read, older
 * packs and built-in files are not tried. Each pack owns its open archive and closes it when it
 * leaves the list.
 */
#include "resources.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <zip.h>

namespace runtime {

namespace {

// One resource larger than this is refused rather than read into memory.
constexpr zip_uint64_t MAX_RESOURCE_BYTES = 512ull * 1024 * 1024;

} // namespace

// A mounted ZIP pack, kept open for reading its entries on demand.
class ResourcePack {
public:
    static std::unique_ptr<ResourcePack> open(const QString& path, QString* error)
    {
        int code = 0;
        zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
        if (!archive) {
            *error = QStringLiteral("The resource pack %1 could not be opened.").arg(path);
            return nullptr;
        }
        // From here the pack owns the archive, so its destructor closes it on every way out. The
        // constructor is private, which rules out make_unique.
        auto pack = std::unique_ptr<ResourcePack>(new ResourcePack(path, archive));
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            // With this flag libzip returns names converted to UTF-8, which fromUtf8 below relies
            // on.
            const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            if (!name)
                continue;
            // Entry names take the same form as the paths looked up, so "/demo/a" in a pack is
            // found as "demo/a". If two entries end up with one name, the later index replaces the
            // earlier.
            const QString entry = Resources::normalized(QString::fromUtf8(name));
            if (!entry.isEmpty() && !entry.endsWith(QLatin1Char('/')))
                pack->_entries.insert(entry, zip_uint64_t(i));
        }
        return pack;
    }

    // Closes the archive without writing anything back.
    ~ResourcePack() { zip_discard(_archive); }

    const QString& path() const { return _path; }
    bool contains(const QString& entry) const { return _entries.contains(entry); }

    std::optional<Resources::PackedInfo> info(const QString& entry) const
    {
        const auto it = _entries.find(entry);
        if (it == _entries.end())
            return std::nullopt;
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip flags which fields it filled in, so size and CRC are used only when marked valid.
        // Unlike read(), this sets no size limit, as no data is loaded.
        if (zip_stat_index(_archive, *it, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)
            || !(stat.valid & ZIP_STAT_CRC))
            return std::nullopt;
        return Resources::PackedInfo{qint64(stat.size), quint32(stat.crc)};
    }

    // Returns the whole entry or nothing; a partial read is never handed out.
    std::optional<QByteArray> read(const QString& entry) const
    {
        const auto it = _entries.find(entry);
        if (it == _entries.end())
            return std::nullopt;
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The size is checked before the buffer is allocated, since it comes from the archive
        // itself.
        if (zip_stat_index(_archive, *it, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)
            || stat.size > MAX_RESOURCE_BYTES)
            return std::nullopt;
        zip_file_t* file = zip_fopen_index(_archive, *it, 0);
        if (!file)
            return std::nullopt;
        QByteArray data(qsizetype(stat.size), Qt::Uninitialized);
        zip_int64_t done = 0;
        // One zip_fread may deliver less than asked for, so reading goes on until the size is
        // reached. An error or early end leaves `done` short, which the check below refuses. An
        // empty entry skips the loop.
        while (done < zip_int64_t(stat.size)) {
            const zip_int64_t got = zip_fread(file, data.data() + done, stat.size - zip_uint64_t(done));
            if (got <= 0)
                break;
            done += got;
        }
        // libzip compares the CRC-32 when a read meets the end of the entry;
        // without this last read a damaged entry would pass as whole.
        char past_end = 0;
        const bool checked = done == zip_int64_t(stat.size) && zip_fread(file, &past_end, 1) == 0;
        zip_fclose(file);
        if (!checked)
            return std::nullopt;
        return data;
    }

private:
    ResourcePack(QString path, zip_t* archive) : _path(std::move(path)), _archive(archive) {}

    QString _path;
    zip_t* _archive;
    QHash<QString, zip_uint64_t> _entries;
};

Resources::Resources() = default;
Resources::~Resources() = default;

QString Resources::normalized(const QString& path)
{
    QString result = path;
    if (result.startsWith(QLatin1String("qrc:")))
        result.remove(0, 4);
    // "qrc:/launcher/version" has become "/launcher/version" by now and ends as
    // "launcher/version"; ":/launcher/version" loses both leading characters here.
    while (result.startsWith(QLatin1Char(':')) || result.startsWith(QLatin1Char('/')))
        result.remove(0, 1);
    return result;
}

QString Resources::mount(const QString& pack_path)
{
    QString error;
    auto pack = ResourcePack::open(pack_path, &error);
    if (!pack)
        return error;
    // Mounting the same path again is allowed and adds a second, separately opened pack, so it
    // takes two unmounts to remove both.
    _packs.push_back(std::move(pack));
    return {};
}

bool Resources::unmount(const QString& pack_path)
{
    for (auto it = _packs.rbegin(); it != _packs.rend(); ++it) {
        // Paths are compared as text, so unmount needs the same spelling that mount was given.
        if ((*it)->path() == pack_path) {
            // erase needs a forward iterator, and base() points one element past the one `it`
            // refers to, hence the step first. For the newest pack, rbegin().base() is end(), and
            // after the step it is the last element. Erasing also closes the archive.
            _packs.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

QStringList Resources::mounted_packs() const
{
    QStringList paths;
    for (const auto& pack : _packs)
        paths << pack->path();
    return paths;
}

bool Resources::exists(const QString& path) const
{
    const QString entry = normalized(path);
    // Order does not matter for a yes or no, so this walks oldest first.
    for (const auto& pack : _packs) {
        if (pack->contains(entry))
            return true;
    }
    // isFile() keeps built-in folders from counting as resources.
    return QFileInfo(QStringLiteral(":/") + entry).isFile();
}

std::optional<QByteArray> Resources::read(const QString& path) const
{
    const QString entry = normalized(path);
    for (auto it = _packs.rbegin(); it != _packs.rend(); ++it) {
        if ((*it)->contains(entry))
            return (*it)->read(entry);
    }
    QFile file(QStringLiteral(":/") + entry);
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString Resources::pack_of(const QString& path) const
{
    const QString entry = normalized(path);
    for (auto it = _packs.rbegin(); it != _packs.rend(); ++it) {
        if ((*it)->contains(entry))
            return (*it)->path();
    }
    // Also empty for a path that exists nowhere; exists() tells the two cases apart.
    return {};
}

std::optional<Resources::PackedInfo> Resources::packed_info(const QString& path) const
{
    const QString entry = normalized(path);
    for (auto it = _packs.rbegin(); it != _packs.rend(); ++it) {
        if ((*it)->contains(entry))
            return (*it)->info(entry);
    }
    return std::nullopt;
}

} // namespace runtime
