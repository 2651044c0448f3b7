/*
 * Builds the HTTP Range value that covers the stored bytes of a set of archive entries, and turns
 * one entry's stored bytes back into its checked file. The two functions share no state: the
 * caller cuts the received bytes up by entry before handing them to `unpack`. Bytes come out only
 * when the stored size, unpacked size and SHA-256 all match the manifest entry.
 */
#include "entry_fetch.h"

#include "runtime/crypto.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace entry_fetch {

namespace {

struct Span {
    qint64 start = 0;
    qint64 end = 0; // exclusive
};

// Raw deflate (no zlib header, as in a ZIP) of `stored`, at most `limit`
// bytes. The output grows as it is made: a listed size alone never makes a
// large allocation.
std::optional<QByteArray> _inflate(const QByteArray& stored, qint64 limit)
{
    constexpr qint64 STEP = 1 << 20;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.constData()));
    stream.avail_in = uInt(stored.size());
    int result = Z_OK;
    // Input that stops early ends the loop too: with no progress possible, `inflate` returns
    // Z_BUF_ERROR. `next_out` is set anew on each pass because `resize` may move the buffer.
    while (result == Z_OK && qint64(out.size()) < limit) {
        const qint64 made = qint64(stream.total_out);
        out.resize(qsizetype(std::min(limit, made + STEP)));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + made);
        stream.avail_out = uInt(out.size() - made);
        result = inflate(&stream, Z_NO_FLUSH);
    }
    const qint64 produced = qint64(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    out.truncate(qsizetype(produced));
    return out;
}

} // namespace

QByteArray range_header(const QList<manifest::Entry>& entries)
{
    QList<Span> spans;
    for (const manifest::Entry& entry : entries) {
        // An entry without stored bytes has no last byte to name; if none has any, the result is
        // the bare "bytes=".
        if (entry.stored_size > 0)
            spans.append({entry.data_offset, entry.data_offset + entry.stored_size});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    QList<Span> joined;
    for (const Span& span : spans) {
        // Needs the sort by start. Touching spans merge as well: 0 to 100 and 100 to 150 become
        // "0-149", as HTTP ranges include their last byte. `max` keeps the longer end when one
        // span lies inside another.
        if (!joined.isEmpty() && span.start <= joined.last().end)
            joined.last().end = std::max(joined.last().end, span.end);
        else
            joined.append(span);
    }
    QByteArray header = "bytes=";
    for (qsizetype i = 0; i < joined.size(); ++i) {
        if (i > 0)
            header += ',';
        header += QByteArray::number(joined[i].start) + '-' + QByteArray::number(joined[i].end - 1);
    }
    return header;
}

std::optional<QByteArray> unpack(const QByteArray& stored, const manifest::Entry& entry)
{
    if (stored.size() != entry.stored_size || entry.size > std::numeric_limits<uInt>::max() - 1)
        return std::nullopt;
    // Any method but `stored` is taken as deflate. The extra byte of limit gives an empty entry a
    // pass through the loop, and lets output that is too long show: for 3 bytes listed the limit
    // is 4, and a fourth byte fails the size check.
    std::optional<QByteArray> file;
    if (entry.method == runtime::build_manifest::Method::stored)
        file = stored;
    else
        file = _inflate(stored, entry.size + 1);
    if (!file || file->size() != entry.size)
        return std::nullopt;
    runtime::crypto::Sha256 hash;
    hash.add(*file);
    if (hash.hex_digest() != entry.sha256)
        return std::nullopt;
    return file;
}

} // namespace entry_fetch
