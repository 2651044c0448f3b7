// velmora-pack: makes an update overlay pack from a launcher module build.
//
//   velmora-pack [--version 1.0.2] [--resource launcher/slides/a.jpg=a.jpg]...
//                [--resources DIR] [--unchecked] [--key KEY.pem] MODULE OUTPUT
//   velmora-pack --key KEY.pem --sign PACK
//   velmora-pack --new-key KEY.pem
//
// The pack holds `launcher/version`, MODULE at the module path the boot loads
// it from, and the given resources (a folder's files under their relative
// paths). Without --version the module's own version is used. With --key the
// pack is signed with that Ed25519 private key; launchers install only packs
// signed with the key whose public half they were built with. --sign signs a
// pack made elsewhere. --new-key makes a key pair and prints the public key,
// the value of the build setting VELMORA_PACK_PUBLIC_KEY.

#include "pack_builder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>

#include <cstdio>

namespace {

int _fail(const QString& message)
{
    std::fprintf(stderr, "velmora-pack: %s\n", qPrintable(message));
    return 1;
}

QString _add_folder(const QString& folder, QList<pack_builder::Entry>& resources)
{
    const QDir root(folder);
    if (!root.exists())
        return QStringLiteral("The folder %1 does not exist.").arg(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    files.sort(); // the same input gives the same pack
    for (const QString& file : files)
        resources << pack_builder::Entry{root.relativeFilePath(file), {}, file};
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes an update overlay pack from a launcher module build."));
    parser.addHelpOption();
    const QCommandLineOption version_option(QStringLiteral("version"),
                                            QStringLiteral("The overlay's version (default: the module's)."),
                                            QStringLiteral("version"));
    const QCommandLineOption resource_option(QStringLiteral("resource"), QStringLiteral("Adds FILE as resource PATH."),
                                             QStringLiteral("PATH=FILE"));
    const QCommandLineOption folder_option(QStringLiteral("resources"),
                                           QStringLiteral("Adds every file under DIR by its relative path."),
                                           QStringLiteral("DIR"));
    const QCommandLineOption unchecked_option(QStringLiteral("unchecked"),
                                              QStringLiteral("Packs the module without loading it first."));
    const QCommandLineOption key_option(QStringLiteral("key"),
                                        QStringLiteral("Signs the pack with the Ed25519 private key in KEY (PEM)."),
                                        QStringLiteral("KEY"));
    const QCommandLineOption sign_option(
        QStringLiteral("sign"), QStringLiteral("Signs the existing pack PACK with --key and writes nothing else."),
        QStringLiteral("PACK"));
    const QCommandLineOption new_key_option(
        QStringLiteral("new-key"), QStringLiteral("Writes a new private key to KEY and prints its public key."),
        QStringLiteral("KEY"));
    parser.addOptions(
        {version_option, resource_option, folder_option, unchecked_option, key_option, sign_option, new_key_option});
    parser.addPositionalArgument(QStringLiteral("module"), QStringLiteral("The built launcher module."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("The pack to write."));
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(new_key_option)) {
        QString public_key;
        const QString error = pack_builder::new_signing_key(parser.value(new_key_option), &public_key);
        if (!error.isEmpty())
            return _fail(error);
        std::printf("%s\n", qPrintable(public_key));
        return 0;
    }
    if (parser.isSet(sign_option)) {
        if (!parser.isSet(key_option) || !positional.isEmpty())
            return _fail(QStringLiteral("--sign takes the pack and --key, nothing else."));
        const QString error = pack_builder::sign_pack(parser.value(sign_option), parser.value(key_option));
        return error.isEmpty() ? 0 : _fail(error);
    }
    if (positional.size() != 2)
        return _fail(QStringLiteral("give the module and the output pack."));

    pack_builder::Overlay overlay;
    overlay.version = parser.value(version_option);
    overlay.module_file = positional[0];
    overlay.check_module = !parser.isSet(unchecked_option);
    overlay.signing_key = parser.value(key_option);
    for (const QString& folder : parser.values(folder_option)) {
        const QString error = _add_folder(folder, overlay.resources);
        if (!error.isEmpty())
            return _fail(error);
    }
    for (const QString& resource : parser.values(resource_option)) {
        const qsizetype equals = resource.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return _fail(QStringLiteral("--resource takes PATH=FILE, not \"%1\".").arg(resource));
        overlay.resources << pack_builder::Entry{resource.left(equals), {}, resource.mid(equals + 1)};
    }

    const QString error = pack_builder::write_overlay(positional[1], overlay);
    if (!error.isEmpty())
        return _fail(error);
    return 0;
}
