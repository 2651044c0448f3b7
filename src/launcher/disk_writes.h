#pragma once

#include <QtGlobal>

// Help for a single thread that writes or reads a large file quickly without
// long stalls. Each call is a hint: where the system offers nothing of the
// kind it does nothing, and a failure changes nothing but speed. The disk
// work a hint starts is done by the system's own workers where it has them,
// never waited for by the caller; the caller may close its file at once.
namespace disk_writes {

// While a transfer runs: keeps memory that other threads allocated and this
// one frees from being handed back to the system piece by piece, as each
// such return costs milliseconds on the thread that frees. Each call is
// matched by one stop_keeping_freed_memory() once the transfer has ended.
void keep_freed_memory();

// Ends one keep_freed_memory(); after the last, memory goes back to the
// system again as it is freed. Called before the transfer's objects are
// deleted, so that what they free as they go is given back too.
void stop_keeping_freed_memory();

// Hands what the heaps hold free back to the system (one call of a few
// milliseconds); nothing while a transfer keeps freed memory.
void give_back_freed_memory();

// Starts writing out to the disk what was written to `fd` in [offset,
// offset + length), without waiting for it, not even for the disk to take
// the requests. Written data left to pile up in memory makes the system hold
// a later write back for hundreds of milliseconds until the disk has caught
// up; started early, the disk keeps up as the data comes. False when the
// hint was not taken because the disk is still busy with earlier ones: the
// caller asks again later, for the range grown meanwhile.
bool start_writeback(int fd, qint64 offset, qint64 length);

// Starts setting aside disk space for [offset, offset + length) of `fd`,
// without changing the file's size. A file written into space set aside
// needs no allocation on the disk as it is written out; allocating as the
// data is written out holds the file while the disk is read for its free
// space, and a write to the same file meanwhile waits, in the frame. Until
// finished() says the space is set aside the file must not be written: the
// system holds the file meanwhile. Returns a ticket for finished(), or 0
// when nothing was started (the system cannot do this outside the caller,
// or is busy); the file is then written as it is.
quint64 start_reserve(int fd, qint64 offset, qint64 length);

// Starts making what was written to `fd`, and the file system's record of
// everything written before, safe on the disk. A later save that waits for
// the disk then waits only for itself. A ticket for finished(), or 0 when
// nothing was started (the later save then waits for all of it).
quint64 start_flush(int fd);

// Whether the work of `ticket` is done, or failed (0 always is).
bool finished(quint64 ticket);

// Starts reading [offset, offset + length) of `fd` into the disk cache, so
// that a reader coming after finds it there instead of waiting for the disk.
// False, as above, when the disk is still busy with earlier hints.
bool start_readahead(int fd, qint64 offset, qint64 length);

// Whether the hints' disk work runs outside the calling thread.
bool hints_in_background();

// How much a writer lets pile up before it calls start_writeback().
inline constexpr qint64 WRITEBACK_STEP = 8 << 20;

} // namespace disk_writes
