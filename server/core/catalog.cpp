/*
 * Turns the operator's catalog.json and the files beside it into a table of downloadable builds
 * and a ready-made info document. A load checks the entries, takes size and SHA-256 from each
 * file, signs manifests where it can, and replaces the old table once the whole catalogue has been
 * accepted. Hashes and archive listings are cached by path, so a reload does the heavy work again
 * just for files whose size or time changed. Lookups and the info document then read what the last
 * good load left.
 */
#include "core/catalog.h"

#include "core/manifest_maker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace server {

namespace {

// The channel name launcher packs are filed under, whatever member of catalog.json they came from.
// Game channels may not use it.
const QString LAUNCHER = QStringLiteral("launcher");
const QStringList KINDS = {QStringLiteral("appimage"), QStringLiteral("zip"), QStringLiteral("pck"),
                           QStringLiteral("apk")};

QString _text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// valid_key allows no slash, so channel and platform cannot run together: "a/b" can come from one
// pair alone.
QString _key(const QString& channel, const QString& platform)
{
    return channel + u'/' + platform;
}

// Slides and news are passed on, keeping only members of the types the
// launcher reads, so a typo in the catalogue cannot reach it as garbage.
QJsonArray _entries(const QJsonValue& value, const QStringList& text_keys)
{
    // A value that is not an array reads as an empty one, so a missing list gives [] and not an
    // error. An object with no usable member still adds an empty entry.
    QJsonArray out;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject in = item.toObject();
        QJsonObject entry;
        for (const QString& key : text_keys) {
            if (in.value(key).isString())
                entry.insert(key, in.value(key));
        }
        if (in.value(QStringLiteral("at")).isDouble())
            entry.insert(QStringLiteral("at"), in.value(QStringLiteral("at")));
        out.append(entry);
    }
    return out;
}

// A region needs a text id and is dropped without one. A name that is missing or not a text is
// replaced by the id, so {"id":"eu"} becomes {"id":"eu","name":"eu"}.
QJsonArray _regions(const QJsonValue& value)
{
    QJsonArray out;
    for (const QJsonValue& item : value.toArray()) {
        const QJsonObject in = item.toObject();
        if (in.value(QStringLiteral("id")).isString())
            out.append(
                QJsonObject{{QStringLiteral("id"), in.value(QStringLiteral("id"))},
                            {QStringLiteral("name"), in.value(QStringLiteral("name")).toString(_text(in, "id"))}});
    }
    return out;
}

} // namespace

Catalog::Catalog(QString folder, QString launcher_record)
    : _folder(std::move(folder)), _launcher_record(std::move(launcher_record))
{}

// The name is joined to the files/ folder, so it may hold no slash, and its first character must
// be a letter or digit, which rules out ".." and hidden files.
bool Catalog::valid_file_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    return pattern.match(name).hasMatch();
}

bool Catalog::valid_key(const QString& key)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]{1,32}$"));
    return pattern.match(key).hasMatch();
}

QDateTime Catalog::_stamp() const
{
    // The newest modification time among catalog.json and the files it names.
    QDateTime newest = QFileInfo(QDir(_folder).filePath(QStringLiteral("catalog.json"))).lastModified();
    for (const Build& build : _builds) {
        const QDateTime modified = QFileInfo(build.path).lastModified();
        if (modified > newest)
            newest = modified;
    }
    return newest;
}

void Catalog::reload_if_changed()
{
    // Compared for inequality, so a newest time that moves back also counts as a change. A failed
    // load leaves _loaded_stamp alone, and the next call tries again.
    if (_stamp() != _loaded_stamp) {
        if (const QString error = load(); !error.isEmpty())
            qWarning("catalogue: %s", qPrintable(error));
    }
}

// Fills size and sha256 from the cache, reading the file when its size or modification time
// differs from the cached ones. False when the file is missing or cannot be read.
bool Catalog::_hash_file(Build& build)
{
    const QFileInfo info(build.path);
    if (!info.isFile())
        return false;
    // A path seen for the first time gets an entry with size -1, which no file has, so it is
    // hashed below.
    Hashed& cached = _hash_cache[build.path];
    if (cached.size != info.size() || cached.modified != info.lastModified()) {
        QFile file(build.path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return false;
        // Replacing the whole entry also drops the old listing and clears listed, so
        // _sign_manifest lists the changed archive anew.
        cached = Hashed{info.size(), info.lastModified(), QString::fromLatin1(hash.result().toHex()), std::nullopt,
                        false};
    }
    build.size = cached.size;
    build.sha256 = cached.sha256;
    return true;
}

// Must follow _hash_file, which makes the cache entry current and sets the sha256 that goes into
// the manifest. Where it returns early, the build is still offered, with an empty manifest.
void Catalog::_sign_manifest(Build& build)
{
    if (_manifest_key.isEmpty() || (build.kind != u"zip" && build.kind != u"pck") || build.channel == LAUNCHER)
        return;
    Hashed& cached = _hash_cache[build.path];
    // listed records the attempt, not its success: an archive that cannot be listed is not tried
    // or warned about again until its file changes.
    if (!cached.listed) {
        QString why;
        cached.listing = manifest_maker::list(build.path, why);
        cached.listed = true;
        if (!cached.listing)
            qWarning("catalogue: %s is offered without a manifest: %s", qPrintable(build.file), qPrintable(why));
    }
    if (!cached.listing)
        return;
    // A copy, because the cached listing belongs to the file while channel and version belong to
    // the build. Two channels may offer one file, and a new version number needs a new signature
    // but no new listing.
    runtime::build_manifest::Manifest manifest = *cached.listing;
    manifest.channel = build.channel;
    manifest.version = build.version;
    manifest.file = build.file;
    manifest.sha256 = build.sha256.toLatin1();
    if (const std::optional<QByteArray> signed_manifest = manifest_maker::sign(manifest, _manifest_key))
        build.manifest = *signed_manifest;
    else
        qWarning("catalogue: the manifest key is not an Ed25519 private key");
}

// Adds the record's builds to the caller's table and stops with a sentence at the first invalid
// entry. The caller must then throw the table away, as earlier entries are already in it.
QString Catalog::_read_builds(const QString& channel, const QJsonObject& record, const QString& version,
                              QHash<QString, Build>& builds)
{
    const QJsonObject per_platform = record.value(QStringLiteral("builds")).toObject();
    for (auto it = per_platform.begin(); it != per_platform.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        Build build;
        build.channel = channel;
        build.platform = it.key();
        build.version = version;
        // Launcher packs are "pck" whatever the entry says, so their records need no kind.
        build.kind = channel == LAUNCHER ? QStringLiteral("pck") : _text(entry, "kind");
        build.exec = _text(entry, "exec");
        build.main_scene = _text(entry, "main_scene");
        build.file = _text(entry, "file");
        // The fallback applies when the member is absent. One that is present but empty or not a
        // text gives "", which the name check below refuses.
        build.file_name = entry.contains(QStringLiteral("file_name")) ? _text(entry, "file_name") : build.file;
        build.mirror = _text(entry, "mirror");
        const QString where = QStringLiteral("%1/%2").arg(channel, it.key());
        if (!valid_key(build.platform))
            return QStringLiteral("The platform key of %1 is not valid.").arg(where);
        if (!valid_file_name(build.file) || !valid_file_name(build.file_name))
            return QStringLiteral("The build %1 needs a plain file name (letters, digits, \".\", \"_\", \"-\").")
                .arg(where);
        if (!KINDS.contains(build.kind))
            return QStringLiteral("The build %1 has an unknown kind \"%2\".").arg(where, build.kind);
        // Any ".." is refused, even inside a name such as "a..b", so the program named stays below
        // the folder the zip is unpacked to.
        if (build.kind == u"zip"
            && (build.exec.isEmpty() || build.exec.startsWith(u'/') || build.exec.contains(QLatin1String(".."))))
            return QStringLiteral("The zip build %1 needs a relative \"exec\".").arg(where);
        const QUrl mirror(build.mirror);
        if (!build.mirror.isEmpty()
            && (!mirror.isValid() || (mirror.scheme() != u"https" && mirror.scheme() != u"http")))
            return QStringLiteral("The mirror of %1 must be an http:// or https:// address.").arg(where);
        build.path = QDir(_folder).filePath(QStringLiteral("files/") + build.file);
        // A missing file costs this one build a warning, not the load. A build with a mirror needs
        // its local file too, since size and hash are taken from it.
        if (!_hash_file(build)) {
            qWarning("catalogue: the file of %s is missing: %s", qPrintable(where), qPrintable(build.path));
            continue;
        }
        _sign_manifest(build);
        builds.insert(_key(channel, build.platform), build);
    }
    return {};
}

// Everything that can fail works on the local table; the members are assigned after the last
// check, so an error return leaves the previous catalogue whole.
QString Catalog::load()
{
    const QString path = QDir(_folder).filePath(QStringLiteral("catalog.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Could not read %1.").arg(path);
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse_error);
    if (!doc.isObject())
        return QStringLiteral("%1 is not a JSON object: %2.").arg(path, parse_error.errorString());
    const QJsonObject root = doc.object();

    QHash<QString, Build> builds;
    const QJsonObject channels = root.value(QStringLiteral("channels")).toObject();
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        // A game channel called "launcher" would share its keys in the table with the launcher
        // packs.
        if (!valid_key(it.key()) || it.key() == LAUNCHER)
            return QStringLiteral("The channel key \"%1\" is not valid.").arg(it.key());
        const QJsonObject record = it.value().toObject();
        if (const QString error = _read_builds(it.key(), record, _text(record, "version"), builds); !error.isEmpty())
            return error;
    }
    // A missing record reads as an empty object, which has no builds and is no error.
    const QJsonObject launcher = root.value(_launcher_record).toObject();
    if (const QString error = _read_builds(LAUNCHER, launcher, _text(launcher, "version"), builds); !error.isEmpty())
        return error;

    // _builds has to be set first: _build_info lists its platforms and sizes, and _stamp looks at
    // the times of its files.
    _builds = builds;
    _invite = _text(root, "invite");
    _build_info(root);
    _loaded_stamp = _stamp();
    return {};
}

// Walks the declared channels rather than the builds, so a channel whose files are all missing
// still appears, with its version and no platforms.
void Catalog::_build_info(const QJsonObject& root)
{
    QJsonObject channels;
    const QJsonObject declared = root.value(QStringLiteral("channels")).toObject();
    for (auto it = declared.begin(); it != declared.end(); ++it) {
        QJsonArray platforms;
        QJsonObject sizes;
        for (const Build& build : std::as_const(_builds)) {
            if (build.channel != it.key())
                continue;
            platforms.append(build.platform);
            // JSON numbers are doubles here, exact for whole numbers up to 2^53 bytes.
            sizes.insert(build.platform, double(build.size));
        }
        channels.insert(it.key(), QJsonObject{{QStringLiteral("version"), _text(it.value().toObject(), "version")},
                                              {QStringLiteral("platforms"), platforms},
                                              {QStringLiteral("sizes"), sizes}});
    }
    QJsonArray launcher_platforms;
    for (const Build& build : std::as_const(_builds)) {
        if (build.channel == LAUNCHER)
            launcher_platforms.append(build.platform);
    }
    QJsonObject info{
        {QStringLiteral("channels"), channels},
        {QStringLiteral("slides"),
         _entries(root.value(QStringLiteral("slides")),
                  {QStringLiteral("title"), QStringLiteral("caption"), QStringLiteral("image")})},
        {QStringLiteral("news"), _entries(root.value(QStringLiteral("news")),
                                          {QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("image")})}};
    const QJsonObject launcher = root.value(_launcher_record).toObject();
    if (!launcher.isEmpty())
        info.insert(LAUNCHER, QJsonObject{{QStringLiteral("version"), _text(launcher, "version")},
                                          {QStringLiteral("platforms"), launcher_platforms}});
    // Unlike slides and news, which become [] when absent, regions are left out unless the
    // catalogue gives an array.
    if (root.value(QStringLiteral("regions")).isArray())
        info.insert(QStringLiteral("regions"), _regions(root.value(QStringLiteral("regions"))));
    _info_json = QJsonDocument(info).toJson(QJsonDocument::Compact);
    // The tag is the first 32 of the 64 hex digits of the document's SHA-256, within the quotes
    // HTTP requires.
    _info_etag = '"' + QCryptographicHash::hash(_info_json, QCryptographicHash::Sha256).toHex().left(32) + '"';
}

std::optional<Build> Catalog::build(const QString& channel, const QString& platform) const
{
    const auto it = _builds.constFind(_key(channel, platform));
    if (it == _builds.constEnd())
        return std::nullopt;
    return *it;
}

// Compares with the names of loaded builds, so a file that merely lies in the folder is not found.
// When builds share a file, the first one met in the hash's order is returned.
std::optional<Build> Catalog::build_by_file(const QString& file) const
{
    for (const Build& build : _builds) {
        if (build.file == file)
            return build;
    }
    return std::nullopt;
}

} // namespace server
