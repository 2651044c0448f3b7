/*
 * Converts named sections of typed keys to INI-style text and back, and replaces files on disk in
 * one step. Text enters through parse(), which splits it into lines and gives the right side of
 * each "=" to decode_value(). It leaves through to_text(), which runs each value through
 * _encode(). load() and save() wrap these two with the size limit, the name check and the atomic
 * write. Values live in one sorted map and the order of first setting in a second, so code that
 * adds or removes keys has to change both.
 */
#include "state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>

namespace runtime {

namespace {

// Section and key names share this rule. Without "=" in the allowed set, a name like "a=b" cannot
// be written and then split at the wrong place. The "+" also refuses an empty name.
bool _valid_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.\\-/]+$"));
    return pattern.match(name).hasMatch();
}

QByteArray _encode_real(double value)
{
    // JSON has no notation for infinity or NaN, so both are written as null and read back as an
    // invalid QVariant.
    if (!std::isfinite(value))
        return "null";
    QByteArray text = QByteArray::number(value, 'g', 17);
    // Shortest text that reads back to the same double.
    for (int precision = 1; precision <= 17; ++precision) {
        // Precision rises until the text reads back equal: 0.1 stops at one digit, 12.0 at two,
        // since one digit gives 1e+01.
        const QByteArray candidate = QByteArray::number(value, 'g', precision);
        if (candidate.toDouble() == value) {
            text = candidate;
            break;
        }
    }
    // 12.0 has become "12" here, which decode_value() would read as an integer, so it is written
    // as "12.0". 100.0 has become "1e+02", whose exponent already marks it as a real.
    if (!text.contains('.') && !text.contains('e') && !text.contains('E'))
        text += ".0";
    return text;
}

QJsonValue _to_json(const QVariant& value);

// Scalars are formatted by type here, so that integers and reals stay apart in the text. Maps and
// lists go through QJsonDocument as a whole.
QByteArray _encode(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QByteArray::number(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return _encode_real(value.toDouble());
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QJsonValue json = _to_json(value);
        const QJsonDocument doc = json.isArray() ? QJsonDocument(json.toArray()) : QJsonDocument(json.toObject());
        // Compact output stays on one line, which parse() needs because it reads one value per
        // line.
        return doc.toJson(QJsonDocument::Compact);
    }
    default:
        if (!value.isValid() || value.isNull())
            return "null";
        // Texts (and anything else) go through JSON's string quoting.
        const QByteArray quoted = QJsonDocument(QJsonArray{value.toString()}).toJson(QJsonDocument::Compact);
        // A text is quoted as the only element of an array and the brackets are then cut off:
        // ["stable"] becomes "stable" with its quotes.
        return quoted.mid(1, quoted.size() - 2);
    }
}

// Recurses through maps, hashes and lists. A hash has no fixed order, but QJsonObject sorts its
// keys, so equal contents give equal text.
QJsonValue _to_json(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), _to_json(it.value()));
        return object;
    }
    case QMetaType::QVariantHash: {
        QJsonObject object;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            object.insert(it.key(), _to_json(it.value()));
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QVariant& item : value.toList())
            array.append(_to_json(item));
        return array;
    }
    default:
        return QJsonValue::fromVariant(value);
    }
}

// The way back from _to_json(), for nested values and for top-level values that are not numbers.
// Null becomes an invalid QVariant.
QVariant _from_json(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // Integers come back exactly, also beyond 2^53.
        if (const QVariant exact = value.toVariant(); exact.typeId() == QMetaType::LongLong)
            return exact;
        // Inside records JSON cannot tell 42 from 42.0; whole numbers read as integers.
        const double number = value.toDouble();
        // The limit lies just under 2^53 (9007199254740992), so each whole double below it
        // converts to qint64 without loss. 1e300 stays a double.
        if (std::trunc(number) == number && std::abs(number) < 9.0e15)
            return QVariant(qint64(number));
        return number;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& item : value.toArray())
            list.append(_from_json(item));
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), _from_json(it.value()));
        return map;
    }
    default:
        return {};
    }
}

} // namespace

// QSaveFile collects the bytes in a temporary file, and commit() renames it over `path`. Each
// early return happens before that rename, so the previous file stays as it was.
bool write_atomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (permissions && !file.setPermissions(permissions)) {
        file.cancelWriting();
        return false;
    }
    // The write is buffered: a failure shows in flush(), which commit() would
    // not notice (it would put the torn file in place).
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArray StateFile::encode_value(const QVariant& value)
{
    return _encode(value);
}

// nullopt means malformed text, while an optional holding an invalid QVariant means a stored null.
// Integers are tried first, then JSON: "2" gives a qint64, "8.0" a double, "[1,2]" a list.
std::optional<QVariant> StateFile::decode_value(const QByteArray& raw)
{
    const QByteArray text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Leading zeros do not match, so "007" goes on to the JSON parser, which refuses it.
    static const QRegularExpression integer(QStringLiteral("^-?(0|[1-9][0-9]*)$"));
    const QString as_text = QString::fromUtf8(text);
    if (integer.match(as_text).hasMatch()) {
        bool ok = false;
        const qint64 whole = text.toLongLong(&ok);
        // 9223372036854775807 is the largest number returned here; one more falls through to a
        // double.
        if (ok)
            return QVariant(whole);
        const double real = text.toDouble(&ok); // beyond 64 bits
        if (!ok)
            return std::nullopt; // beyond any real too
        return QVariant(real);
    }
    // Parse the value as the only element of an array, so that scalars work too.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
    // The size check refuses "1, 2", which becomes a valid array of two elements once the brackets
    // are added.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    const QJsonValue value = doc.array().at(0);
    if (value.isNull())
        return QVariant();
    // _from_json() would turn 8.0 into the integer 8, so top-level reals return before reaching
    // it.
    if (value.isDouble())
        return value.toDouble(); // "8.0" and "1e3": written as reals, read as reals
    return _from_json(value);
}

// One malformed line rejects the whole text. A repeated section adds to the first one; a repeated
// key takes the later value but keeps its first place in the order.
std::optional<StateFile> StateFile::parse(const QByteArray& text)
{
    if (text.size() > MAX_FILE_BYTES)
        return std::nullopt;
    StateFile file;
    QString section;
    bool in_section = false;
    // Editors may start a file with a UTF-8 byte order mark.
    const QByteArray body = text.startsWith("\xef\xbb\xbf") ? text.mid(3) : text;
    // Comments count only at the start of a line: "a=1 ; x" is a malformed value.
    for (QByteArray line : body.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            if (!line.endsWith(']'))
                return std::nullopt;
            section = QString::fromUtf8(line.mid(1, line.size() - 2).trimmed());
            if (!_valid_name(section))
                return std::nullopt;
            in_section = true;
            // Indexing creates the section, so a header without keys still counts as present and
            // is written again.
            file._sections[section];
            continue;
        }
        // The first "=" splits the line, so a value may contain more of them. The test below
        // covers a missing "=" (-1) and an empty name (0).
        const qsizetype equals = line.indexOf('=');
        if (!in_section || equals <= 0)
            return std::nullopt;
        const QString key = QString::fromUtf8(line.left(equals).trimmed());
        if (!_valid_name(key))
            return std::nullopt;
        const std::optional<QVariant> value = decode_value(line.mid(equals + 1));
        if (!value)
            return std::nullopt;
        file.set_value(section, key, *value);
    }
    return file;
}

// Sections and keys come out sorted by name, as QMap iterates, with a blank line between sections.
// The order kept in _order is not written.
QByteArray StateFile::to_text() const
{
    QByteArray text;
    bool first = true;
    for (auto section = _sections.begin(); section != _sections.end(); ++section) {
        if (!first)
            text += '\n';
        first = false;
        text += '[' + section.key().toUtf8() + "]\n";
        for (auto key = section->begin(); key != section->end(); ++key)
            text += key.key().toUtf8() + '=' + _encode(key.value()) + '\n';
    }
    return text;
}

bool StateFile::load(const QString& path)
{
    clear();
    QFile file(path);
    // The size is tested before readAll(), so an oversized file is never read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > StateFile::MAX_FILE_BYTES)
        return false;
    std::optional<StateFile> parsed = parse(file.readAll());
    if (!parsed)
        return false;
    *this = std::move(*parsed);
    return true;
}

// set_value() takes any name, so names are checked here, before anything is written. A refused
// save leaves the file on disk untouched.
bool StateFile::save(const QString& path) const
{
    // A name that would not read back would make the whole file read as empty.
    for (auto section = _sections.begin(); section != _sections.end(); ++section) {
        if (!_valid_name(section.key()))
            return false;
        for (auto key = section->begin(); key != section->end(); ++key) {
            if (!_valid_name(key.key()))
                return false;
        }
    }
    return write_atomically(path, to_text());
}

// Sorted by name; an unknown section gives an empty list and is not created.
QStringList StateFile::keys(const QString& section) const
{
    return _sections.value(section).keys();
}

QStringList StateFile::keys_in_order(const QString& section) const
{
    return _order.value(section);
}

bool StateFile::has_key(const QString& section, const QString& key) const
{
    const auto it = _sections.find(section);
    return it != _sections.end() && it->contains(key);
}

// A key that holds null counts as present: the result is then an invalid QVariant and not
// `fallback`.
QVariant StateFile::value(const QString& section, const QString& key, const QVariant& fallback) const
{
    const auto it = _sections.find(section);
    if (it == _sections.end())
        return fallback;
    const auto value = it->find(key);
    return value == it->end() ? fallback : *value;
}

// Creates the section when needed. The contains() test has to come before the insert, or a new key
// would never enter _order.
void StateFile::set_value(const QString& section, const QString& key, const QVariant& value)
{
    QMap<QString, QVariant>& keys = _sections[section];
    if (!keys.contains(key))
        _order[section].append(key);
    keys.insert(key, value);
}

// Removing the last key keeps the section, which to_text() then writes as a bare header.
void StateFile::erase_key(const QString& section, const QString& key)
{
    const auto it = _sections.find(section);
    if (it != _sections.end() && it->remove(key))
        _order[section].removeOne(key);
}

void StateFile::erase_section(const QString& section)
{
    _sections.remove(section);
    _order.remove(section);
}

} // namespace runtime
