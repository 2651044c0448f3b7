#include "boot.h"

#include "runtime/app.h"
#include "runtime/modules.h"
#include "runtime/pack_signature.h"
#include "runtime/state_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace boot {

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

// What identifies the overlay pack as it is on disk now; "" when there is none.
QByteArray _overlay_identity()
{
    const QFileInfo pack(overlay_path());
    if (!pack.isFile())
        return {};
    return "size=" + QByteArray::number(pack.size())
           + " modified=" + QByteArray::number(pack.lastModified().toMSecsSinceEpoch()) + '\n';
}

} // namespace

bool overlay_verified()
{
    const QByteArray identity = _overlay_identity();
    if (identity.isEmpty())
        return false;
    QFile stamp(_verified_path());
    if (stamp.open(QIODevice::ReadOnly) && stamp.read(256) == identity)
        return true;
    if (runtime::pack_signature::verify(overlay_path(), pack_public_key()) != runtime::pack_signature::Verdict::valid)
        return false;
    runtime::write_atomically(_verified_path(), identity);
    return true;
}

void remember_verified_overlay()
{
    if (const QByteArray identity = _overlay_identity(); !identity.isEmpty())
        runtime::write_atomically(_verified_path(), identity);
}

qint64 _to_int(const QString& part)
{
    // Digits make up the number, everything else is skipped; a minus sign met
    // while the number is still zero flips the sign.
    qint64 number = 0;
    bool negative = false;
    for (const QChar c : part) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            if (number < (std::numeric_limits<qint64>::max() - 9) / 10)
                number = number * 10 + (c.unicode() - '0');
        } else if (c == QLatin1Char('-') && number == 0) {
            negative = !negative;
        }
    }
    return negative ? -number : number;
}

bool _newer(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        const qint64 x = i < left.size() ? _to_int(left[i]) : 0;
        const qint64 y = i < right.size() ? _to_int(right[i]) : 0;
        if (x != y)
            return x > y;
    }
    return false;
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
    state.save(state_path());
}

} // namespace boot
