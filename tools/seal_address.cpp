// velmora-seal-address: makes the sealed server address of the build data.
//
//   velmora-seal-address ADDRESS
//       seals ADDRESS under this build's key tables
//   velmora-seal-address --mask=HEX --part=HEX ADDRESS
//       seals it under the given tables (64 hexadecimal digits each)
//   velmora-seal-address --new-key ADDRESS
//       draws two fresh random tables and seals it under them
//
// Prints the CMake cache settings to configure a build with, and checks that
// the sealed text unseals to the address before printing anything.
#include "launcher/online_servers.h"

#include "runtime/crypto.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

namespace {

int _usage(QTextStream& err)
{
    err << "usage: velmora-seal-address [--new-key | --mask=HEX --part=HEX] ADDRESS\n";
    return 2;
}

QByteArray _table(const QString& hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    return bytes.size() == 32 && bytes.toHex() == hex.toLower().toLatin1() ? bytes : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QString address;
    QString mask_hex;
    QString part_hex;
    bool new_key = false;
    for (const QString& arg : app.arguments().mid(1)) {
        if (arg == QLatin1String("--new-key"))
            new_key = true;
        else if (arg.startsWith(QLatin1String("--mask=")))
            mask_hex = arg.mid(7);
        else if (arg.startsWith(QLatin1String("--part=")))
            part_hex = arg.mid(7);
        else if (arg.startsWith(QLatin1String("--")) || !address.isEmpty())
            return _usage(err);
        else
            address = arg;
    }
    if (address.trimmed().isEmpty() || (new_key && (!mask_hex.isEmpty() || !part_hex.isEmpty()))
        || mask_hex.isEmpty() != part_hex.isEmpty())
        return _usage(err);

    QString sealed;
    QString check;
    QString tables;
    if (mask_hex.isEmpty() && !new_key) {
        sealed = online_servers::seal(address);
        check = online_servers::unseal(sealed);
    } else {
        const QByteArray mask = new_key ? runtime::crypto::random_bytes(32) : _table(mask_hex);
        const QByteArray part = new_key ? runtime::crypto::random_bytes(32) : _table(part_hex);
        const QByteArray key = online_servers::key_of(mask, part);
        if (key.isEmpty()) {
            err << "velmora-seal-address: each table must be 64 hexadecimal digits\n";
            return 2;
        }
        sealed = online_servers::seal(address, key);
        check = online_servers::unseal(sealed, key);
        tables = QStringLiteral("-DVELMORA_SERVER_KEY_MASK=%1\n-DVELMORA_SERVER_KEY_PART=%2\n")
                     .arg(QString::fromLatin1(mask.toHex()), QString::fromLatin1(part.toHex()));
    }
    if (sealed.isEmpty() || check != address.trimmed()) {
        err << "velmora-seal-address: sealing failed\n";
        return 1;
    }
    out << tables << "-DVELMORA_MAIN_SERVER_SEALED=" << sealed << '\n';
    return 0;
}
