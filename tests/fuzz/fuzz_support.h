#pragma once

// What the fuzz targets share: the entry point libFuzzer calls, a Qt core
// application for code that needs one, and a check that fails loudly (under
// the fuzzing engine and in the corpus replay alike).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define VELMORA_FUZZ_TARGET() extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)

namespace fuzz {

// The input as bytes, without a copy; valid for the call only.
inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Makes the one QCoreApplication of the process on first use.
void ensure_app();

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : fuzz::fail(#condition, __FILE__, __LINE__))
