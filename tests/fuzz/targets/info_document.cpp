// The launcher info document as the window reads it: the reply body parsed
// as every JSON reply is, then the carousel's slides, each channel's release
// record with its availability and size as the action bar shows them, the
// settings page's region choice and the launcher update on offer. Every
// member may be missing or of the wrong type; the window must still show
// something sensible, and the server's texts must reach the player verbatim.

#include "../fuzz_support.h"

#include "launcher/api.h"
#include "launcher/package.h"
#include "launcher/platform.h"
#include "window/action_rules.h"
#include "window/carousel.h"
#include "window/launcher_update_rules.h"
#include "window/settings_page.h"
#include "window/shell.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <climits>

namespace {

int _records_in(const QJsonValue& list)
{
    int count = 0;
    for (const QJsonValue& item : list.toArray())
        count += item.isObject() ? 1 : 0;
    return count;
}

QString _text_or_empty(const QJsonObject& record, const char* field)
{
    const QJsonValue value = record.value(QLatin1String(field));
    return value.isString() ? value.toString() : QString();
}

void _check_slides(const QJsonObject& info)
{
    const QJsonArray slides = window::slides_of(info);
    FUZZ_CHECK(!slides.isEmpty());
    const int from_slides = _records_in(info.value(QStringLiteral("slides")));
    const int from_news = _records_in(info.value(QStringLiteral("news")));
    if (from_slides + from_news == 0) {
        FUZZ_CHECK(slides == window::builtin_slides());
    } else {
        FUZZ_CHECK(slides.size() == from_slides + from_news);
        // The slides come first and whole; each news item follows as a slide.
        int index = 0;
        for (const QJsonValue& item : info.value(QStringLiteral("slides")).toArray()) {
            if (item.isObject())
                FUZZ_CHECK(slides.at(index++) == item);
        }
        for (const QJsonValue& item : info.value(QStringLiteral("news")).toArray()) {
            if (!item.isObject())
                continue;
            const QJsonObject news = item.toObject();
            const QJsonObject slide = slides.at(index++).toObject();
            FUZZ_CHECK(slide.value(QStringLiteral("title")).toString() == _text_or_empty(news, "title"));
            FUZZ_CHECK(slide.value(QStringLiteral("caption")).toString() == _text_or_empty(news, "body"));
            FUZZ_CHECK(slide.value(QStringLiteral("image")).toString() == _text_or_empty(news, "image"));
            FUZZ_CHECK(slide.value(QStringLiteral("at")).isDouble());
        }
    }

    static const QRegularExpression date(QStringLiteral("\\A[0-9]{4,}-[0-9]{2}-[0-9]{2}\\z"));
    for (const QJsonValue& slide : slides) {
        FUZZ_CHECK(slide.isObject());
        const QString shown = window::slide_date(slide.toObject().value(QStringLiteral("at")));
        FUZZ_CHECK(shown.isEmpty() || date.match(shown).hasMatch());
    }
    const int count = int(slides.size());
    for (const int index : {INT_MIN, -count - 1, -1, 0, count, count + 1, INT_MAX}) {
        const int shown = window::wrapped_index(index, count);
        FUZZ_CHECK(shown >= 0 && shown < count);
    }
}

QString _display(const QString& version)
{
    return version.isEmpty() ? QString() : package::display_version(version);
}

// The bar's status line for a state, with the channel's version as the
// server wrote it: the version must show as it is, whatever it holds.
void _check_line(const QString& state, const QString& key, const QString& latest, qint64 size)
{
    window::LineInputs line;
    line.state = state;
    line.name = window::channel_name(key);
    line.shown = _display(latest);
    line.latest = _display(latest);
    line.installed = state == QLatin1String("download") ? QString() : QStringLiteral("0.0.1");
    line.total = size;
    line.done = size / 2;
    line.speed = 1024.0 * 1024.0;
    line.device = platform::device_name();
    line.size = size;
    const window::BarLine bar = window::status_line(line);
    if (state == QLatin1String("unavailable"))
        FUZZ_CHECK(bar.text.contains(line.name));
    else
        FUZZ_CHECK(bar.text.contains(line.name + QStringLiteral(" v") + line.shown)
                   || bar.text.contains(QStringLiteral("v") + line.latest + QStringLiteral(".")));
    if (bar.progress)
        FUZZ_CHECK(*bar.progress >= 0.0 && *bar.progress <= 1.0);
}

void _check_release(const QJsonObject& info, const QString& key, const QStringList& platforms)
{
    const QJsonValue channels = info.value(QStringLiteral("channels"));
    const QJsonValue stored = channels.toObject().value(key);
    const QJsonObject record = window::release(info, key);
    FUZZ_CHECK(record == (channels.isObject() && stored.isObject() ? stored.toObject() : QJsonObject()));

    const QJsonValue version = record.value(QStringLiteral("version"));
    const QString latest = version.toString();
    for (const QString& platform : platforms) {
        const bool available = window::_available(record, platform);
        if (available) {
            FUZZ_CHECK(version.isString() && !latest.isEmpty());
            FUZZ_CHECK(record.value(QStringLiteral("platforms")).toArray().contains(QJsonValue(platform)));
        }
        const qint64 size = window::release_size(record, platform);
        FUZZ_CHECK(size >= 0);
        const QJsonValue given = record.value(QStringLiteral("sizes")).toObject().value(platform);
        if (size > 0)
            FUZZ_CHECK(given.isDouble() && double(size) == given.toDouble());

        window::ActionInputs in;
        in.signed_in = true;
        in.info_loaded = !info.isEmpty();
        in.available = available;
        in.latest = latest;
        for (const QString& installed : {QString(), latest, QStringLiteral("0.0.1")}) {
            in.installed = installed;
            const QString state = window::action_state(in);
            FUZZ_CHECK(!window::state_look(state).caption.isEmpty());
            if (state == QLatin1String("download") || state == QLatin1String("update"))
                FUZZ_CHECK(available);
        }
        if (!latest.isEmpty()) {
            for (const char* state : {"download", "update", "pause", "resume", "installing", "unavailable"})
                _check_line(QLatin1String(state), key, latest, size);
        }
    }
}

// The platforms worth asking about: this device's, and every key the
// document names for the channel.
QStringList _platforms_named(const QJsonObject& info, const QString& key)
{
    QStringList platforms{platform::key(), QString()};
    const QJsonObject record = window::release(info, key);
    for (const QJsonValue& item : record.value(QStringLiteral("platforms")).toArray()) {
        if (item.isString())
            platforms << item.toString();
    }
    platforms << record.value(QStringLiteral("sizes")).toObject().keys();
    platforms.removeDuplicates();
    return platforms;
}

void _check_regions(const QJsonObject& info)
{
    QStringList stored{QString(), QStringLiteral("default")};
    for (const QJsonValue& region : info.value(QStringLiteral("regions")).toArray())
        stored << region.toObject().value(QStringLiteral("id")).toString();
    const int records = _records_in(info.value(QStringLiteral("regions")));
    for (const QString& id : stored) {
        const window::RegionChoice choice = window::region_choice(info, id);
        FUZZ_CHECK(choice.names.size() == choice.ids.size());
        FUZZ_CHECK(choice.names.size() == std::max(records, 1));
        FUZZ_CHECK(choice.selected >= 0 && choice.selected < choice.ids.size());
        if (choice.ids.contains(id))
            FUZZ_CHECK(choice.ids.at(choice.selected) == id);
        else
            FUZZ_CHECK(choice.selected == 0);
    }
}

void _check_launcher_update(const QJsonObject& info)
{
    const QString latest = window::launcher_update::latest_version(info);
    for (const QString& running : {QStringLiteral("0.0.0"), QStringLiteral("1.2.3"), latest}) {
        const QString offered = window::launcher_update::offered_version(info, running, platform::key());
        if (offered.isEmpty())
            continue;
        FUZZ_CHECK(offered == latest);
        FUZZ_CHECK(package::newer(offered, running));
        const QString text = window::launcher_update::popup_text(offered, running);
        FUZZ_CHECK(text.contains(QStringLiteral("v") + offered + QStringLiteral(" is out")));
    }
}

} // namespace

VELMORA_FUZZ_TARGET()
{
    // As the window keeps it: a reply that is no object leaves no document.
    const QJsonValue reply = api::_parse_json(QString::fromUtf8(fuzz::bytes(data, size)).toUtf8());
    const QJsonObject info = reply.isObject() ? reply.toObject() : QJsonObject();

    _check_slides(info);
    QStringList keys = window::CHANNELS;
    keys << info.value(QStringLiteral("channels")).toObject().keys();
    keys.removeDuplicates();
    for (const QString& key : keys)
        _check_release(info, key, _platforms_named(info, key));
    _check_regions(info);
    _check_launcher_update(info);
    return 0;
}
