/*
 * Does no disk work; each call returns an answer that lets callers proceed.
 */
#include "disk_writes.h"

namespace disk_writes {

void keep_freed_memory() {}
void stop_keeping_freed_memory() {}
void give_back_freed_memory() {}
bool start_writeback(int, qint64, qint64)
{
    // Counts as taken, so the caller moves on instead of asking again.
    return true;
}

quint64 start_reserve(int, qint64, qint64)
{
    return 0;
}

quint64 start_flush(int)
{
    return 0;
}

bool finished(quint64)
{
    return true;
}

bool start_readahead(int, qint64, qint64)
{
    return true;
}

bool hints_in_background()
{
    return false;
}

} // namespace disk_writes
