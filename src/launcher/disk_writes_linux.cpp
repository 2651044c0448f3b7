#include "disk_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace disk_writes {

void keep_freed_memory()
{
#ifdef __GLIBC__
    static bool done = false;
    if (done)
        return;
    done = true;
    // The network client's thread allocates what arrives and the reading
    // thread frees it; with the default thresholds each free near the top of
    // that thread's heap gives pages back to the system, a call of 1-5 ms.
    // These are the largest values the allocator picks by itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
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

} // namespace disk_writes
