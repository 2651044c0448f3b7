#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The built-in list of game servers. Each address is kept sealed (AES-256-CBC
// under a key split into two build-time tables) and unsealed on use. The
// tables and the sealed address of "Main" are build settings
// (VELMORA_SERVER_KEY_MASK, VELMORA_SERVER_KEY_PART, VELMORA_MAIN_SERVER_SEALED).
namespace online_servers {

struct Server {
    QString name;
    QString sealed;
};

// Entry 0 is the default server.
extern const QList<Server> SERVERS;

int count();
// The entry's name; "" when `index` is out of range.
QString server_name(int index);
// The unsealed address of the entry; "" when the index is out of range or
// the entry does not unseal.
QString address(int index = 0);
// `value` stripped and sealed under the build's key with a fresh random IV.
// Makes build data; nothing calls it at run time.
QString seal(const QString& value);

// The address sealed in `sealed` under the build's key; "" when it does not
// unseal.
QString unseal(const QString& sealed);

// The same two operations under an explicit 32-byte key (the sealing tool
// seals for other builds' tables with these).
QString seal(const QString& value, const QByteArray& key);
QString unseal(const QString& sealed, const QByteArray& key);
// The key made of two 32-byte tables: byte i is mask[i] XOR part[i].
// Empty when either table is not 32 bytes.
QByteArray key_of(const QByteArray& mask, const QByteArray& part);

} // namespace online_servers
