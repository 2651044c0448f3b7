#include "disk_writes.h"

#include <liburing.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace disk_writes {

namespace {

// Transfers under way that asked to keep freed memory.
int _keeping = 0;

// Disk work carried out by the kernel's own workers. Starting write-back
// from the writing thread submits the disk requests there, and the block
// layer holds a submitter back whenever the disk is behind: a frame then
// waits hundreds of milliseconds in what is only a hint. The same goes for
// reading ahead of a reader. Handed to a ring, the request is queued without
// waiting, and the kernel worker that carries it out is the one held back.
//
// Each request works on a duplicate of the caller's descriptor, closed by a
// linked request once the work was done, so the caller may close its file
// at any time. Used by one thread only.
class DiskRing {
public:
    DiskRing()
    {
        if (io_uring_queue_init(ENTRIES, &_ring, 0) != 0)
            return;
        _ready = _supported();
        if (!_ready)
            io_uring_queue_exit(&_ring);
    }
    ~DiskRing()
    {
        if (_ready)
            io_uring_queue_exit(&_ring);
    }
    DiskRing(const DiskRing&) = delete;
    DiskRing& operator=(const DiskRing&) = delete;

    // The ring's request holds a length of 32 bits: a longer range is cut.
    static constexpr qint64 MAX_LENGTH = 1LL << 30;

    bool ready() const { return _ready; }

    // Queues the write-back of [offset, offset + length) of `fd`.
    bool write_back(int fd, qint64 offset, qint64 length)
    {
        return _queue(fd, [&](io_uring_sqe* sqe, int copy) {
            io_uring_prep_sync_file_range(sqe, copy, unsigned(length), quint64(offset), SYNC_FILE_RANGE_WRITE);
        });
    }

    // Queues setting aside [offset, offset + length) of `fd`; its ticket, or
    // 0 when it was not queued.
    quint64 reserve(int fd, qint64 offset, qint64 length)
    {
        return _queue_tracked(fd, [&](io_uring_sqe* sqe, int copy) {
            io_uring_prep_fallocate(sqe, copy, FALLOC_FL_KEEP_SIZE, quint64(offset), quint64(length));
        });
    }

    // Queues a flush of `fd` to the disk; its ticket, or 0.
    quint64 flush(int fd)
    {
        return _queue_tracked(fd, [&](io_uring_sqe* sqe, int copy) { io_uring_prep_fsync(sqe, copy, 0); });
    }

    bool done(quint64 ticket)
    {
        _reap();
        return std::find(_tracked.begin(), _tracked.end(), ticket) == _tracked.end();
    }

    // Queues reading [offset, offset + length) of `fd` into the disk cache.
    bool read_ahead(int fd, qint64 offset, qint64 length)
    {
        return _queue(fd, [&](io_uring_sqe* sqe, int copy) {
            io_uring_prep_fadvise(sqe, copy, quint64(offset), off_t(length), POSIX_FADV_WILLNEED);
        });
    }

private:
    static constexpr unsigned ENTRIES = 32;
    // Requests under way at most: beyond that the disk is behind anyway, and
    // a hint refused now is asked again, for a longer range, later.
    static constexpr int MAX_IN_FLIGHT = 16;
    static constexpr quint64 WORK_TAG = ~quint64(0);

    bool _supported()
    {
        if (!(_ring.features & IORING_FEAT_CQE_SKIP))
            return false;
        io_uring_probe* probe = io_uring_get_probe_ring(&_ring);
        if (!probe)
            return false;
        const bool all = io_uring_opcode_supported(probe, IORING_OP_SYNC_FILE_RANGE)
                         && io_uring_opcode_supported(probe, IORING_OP_FADVISE)
                         && io_uring_opcode_supported(probe, IORING_OP_FALLOCATE)
                         && io_uring_opcode_supported(probe, IORING_OP_FSYNC)
                         && io_uring_opcode_supported(probe, IORING_OP_CLOSE);
        io_uring_free_probe(probe);
        return all;
    }

    // Queues work whose end the caller waits for; its ticket, or 0.
    template <typename Prepare> quint64 _queue_tracked(int fd, const Prepare& prepare)
    {
        const quint64 ticket = _next_ticket;
        if (!_queue(fd, prepare, ticket))
            return 0;
        ++_next_ticket;
        _tracked.push_back(ticket);
        return ticket;
    }

    // The close that ends a request carries the duplicate's number and the
    // ticket of the work (0 for a hint).
    template <typename Prepare> bool _queue(int fd, const Prepare& prepare, quint64 ticket = 0)
    {
        _reap();
        if (_in_flight >= MAX_IN_FLIGHT || io_uring_sq_space_left(&_ring) < 2)
            return false;
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return false;
        io_uring_sqe* work = io_uring_get_sqe(&_ring);
        prepare(work, copy);
        // A hard link: the duplicate is closed whether or not the work succeeded.
        work->flags |= IOSQE_IO_HARDLINK | IOSQE_CQE_SKIP_SUCCESS;
        io_uring_sqe_set_data64(work, WORK_TAG);
        io_uring_sqe* closing = io_uring_get_sqe(&_ring);
        io_uring_prep_close(closing, copy);
        io_uring_sqe_set_data64(closing, ticket << 32 | quint32(copy));
        if (io_uring_submit(&_ring) != 2) {
            // Nothing stays queued half: the ring is given up for good, and
            // the hints are given directly from now on.
            io_uring_queue_exit(&_ring);
            _ready = false;
            ::close(copy);
            return false;
        }
        ++_in_flight;
        return true;
    }

    // Takes the finished requests off the ring, without waiting. Only the
    // closes report success; a close that failed is done here.
    void _reap()
    {
        io_uring_cqe* done = nullptr;
        while (io_uring_peek_cqe(&_ring, &done) == 0) {
            const quint64 tag = io_uring_cqe_get_data64(done);
            if (tag != WORK_TAG) {
                --_in_flight;
                if (done->res < 0)
                    ::close(int(quint32(tag)));
                if (const quint64 ticket = tag >> 32)
                    std::erase(_tracked, ticket);
            }
            io_uring_cqe_seen(&_ring, done);
        }
    }

    io_uring _ring{};
    bool _ready = false;
    int _in_flight = 0;
    quint64 _next_ticket = 1;
    std::vector<quint64> _tracked; // tickets of the work under way that callers wait for
};

DiskRing& _ring()
{
    static DiskRing ring;
    return ring;
}

} // namespace

void keep_freed_memory()
{
#ifdef __GLIBC__
    if (_keeping++ > 0)
        return;
    // The network client's thread allocates what arrives and the reading
    // thread frees it; with the default thresholds each free near the top of
    // that thread's heap gives pages back to the system, a call of 1-5 ms.
    // These are the largest values the allocator picks by itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void stop_keeping_freed_memory()
{
#ifdef __GLIBC__
    if (_keeping == 0 || --_keeping > 0)
        return;
    // The allocator's defaults again, before the transfer's objects go: the
    // client's thread has a heap of its own, and the free space at its top
    // (tens of MiB after a fast transfer) goes back to the system only in a
    // free into that heap made under these thresholds. malloc_trim() does
    // not reach it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

void give_back_freed_memory()
{
#ifdef __GLIBC__
    // While a transfer keeps memory, handing it back would undo that.
    if (_keeping > 0)
        return;
    malloc_trim(0);
#endif
}

bool start_writeback(int fd, qint64 offset, qint64 length)
{
    if (fd < 0 || length <= 0)
        return true;
    DiskRing& ring = _ring();
    if (ring.ready())
        return ring.write_back(fd, offset, std::min(length, DiskRing::MAX_LENGTH));
    const int result = ::sync_file_range(fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
    (void)result; // a hint: the data is written out later all the same
    return true;
}

quint64 start_reserve(int fd, qint64 offset, qint64 length)
{
    if (fd < 0 || offset < 0 || length <= 0)
        return 0;
    DiskRing& ring = _ring();
    // Without the ring, setting space aside would wait for the disk in the
    // call: the writes allocate as they go instead.
    return ring.ready() ? ring.reserve(fd, offset, length) : 0;
}

quint64 start_flush(int fd)
{
    if (fd < 0)
        return 0;
    DiskRing& ring = _ring();
    return ring.ready() ? ring.flush(fd) : 0;
}

bool finished(quint64 ticket)
{
    return ticket == 0 || !_ring().ready() || _ring().done(ticket);
}

bool start_readahead(int fd, qint64 offset, qint64 length)
{
    if (fd < 0 || length <= 0)
        return true;
    DiskRing& ring = _ring();
    // Without the ring, reading ahead would wait for the disk in the call:
    // the reader's own reads are no worse.
    return !ring.ready() || ring.read_ahead(fd, offset, std::min(length, DiskRing::MAX_LENGTH));
}

bool hints_in_background()
{
    return _ring().ready();
}

} // namespace disk_writes
