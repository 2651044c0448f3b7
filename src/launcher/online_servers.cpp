#include "online_servers.h"

#include "runtime/crypto.h"

namespace online_servers {

namespace {

constexpr int IV_SIZE = 16;
constexpr int BLOCK = 16;
constexpr int KEY_SIZE = 32;

// Build data, handed in by the build as hexadecimal and Base64 text.
QByteArray _build_key()
{
    return key_of(QByteArray::fromHex(VELMORA_SERVER_KEY_MASK), QByteArray::fromHex(VELMORA_SERVER_KEY_PART));
}

} // namespace

const QList<Server> SERVERS{
    {QStringLiteral("Main"), QStringLiteral(VELMORA_MAIN_SERVER_SEALED)},
};

int count()
{
    return int(SERVERS.size());
}

QString server_name(int index)
{
    return index >= 0 && index < count() ? SERVERS.at(index).name : QString();
}

QString address(int index)
{
    if (index < 0 || index >= count())
        return {};
    return unseal(SERVERS.at(index).sealed);
}

QString unseal(const QString& sealed)
{
    return unseal(sealed, _build_key());
}

QString seal(const QString& value)
{
    return seal(value, _build_key());
}

QByteArray key_of(const QByteArray& mask, const QByteArray& part)
{
    if (mask.size() != KEY_SIZE || part.size() != KEY_SIZE)
        return {};
    QByteArray key(KEY_SIZE, Qt::Uninitialized);
    for (int i = 0; i < KEY_SIZE; ++i)
        key[i] = char(mask[i] ^ part[i]);
    return key;
}

QString seal(const QString& value, const QByteArray& key)
{
    QByteArray plain = value.trimmed().toUtf8();
    const int fill = BLOCK - int(plain.size() % BLOCK);
    plain.append(fill, char(fill));
    const QByteArray iv = runtime::crypto::random_bytes(IV_SIZE);
    const auto cipher = runtime::crypto::aes256_cbc_encrypt(plain, key, iv);
    if (!cipher)
        return {};
    // The cipher pads once more with a whole block of its own; CBC output is
    // block by block, so dropping that block leaves exactly our sealed form.
    return QString::fromLatin1((iv + cipher->left(plain.size())).toBase64());
}

QString unseal(const QString& sealed, const QByteArray& key)
{
    const auto decoded = QByteArray::fromBase64Encoding(sealed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QByteArray& data = *decoded;
    if (data.size() < IV_SIZE + BLOCK || data.size() % BLOCK != 0)
        return {};
    const auto plain = runtime::crypto::aes256_cbc_decrypt_raw(data.mid(IV_SIZE), key, data.left(IV_SIZE));
    if (!plain || plain->isEmpty())
        return {};
    // Only the last fill byte is examined, as the sealed data was always made.
    const int fill = quint8(plain->back());
    if (fill < 1 || fill > BLOCK || fill > plain->size())
        return {};
    return QString::fromUtf8(plain->left(plain->size() - fill));
}

} // namespace online_servers
