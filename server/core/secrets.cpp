/*
 * Finds the signing key in the environment or in a key file, making the file when there is none.
 * Keys are kept as hex text and handed out as raw bytes. Failures return an empty key with a
 * sentence in `error`, so callers can test either.
 */
#include "core/secrets.h"

#include "runtime/crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace server::secrets {

namespace {

constexpr int KEY_BYTES = 32;

// An odd digit count fails too: "abc" decodes to the bytes 0a bc, which turn back into "0abc".
// Empty text gives an empty key, which the callers' length checks refuse.
QByteArray _from_hex(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    const QByteArray key = QByteArray::fromHex(trimmed);
    // fromHex skips junk silently: only accept a clean round trip.
    return key.toHex() == trimmed.toLower() ? key : QByteArray();
}

} // namespace

QByteArray load_or_create_key(const QString& path, int bytes, QString& error)
{
    QFile file(path);
    // An existing file is never overwritten, even when damaged, since a new key would no longer
    // match what the old one signed. A key longer than `bytes` is accepted whole.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("Could not read the key file %1.").arg(path);
            return {};
        }
        const QByteArray key = _from_hex(file.readAll());
        if (key.size() < bytes)
            error = QStringLiteral("The key file %1 is damaged; remove it to make a new key.").arg(path);
        return key.size() < bytes ? QByteArray() : key;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // NewOnly fails if the file has appeared since the check above, so another process's key is
    // not replaced. The permissions are narrowed while the file is still empty, before the key is
    // written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = QStringLiteral("Could not create the key file %1.").arg(path);
        return {};
    }
    const QByteArray key = runtime::crypto::random_bytes(bytes);
    // flush() brings out write errors that buffering would hide. The partial file is removed, or
    // the next call would find it and report it as damaged.
    if (key.size() != bytes || file.write(key.toHex() + '\n') < 0 || !file.flush()) {
        file.remove();
        error = QStringLiteral("Could not write the key file %1.").arg(path);
        return {};
    }
    return key;
}

QByteArray signing_key(const QString& data_dir, const QProcessEnvironment& env, QString& error)
{
    const QString from_env = env.value(QStringLiteral("VELMORA_SIGNING_KEY"));
    // A variable that is set but unusable is an error; it does not fall back to the key file,
    // which would quietly sign with another key.
    if (!from_env.isEmpty()) {
        const QByteArray key = _from_hex(from_env.toLatin1());
        if (key.size() < KEY_BYTES)
            error = QStringLiteral("VELMORA_SIGNING_KEY must be at least 64 hexadecimal digits.");
        return key.size() < KEY_BYTES ? QByteArray() : key;
    }
    return load_or_create_key(QDir(data_dir).filePath(QStringLiteral("signing.key")), KEY_BYTES, error);
}

} // namespace server::secrets
