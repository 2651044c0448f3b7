// Generated game builds for the benchmarks: ZIP archives laid out like a
// game's (folders of small assets, one large pack file, the program), with
// content that compresses like a game's. The same arguments give the same
// bytes, so an archive made once can be reused.
#include "game_archive.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace bench {

// Every step is reversible, so different inputs give different results, and only 0 gives 0. The +
// 1 in _fill_block thus keeps seed 0, block 0 away from a zero state, which its generator could
// not leave.
quint64 mix(quint64 x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

namespace {

constexpr int FILES_PER_FOLDER = 64;
constexpr qint64 SMALL_MIN = 1024;
constexpr qint64 SMALL_MAX = 40 * 1024;
constexpr qint64 BLOCK = 4096;

// Game-like content: half the blocks incompressible (compressed textures,
// audio), half text-like (words of a small vocabulary: scripts, tables,
// meshes); the same bytes for the same seed and offset.
void _fill_block(quint64 seed, quint64 block, unsigned char* out)
{
    static const char* const WORDS[] = {"vertex ",  "normal ",    "0.125, ", "-1.000, ",  "texture ", "quest_",
                                        "id=",      "\"name\": ", "level ",  "spawn ",    "true, ",   "false, ",
                                        "0x7f3a, ", "{ ",         "}\n",     "rotation ", "scale ",   "1.0, ",
                                        "enemy_",   "item_",      "shader ", "uv ",       "; ",       "42, "};
    constexpr int WORD_COUNT = int(sizeof(WORDS) / sizeof(WORDS[0]));
    quint64 state = mix(seed * 0x9e3779b97f4a7c15ULL + block + 1);
    const bool random = (state & 1) != 0;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    if (random) {
        // BLOCK is a multiple of 8, so 512 values fill it exactly; another size could write past
        // the end of out.
        for (qint64 i = 0; i < BLOCK; i += 8) {
            const quint64 value = next();
            memcpy(out + i, &value, 8);
        }
        return;
    }
    qint64 i = 0;
    while (i < BLOCK) {
        const char* word = WORDS[next() % WORD_COUNT];
        // The last word is cut where the block ends: each block is generated on its own, and
        // nothing carries over into the next.
        for (; *word && i < BLOCK; ++word)
            out[i++] = (unsigned char)*word;
    }
}

// What libzip hands back to _generate for one entry. _add_generated allocates it, and once a
// source holds it, the ZIP_SOURCE_FREE command deletes it.
struct Generated {
    quint64 seed;
    quint64 size;
    // Next byte to produce; it never exceeds size, so the subtraction in the read cannot wrap.
    quint64 position = 0;
    zip_error_t error;
    unsigned char block[BLOCK];
};

zip_int64_t _generate(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<Generated*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        auto* out = static_cast<unsigned char*>(data);
        const zip_uint64_t n = std::min<zip_uint64_t>(length, source->size - source->position);
        zip_uint64_t done = 0;
        // A read may start and stop anywhere in a block. From position 5000 with n 8192 it takes
        // 3192 bytes of block 1 from offset 904, all 4096 of block 2, then 904 of block 3.
        while (done < n) {
            const quint64 at = source->position + done;
            const quint64 offset = at % BLOCK;
            _fill_block(source->seed, at / BLOCK, source->block);
            const zip_uint64_t take = std::min<zip_uint64_t>(n - done, BLOCK - offset);
            memcpy(out + done, source->block + offset, take);
            done += take;
        }
        source->position += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = source->size;
        stat->mtime = 1700000000;
        stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*stat);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list ends at -1. Seeking is not in it, so libzip reads the entry from front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

bool _add_generated(zip_t* zip, const QByteArray& name, quint64 seed, quint64 size)
{
    auto* state = new Generated{seed, size, 0, {}, {}};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(zip, _generate, state);
    if (!source) {
        // No source exists to own the state, so it is deleted directly; further down,
        // zip_source_free does it through ZIP_SOURCE_FREE.
        delete state;
        return false;
    }
    const zip_int64_t index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    // Unix permissions sit in the upper 16 bits: a regular file, readable by all and writable by
    // its owner.
    zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, 0100644u << 16);
    return true;
}

} // namespace

bool make_game_archive(const QString& path, int small_files, qint64 large_entry)
{
    // An existing file is kept whatever its size or layout, so new arguments take effect only
    // after it is removed.
    if (QFileInfo::exists(path))
        return true;
    const QString temporary = path + QStringLiteral(".tmp");
    QFile::remove(temporary);
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(temporary).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    bool ok = zip_dir_add(zip, "bin", ZIP_FL_ENC_UTF_8) >= 0 && _add_generated(zip, "bin/game", 0, 4096);
    for (int i = 0; ok && i < small_files; ++i) {
        const int folder = i / FILES_PER_FOLDER;
        if (i % FILES_PER_FOLDER == 0)
            ok = zip_dir_add(zip,
                             QStringLiteral("data/pack%1").arg(folder, 4, 10, QLatin1Char('0')).toUtf8().constData(),
                             ZIP_FL_ENC_UTF_8)
                 >= 0;
        // The + 1 makes both limits reachable: sizes run from 1024 to 40960 bytes.
        const quint64 size = SMALL_MIN + mix(quint64(i) + 77) % quint64(SMALL_MAX - SMALL_MIN + 1);
        ok = ok
             && _add_generated(
                 zip, QStringLiteral("data/pack%1/asset%2.bin").arg(folder, 4, 10, QLatin1Char('0')).arg(i).toUtf8(),
                 quint64(i) + 1, size);
    }
    ok = ok && _add_generated(zip, "data/world.pak", 999999, quint64(large_entry));
    // zip_close does the writing and calls _generate for the content, so write errors appear here.
    // On failure it leaves the archive open, hence the discard.
    if (!ok || zip_close(zip) != 0) {
        zip_discard(zip);
        return false;
    }
    // The final name appears only after a successful close, so an interrupted run leaves no
    // partial archive for the exists check to accept.
    return QFile::rename(temporary, path);
}

} // namespace bench
