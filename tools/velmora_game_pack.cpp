// velmora-game-pack: makes a game pack from a game module build.
//
//   velmora-game-pack --boot launcher_boot.cfg [--resource PATH=FILE]... MODULE OUTPUT
//
// The pack holds MODULE at the path the runtime loads a game's module from
// (checked first: it must load here, built for this platform and runtime),
// the launcher boot file at the root, and the given resources. A resource
// whose PATH ends in the compact scene extension while FILE is a text scene
// is written in the compact form.

#include "pack_builder.h"

#include "runtime/game_pack.h"
#include "runtime/modules.h"
#include "runtime/nodes.h"

#include <QCborValue>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

int _fail(const QString& message)
{
    std::fprintf(stderr, "velmora-game-pack: %s\n", qPrintable(message));
    return 1;
}

bool _has_suffix(const QString& path, const char* suffix)
{
    return path.endsWith(QLatin1Char('.') + QLatin1String(suffix));
}

// The entry for PATH=FILE; a text scene packed under a compact name is converted.
std::optional<pack_builder::Entry> _entry(const QString& path, const QString& file, QString* error)
{
    if (!_has_suffix(path, runtime::SCENE_COMPACT_SUFFIX) || !_has_suffix(file, runtime::SCENE_TEXT_SUFFIX))
        return pack_builder::Entry{path, {}, file};
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1.").arg(file);
        return std::nullopt;
    }
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("%1 is not a scene file.").arg(file);
        return std::nullopt;
    }
    return pack_builder::Entry{path, QCborValue::fromJsonValue(document.object()).toCbor(), {}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes a game pack from a game module build."));
    parser.addHelpOption();
    const QCommandLineOption boot_option(QStringLiteral("boot"), QStringLiteral("The launcher boot file."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption resource_option(QStringLiteral("resource"), QStringLiteral("Adds FILE as resource PATH."),
                                             QStringLiteral("PATH=FILE"));
    parser.addOptions({boot_option, resource_option});
    parser.addPositionalArgument(QStringLiteral("module"), QStringLiteral("The built game module."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("The pack to write."));
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2 || !parser.isSet(boot_option))
        return _fail(QStringLiteral("give --boot, the module and the output pack."));
    QString error;
    if (!runtime::Module::load(positional[0], &error))
        return _fail(error);

    QList<pack_builder::Entry> entries{{runtime::game_module_entry(), {}, positional[0]},
                                       {QStringLiteral("launcher_boot.cfg"), {}, parser.value(boot_option)}};
    for (const QString& resource : parser.values(resource_option)) {
        const qsizetype equals = resource.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return _fail(QStringLiteral("--resource takes PATH=FILE, not \"%1\".").arg(resource));
        const std::optional<pack_builder::Entry> entry = _entry(resource.left(equals), resource.mid(equals + 1),
                                                                &error);
        if (!entry)
            return _fail(error);
        entries << *entry;
    }
    error = pack_builder::write_pack(positional[1], entries);
    return error.isEmpty() ? 0 : _fail(error);
}
