#include "manifest.h"

#include "installer.h"

#include "boot/boot.h"
#include "runtime/crypto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace manifest {

namespace {

// Integers a JSON number holds exactly.
constexpr double MAX_EXACT = 9007199254740992.0;

std::optional<qint64> _count(const QJsonObject& o, const char* key)
{
    const QJsonValue value = o.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= 0 && number <= MAX_EXACT) || std::floor(number) != number)
        return std::nullopt;
    return qint64(number);
}

bool _hex_digest(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// An entry's path as the installer would extract it: below the version
// folder, a file, never a folder or a name that leaves it.
bool _safe_path(const QString& path)
{
    return !path.isEmpty() && path.toUtf8().size() <= MAX_PATH_BYTES && !path.endsWith(u'/') && !path.contains(u'\\')
           && !path.contains(QChar(0)) && installer::_safe_relative(path)
           && !installer::_join_inside(QStringLiteral("/v"), path).isEmpty() && path != QLatin1String(KEPT_NAME);
}

Problem _entry(const QJsonValue& value, qint64 archive_size, Entry& out)
{
    const QJsonObject o = value.toObject();
    const QString path = o.value(QStringLiteral("path")).toString();
    const QString digest = o.value(QStringLiteral("sha256")).toString();
    const auto size = _count(o, "size");
    const auto header = _count(o, "header");
    const auto data = _count(o, "data");
    const auto stored = _count(o, "stored");
    const auto method = _count(o, "method");
    if (!value.isObject() || !size || !header || !data || !stored || !method || !_hex_digest(digest))
        return Problem::malformed;
    if (!_safe_path(path))
        return Problem::unsafe_path;
    // The bytes lie after their header and inside the archive; a stored entry
    // is its own size.
    const bool deflated = *method == int(runtime::build_manifest::Method::deflated);
    if ((!deflated && *method != int(runtime::build_manifest::Method::stored)) || *data <= *header
        || *data > archive_size || *stored > archive_size - *data || (!deflated && *stored != *size))
        return Problem::malformed;
    out.path = path;
    out.size = *size;
    out.sha256 = digest.toLatin1();
    out.header_offset = *header;
    out.data_offset = *data;
    out.stored_size = *stored;
    out.method = deflated ? runtime::build_manifest::Method::deflated : runtime::build_manifest::Method::stored;
    return Problem::none;
}

Problem _body(const QByteArray& body, const Build& build, Manifest& out)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (!document.isObject())
        return Problem::malformed;
    const QJsonObject root = document.object();
    const auto size = _count(root, "size");
    const QString digest = root.value(QStringLiteral("sha256")).toString();
    const QJsonValue entries = root.value(QStringLiteral("entries"));
    if (!size || !_hex_digest(digest) || !entries.isArray() || entries.toArray().size() > MAX_ENTRIES)
        return Problem::malformed;
    out.channel = root.value(QStringLiteral("channel")).toString();
    out.version = root.value(QStringLiteral("version")).toString();
    out.file = root.value(QStringLiteral("file")).toString();
    out.size = *size;
    out.sha256 = digest.toLatin1();
    // A manifest of another build, even one signed by the same key, says
    // nothing about this one: an older build's list must not pass for it.
    if (out.channel != build.channel || out.version != build.version || (build.size > 0 && out.size != build.size)
        || (!build.sha256.isEmpty() && out.sha256 != build.sha256.toLower()))
        return Problem::other_build;
    QSet<QString> paths;
    const QJsonArray list = entries.toArray();
    out.entries.reserve(list.size());
    for (const QJsonValue& value : list) {
        Entry entry;
        if (const Problem problem = _entry(value, out.size, entry); problem != Problem::none)
            return problem;
        if (paths.contains(entry.path))
            return Problem::malformed;
        paths.insert(entry.path);
        out.entries.append(std::move(entry));
    }
    return Problem::none;
}

} // namespace

Reading read(const QByteArray& bytes, const QByteArray& public_key, const Build& build)
{
    Reading reading;
    const std::optional<runtime::build_manifest::Parts> parts = runtime::build_manifest::split(bytes);
    if (!parts)
        return reading;
    if (!runtime::crypto::ed25519_verify(runtime::build_manifest::signed_message(parts->body), parts->signature,
                                         public_key)) {
        reading.problem = Problem::bad_signature;
        return reading;
    }
    reading.problem = _body(parts->body, build, reading.manifest);
    if (reading.problem != Problem::none)
        reading.manifest = {};
    return reading;
}

QByteArray public_key()
{
    return boot::pack_public_key();
}

QString sentence(Problem problem)
{
    switch (problem) {
    case Problem::none:
        return {};
    case Problem::not_a_manifest:
    case Problem::malformed:
        return QStringLiteral("The server sent a damaged build manifest.");
    case Problem::bad_signature:
        return QStringLiteral("The build manifest is not signed by the game's publisher.");
    case Problem::unsafe_path:
        return QStringLiteral("The build manifest names a file outside the game's folder.");
    case Problem::other_build:
        return QStringLiteral("The build manifest describes another build.");
    }
    return {};
}

} // namespace manifest
