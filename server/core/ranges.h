#pragma once

#include <QByteArray>

namespace server::ranges {

enum class Kind { Whole, Partial, Unsatisfiable };

// What to send for a "Range" header on a file of `size` bytes. One range is
// served (end clamped to the file); several ranges, other units and malformed
// headers are answered with the whole file, as HTTP allows.
struct Choice {
    Kind kind = Kind::Whole;
    qint64 start = 0;
    qint64 end = -1; // inclusive

    qint64 length() const { return end - start + 1; }
};

Choice choose(const QByteArray& header, qint64 size);

} // namespace server::ranges
