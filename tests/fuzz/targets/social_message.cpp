// Messages of the social service as the launcher receives them: the input is
// a run of text messages split at record separators (0x1e), handled in turn
// by one service. What the service passes on is cut and checked as it says.

#include "../fuzz_support.h"

#include "launcher/social.h"
#include "runtime/frame_clock.h"

#include <QRegularExpression>

VELMORA_FUZZ_TARGET()
{
    fuzz::ensure_app();
    runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
    social::Social service(clock);
    static const QRegularExpression join_code(QRegularExpression::anchoredPattern(social::Social::JOIN_CODE_PATTERN));
    QObject::connect(&service, &social::Social::notice, &service,
                     [](const QString& text) { FUZZ_CHECK(text.toUcs4().size() <= social::Social::NOTICE_MAX_CHARS); });
    QObject::connect(&service, &social::Social::join_ready, &service,
                     [](const QString&, const QString& code, bool) { FUZZ_CHECK(join_code.match(code).hasMatch()); });

    for (const QByteArray& message : fuzz::bytes(data, size).split('\x1e')) {
        service._handle(QString::fromUtf8(message));
        FUZZ_CHECK(service.unread_total() >= 0);
        for (const QJsonValue& record : service.friends())
            FUZZ_CHECK(record.isObject());
    }
    return 0;
}
