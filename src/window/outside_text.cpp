/*
 * Keeps texts from outside within bounds and shows them as plain characters. Long texts are cut
 * before they reach a widget, and counts are capped. The label measures and paints with the same
 * line layout, so the height it asks for is the height its lines take.
 */
#include "outside_text.h"

#include "launcher/api.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace window {

QString bounded(const QString& text, int limit)
{
    // Cheap for the usual short text: a text of `limit` UTF-16 units or
    // fewer cannot hold more than `limit` characters.
    if (text.size() <= limit)
        return text;
    // Past this point the text has more than `limit` units but perhaps not more characters. Three
    // emoji take 6 units: with a limit of 3 the cut keeps all 6, the sizes match, and the text is
    // returned without a mark.
    const QString head = api::cut(text, limit);
    return head.size() == text.size() ? text : head + CUT_MARK;
}

// 99 gives "99", 100 gives "99+".
QString shown_count(qint64 count)
{
    return count > COUNT_SHOWN_MAX ? QStringLiteral("%1+").arg(COUNT_SHOWN_MAX) : QString::number(count);
}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

// Stacks the lines from y = 0 and rounds the total up, so a fractional last line is not clipped.
// The caller keeps the layout and can read the placed lines from it.
int WrappingLabel::_lay_out(QTextLayout& layout, int width) const
{
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setText(text());
    layout.setFont(font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    const qreal leading = fontMetrics().leading();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins can eat up the whole width; a line still gets at least one pixel.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height() + leading;
    }
    layout.endLayout();
    return int(std::ceil(height));
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    return _lay_out(layout, width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    // As wide as the text on one line, but no wider than a reading line;
    // as high as it then wraps.
    const QMargins margins = contentsMargins();
    // Only the first LINE_MAX_CHARS units are measured. That is enough to reach the cap below for
    // ordinary text and keeps the cost from growing with the text.
    const int line = fontMetrics().horizontalAdvance(text().left(LINE_MAX_CHARS));
    const int width = std::min(line, fontMetrics().averageCharWidth() * 60) + margins.left() + margins.right();
    // A minimum width set on the label wins over the computed one, and the height must be worked
    // out for the width that is really reported.
    return QSize(std::max(width, minimumWidth()), heightForWidth(std::max(width, minimumWidth())));
}

// Deliberately small: a hint taken from the longest word would let that word widen the layout.
QSize WrappingLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().averageCharWidth() * 4, fontMetrics().height());
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    const QRect area = contentsRect();
    QTextLayout layout;
    const int height = _lay_out(layout, area.width());
    // With an area 100 high and text of 60, 40 is left over: centred text starts 20 down, bottom
    // text 40 down. Text of 120 leaves 0 and starts at the top.
    int top = area.top();
    // Taller than its room, the text shows its beginning.
    const int room = std::max(0, area.height() - height);
    if (alignment() & Qt::AlignVCenter)
        top += room / 2;
    else if (alignment() & Qt::AlignBottom)
        top += room;
    // Line by line through the style, which gives labels their look.
    QPainter painter(this);
    const int across = int(alignment() & Qt::AlignHorizontal_Mask);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const QRect place(area.left(), top + int(line.y()), area.width(), int(std::ceil(line.height())));
        if (place.bottom() < 0 || place.top() > height + area.top() + area.height())
            continue;
        // The space at which a line wrapped belongs to that line; trimming it keeps centred and
        // right-aligned lines in place. The single-line flag stops the style from wrapping again.
        style()->drawItemText(&painter, place, across | Qt::AlignTop | Qt::TextSingleLine, palette(), isEnabled(),
                              text().mid(line.textStart(), line.textLength()).trimmed(), foregroundRole());
    }
}

void set_plain_tool_tip(QWidget* widget, const QString& text)
{
    const QString shown = bounded(text, LINE_MAX_CHARS);
    // Empty text clears the tooltip, where an escaped empty paragraph would still count as one.
    widget->setToolTip(shown.isEmpty() ? QString() : Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal));
    widget->setAccessibleDescription(shown);
}

} // namespace window
