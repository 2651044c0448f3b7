#pragma once

#include <QtGlobal>

// Help for a single thread that writes a large file quickly without long
// stalls. Each call is a hint: where the system offers nothing of the kind it
// does nothing, and a failure changes nothing but speed.
namespace disk_writes {

// While a transfer runs: keeps memory that other threads allocated and this
// one frees from being handed back to the system piece by piece, as each
// such return costs milliseconds on the thread that frees. Each call is
// matched by one give_back_freed_memory() once the transfer has ended.
void keep_freed_memory();

// Ends one keep_freed_memory(); after the last, what was kept goes back to
// the system (one call of a few milliseconds).
void give_back_freed_memory();

// Sets aside disk space for `length` bytes from `offset` without changing the
// file's size, so later writes there cost less.
void reserve(int fd, qint64 offset, qint64 length);

// Gives back the space set aside beyond `size`, the file's size.
void release_reserve(int fd, qint64 size);

// Starts writing out to the disk what was written to `fd` in [offset,
// offset + length), without waiting for it. Written data left to pile up in
// memory makes the system hold a later write back for hundreds of
// milliseconds until the disk has caught up; started early, the disk keeps
// up as the data comes.
void start_writeback(int fd, qint64 offset, qint64 length);

// How much a writer lets pile up before it calls start_writeback().
inline constexpr qint64 WRITEBACK_STEP = 8 << 20;

} // namespace disk_writes
