#include "disk_writes.h"

namespace disk_writes {

void keep_freed_memory() {}
void give_back_freed_memory() {}
void reserve(int, qint64, qint64) {}
void release_reserve(int, qint64) {}
void start_writeback(int, qint64, qint64) {}

} // namespace disk_writes
