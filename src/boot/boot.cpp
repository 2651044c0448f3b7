#include "boot.h"

#include "runtime/app.h"
#include "runtime/modules.h"
#include "runtime/pack_signature.h"
#include "runtime/resources.h"
#include "runtime/state_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace boot {

namespace {
Q_LOGGING_CATEGORY(lc_boot_state, "velmora.boot", QtWarningMsg)
}

QString module_entry()
{
    return QStringLiteral("launcher/modules/") + runtime::module_platform() + QLatin1Char('/')
           + runtime::module_file_name(QStringLiteral("velmora_launcher"));
}

QString overlay_path()
{
    return runtime::user_data_dir() + QLatin1Char('/') + QLatin1String(OVERLAY);
}

QString state_path()
{
    return runtime::user_data_dir() + QLatin1Char('/') + QLatin1String(STATE);
}

QByteArray pack_public_key()
{
    return QByteArray::fromHex(VELMORA_PACK_PUBLIC_KEY);
}

namespace {

QString _verified_path()
{
    return runtime::user_data_dir() + QLatin1Char('/') + QLatin1String(OVERLAY_VERIFIED);
}

// The pack's signature: the last bytes of the file, so reading them costs
// nothing. It stands for the digest of everything before it.
QByteArray _signature_tail(const QString& path, qint64 size)
{
    QFile pack(path);
    if (size < runtime::pack_signature::COMMENT_SIZE || !pack.open(QIODevice::ReadOnly)
        || !pack.seek(size - runtime::pack_signature::COMMENT_SIZE))
        return {};
    return pack.read(runtime::pack_signature::COMMENT_SIZE).toBase64();
}

// What identifies the overlay pack as it is on disk now; "" when there is
// none. The inode and the change time are the system's own: copying a pack
// or a stamp, rewriting a file in place or setting its dates all change them.
QByteArray _overlay_identity()
{
    const QString path = overlay_path();
    const QFileInfo pack(path);
    if (!pack.isFile())
        return {};
    QByteArray identity = "key=" + pack_public_key().toHex();
#if defined(Q_OS_UNIX)
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    identity += " inode=" + QByteArray::number(quint64(status.st_dev)) + ':'
                + QByteArray::number(quint64(status.st_ino))
                + " changed=" + QByteArray::number(qint64(status.st_ctim.tv_sec)) + '.'
                + QByteArray::number(qint64(status.st_ctim.tv_nsec));
#else
    identity += " changed=" + QByteArray::number(pack.metadataChangeTime().toMSecsSinceEpoch());
#endif
    identity += " size=" + QByteArray::number(pack.size())
                + " modified=" + QByteArray::number(pack.lastModified().toMSecsSinceEpoch())
                + " signature=" + _signature_tail(path, pack.size()) + '\n';
    return identity;
}

} // namespace

bool overlay_verified(bool remember)
{
    const QByteArray identity = _overlay_identity();
    if (identity.isEmpty())
        return false;
    QFile stamp(_verified_path());
    if (stamp.open(QIODevice::ReadOnly) && stamp.read(1024) == identity)
        return true;
    if (runtime::pack_signature::verify(overlay_path(), pack_public_key()) != runtime::pack_signature::Verdict::valid)
        return false;
    // Without the stamp the next start checks the pack again: slower, not wrong.
    if (remember && !runtime::write_atomically(_verified_path(), identity))
        qCWarning(lc_boot_state) << "The update's check could not be remembered; the next start checks it again.";
    return true;
}

void remember_verified_overlay()
{
    if (const QByteArray identity = _overlay_identity();
        !identity.isEmpty() && !runtime::write_atomically(_verified_path(), identity))
        qCWarning(lc_boot_state) << "The update's check could not be remembered; the next start checks it again.";
}

OverlayState read_state()
{
    runtime::StateFile state;
    OverlayState out;
    if (!state.load(state_path()))
        return out;
    const QString section = QLatin1String(STATE_SECTION);
    out.version = state.value(section, QStringLiteral("version")).toString();
    // A count below zero would buy a broken overlay extra starts.
    out.attempts = qMax<qint64>(0, state.value(section, QStringLiteral("attempts"), qint64(0)).toLongLong());
    out.failed = state.value(section, QStringLiteral("failed")).toString();
    return out;
}

QString installed_version()
{
    const QString version = read_state().version;
    return QFileInfo(overlay_path()).isFile() ? version : QString();
}

QString pack_version(const runtime::Resources& resources)
{
    constexpr qint64 MAX_VERSION_BYTES = 256;
    const QString path = QLatin1String(VERSION_RESOURCE);
    // A packed resource's size is known before reading it.
    if (const auto info = resources.packed_info(path); info && info->size > MAX_VERSION_BYTES)
        return {};
    const std::optional<QByteArray> text = resources.read(path);
    if (!text || text->size() > MAX_VERSION_BYTES)
        return {};
    const QByteArray line = text->trimmed();
    for (const char c : line) {
        if (uchar(c) < 0x20 || c == 0x7f)
            return {};
    }
    return QString::fromUtf8(line);
}

QString modules_folder()
{
    return runtime::user_data_dir() + QStringLiteral("/launcher/modules");
}

QString extract_module(const runtime::Resources& resources, const QString& pack, const QString& folder, QString* error)
{
    const std::optional<runtime::Resources::PackedInfo> info = resources.packed_info(module_entry());
    if (!info || resources.pack_of(module_entry()) != pack) {
        *error = QStringLiteral("The update overlay holds no launcher module for this platform.");
        return {};
    }
    const QString name = QStringLiteral("%1-%2").arg(info->crc32, 8, 16, QLatin1Char('0')).arg(info->size);
    const QString path = folder + QLatin1Char('/') + name + QLatin1Char('/')
                         + runtime::module_file_name(QStringLiteral("velmora_launcher"));
    if (QFileInfo(path).size() == info->size)
        return path;
    // Reading the whole entry checks it against its CRC-32.
    const std::optional<QByteArray> binary = resources.read(module_entry());
    if (!binary || !runtime::write_atomically(path, *binary)) {
        *error = QStringLiteral("The update overlay's module could not be written.");
        return {};
    }
    return path;
}

void mark_started()
{
    // Only a start the start-up counted is confirmed: a start with
    // --no-update, or of the built-in launcher beside an overlay that is not
    // newer, leaves the state as it found it.
    const runtime::App* app = runtime::App::instance();
    if (!app || !app->overlay_start_counted())
        return;
    runtime::StateFile state;
    if (!state.load(state_path()))
        return;
    state.set_value(QLatin1String(STATE_SECTION), QStringLiteral("attempts"), qint64(0));
    // Nobody can act on it now; the log explains an update set aside later.
    if (!state.save(state_path()))
        qCWarning(lc_boot_state) << "The update's successful start could not be recorded in" << state_path();
}

} // namespace boot
