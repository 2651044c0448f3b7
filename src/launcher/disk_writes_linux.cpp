#include "disk_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace disk_writes {

namespace {

// Transfers under way that asked to keep freed memory.
int _keeping = 0;

} // namespace

void keep_freed_memory()
{
#ifdef __GLIBC__
    if (_keeping++ > 0)
        return;
    // The network client's thread allocates what arrives and the reading
    // thread frees it; with the default thresholds each free near the top of
    // that thread's heap gives pages back to the system, a call of 1-5 ms.
    // These are the largest values the allocator picks by itself. All
    // threads share the one heap, so that what is kept can be handed back
    // at the end (a thread's own heap gives back its top only when that
    // thread frees again, and the client's thread ends with the transfer).
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void give_back_freed_memory()
{
#ifdef __GLIBC__
    if (_keeping == 0 || --_keeping > 0)
        return;
    // The allocator's defaults again: the tens of MiB a fast transfer left
    // free go back to the system instead of staying with an idle launcher.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
#endif
}

void reserve(int fd, qint64 offset, qint64 length)
{
    if (fd < 0 || length <= 0)
        return;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) != 0) {
        // Out of space or not supported: nothing half reserved stays behind.
        struct stat info {};
        if (::fstat(fd, &info) == 0)
            release_reserve(fd, qint64(info.st_size));
    }
}

void release_reserve(int fd, qint64 size)
{
    if (fd < 0 || size < 0)
        return;
    const int result = ::ftruncate(fd, off_t(size));
    (void)result; // a hint: the space stays set aside until the file is removed
}

void start_writeback(int fd, qint64 offset, qint64 length)
{
    if (fd < 0 || length <= 0)
        return;
    const int result = ::sync_file_range(fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
    (void)result; // a hint: the data is written out later all the same
}

} // namespace disk_writes
