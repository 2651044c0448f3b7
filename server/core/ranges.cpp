/*
 * Parses a Range header by hand and picks the bytes to send. Syntax is judged before the file's
 * size: a malformed header falls back to the whole file, while a well-formed range with no byte
 * inside the file is unsatisfiable.
 */
#include "core/ranges.h"

#include <algorithm>

namespace server::ranges {

namespace {

bool _digits(const QByteArray& text, qint64& out)
{
    // 18 digits always fit in a qint64, so the conversion cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    out = text.toLongLong();
    return true;
}

Choice _whole(qint64 size)
{
    // An empty file gives end -1 and so length 0.
    return Choice{Kind::Whole, 0, size - 1};
}

Choice _unsatisfiable()
{
    return Choice{Kind::Unsatisfiable, 0, -1};
}

} // namespace

Choice choose(const QByteArray& header, qint64 size)
{
    const QByteArray value = header.trimmed();
    if (!value.toLower().startsWith("bytes="))
        return _whole(size);
    const QByteArray wanted = value.mid(6).trimmed();
    const qsizetype dash = wanted.indexOf('-');
    if (wanted.contains(',') || dash < 0)
        return _whole(size);
    const QByteArray first = wanted.left(dash).trimmed();
    const QByteArray last = wanted.mid(dash + 1).trimmed();
    qint64 start = 0;
    qint64 end = 0;
    if (first.isEmpty()) { // suffix: the last N bytes
        if (!_digits(last, end))
            return _whole(size);
        if (end == 0 || size == 0)
            return _unsatisfiable();
        // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" starts at 0.
        return Choice{Kind::Partial, std::max<qint64>(0, size - end), size - 1};
    }
    if (!_digits(first, start))
        return _whole(size);
    if (last.isEmpty())
        end = size - 1;
    else if (!_digits(last, end) || end < start)
        return _whole(size);
    if (start >= size)
        return _unsatisfiable();
    // With size 1000, "bytes=900-2000" becomes 900 to 999, a length of 100.
    return Choice{Kind::Partial, start, std::min(end, size - 1)};
}

} // namespace server::ranges
