#pragma once

#include <QtGlobal>

// Help for a single thread that writes a large file quickly without long
// stalls. Each call is a hint: where the system offers nothing of the kind it
// does nothing, and a failure changes nothing but speed.
namespace disk_writes {

// Keeps memory that other threads allocated and this one frees from being
// handed back to the system piece by piece: each such return costs
// milliseconds on the thread that frees. Once per process.
void keep_freed_memory();

// Sets aside disk space for `length` bytes from `offset` without changing the
// file's size, so later writes there cost less.
void reserve(int fd, qint64 offset, qint64 length);

// Gives back the space set aside beyond `size`, the file's size.
void release_reserve(int fd, qint64 size);

} // namespace disk_writes
