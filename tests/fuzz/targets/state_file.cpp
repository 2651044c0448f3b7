// State files as read from the disk: any bytes. What reads must save to a
// text that reads back the same, and a value must read back as written.

#include "../fuzz_support.h"

#include "runtime/state_file.h"

VELMORA_FUZZ_TARGET()
{
    const QByteArray input = fuzz::bytes(data, size);
    if (const auto parsed = runtime::StateFile::parse(input)) {
        const QByteArray text = parsed->to_text();
        const auto again = runtime::StateFile::parse(text);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->to_text() == text);
    }
    if (const auto value = runtime::StateFile::decode_value(input)) {
        const QByteArray encoded = runtime::StateFile::encode_value(*value);
        const auto decoded = runtime::StateFile::decode_value(encoded);
        FUZZ_CHECK(decoded.has_value());
        FUZZ_CHECK(runtime::StateFile::encode_value(*decoded) == encoded);
    }
    return 0;
}
