// Reply bodies of the game server, read as the launcher reads every JSON
// reply, and the cut that texts from the server go through before they are
// kept or shown: a prefix of at most the limit in characters, never half of
// a surrogate pair.

#include "../fuzz_support.h"

#include "launcher/api.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

void _check_cut(const QString& text)
{
    for (const int limit : {0, 1, 32, 300}) {
        const QString cut = api::cut(text, limit);
        FUZZ_CHECK(text.startsWith(cut));
        FUZZ_CHECK(cut.toUcs4().size() <= limit);
        if (cut.size() < text.size() && !cut.isEmpty())
            FUZZ_CHECK(!(cut.back().isHighSurrogate() && text.at(cut.size()).isLowSurrogate()));
    }
}

void _check_texts(const QJsonValue& value, int depth)
{
    if (depth > 8)
        return;
    if (value.isString()) {
        _check_cut(value.toString());
    } else if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            _check_texts(item, depth + 1);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            _check_cut(it.key());
            _check_texts(it.value(), depth + 1);
        }
    }
}

} // namespace

VELMORA_FUZZ_TARGET()
{
    const QByteArray body = fuzz::bytes(data, size);
    const QJsonValue value = api::_parse_json(QString::fromUtf8(body).toUtf8());
    _check_texts(value, 0);
    _check_cut(QString::fromUtf8(body));
    return 0;
}
