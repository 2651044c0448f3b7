#include "outside_text.h"

#include "launcher/api.h"

#include <QTextDocument>
#include <QWidget>

namespace window {

QString bounded(const QString& text, int limit)
{
    // Cheap for the usual short text: a text of `limit` UTF-16 units or
    // fewer cannot hold more than `limit` characters.
    if (text.size() <= limit)
        return text;
    const QString head = api::cut(text, limit);
    return head.size() == text.size() ? text : head + CUT_MARK;
}

QString shown_count(qint64 count)
{
    return count > COUNT_SHOWN_MAX ? QStringLiteral("%1+").arg(COUNT_SHOWN_MAX) : QString::number(count);
}

void set_plain_tool_tip(QWidget* widget, const QString& text)
{
    const QString shown = bounded(text, LINE_MAX_CHARS);
    widget->setToolTip(shown.isEmpty() ? QString() : Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal));
    widget->setAccessibleDescription(shown);
}

} // namespace window
