#include "launcher/disk_writes.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 MIB = 1 << 20;
// A busy disk can hold a flush or a write-back for seconds.
constexpr int DISK_WAIT_MS = 30000;

// Descriptors of this process open on `path`.
int descriptors_on(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System))
        count += QFileInfo(fds.filePath(name)).symLinkTarget() == target ? 1 : 0;
    return count;
}

// Pages of the file at `fd` (of `size` bytes) in the disk cache.
qint64 cached_pages(int fd, qint64 size)
{
    void* map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident(size_t((size + page - 1) / page));
    qint64 count = -1;
    if (::mincore(map, size_t(size), resident.data()) == 0)
        count = std::count_if(resident.begin(), resident.end(), [](unsigned char p) { return p & 1; });
    ::munmap(map, size_t(size));
    return count;
}

} // namespace

class TestDiskWrites : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString file_of(qint64 size) const
    {
        const QString path = dir.filePath(QStringLiteral("data-%1.bin").arg(size));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'v')) != size)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo(QStringLiteral("/proc/self/fd")).isDir())
            QSKIP("this system does not list a process's descriptors");
        if (!disk_writes::hints_in_background())
            QSKIP("this system gives the hints in the calling thread");
    }

    // The hints work on a descriptor of their own: the caller closes its file
    // at once, and once the work is done nothing keeps the file open.
    void hints_leave_no_descriptor_open_data()
    {
        QTest::addColumn<int>("hint");
        QTest::newRow("write-back") << 0;
        QTest::newRow("read-ahead") << 1;
        QTest::newRow("reservation") << 2;
        QTest::newRow("flush") << 3;
    }
    void hints_leave_no_descriptor_open()
    {
        QFETCH(int, hint);
        const QString path = file_of(2 * MIB);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        quint64 ticket = 0;
        if (hint == 0)
            QVERIFY(disk_writes::start_writeback(fd, 0, 2 * MIB));
        else if (hint == 1)
            QVERIFY(disk_writes::start_readahead(fd, 0, 2 * MIB));
        else if (hint == 2)
            QVERIFY((ticket = disk_writes::start_reserve(fd, 2 * MIB, 2 * MIB)) != 0);
        else
            QVERIFY((ticket = disk_writes::start_flush(fd)) != 0);
        ::close(fd);
        QVERIFY(test_support::wait_for_io([&] { return disk_writes::finished(ticket) && descriptors_on(path) == 0; },
                                          DISK_WAIT_MS));
    }

    // Space set aside lies past the end of the file: its size stays, and a
    // write into it later needs no allocation.
    void a_reservation_sets_space_aside_without_growing_the_file()
    {
        const QString path = dir.filePath(QStringLiteral("reserved.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const quint64 ticket = disk_writes::start_reserve(file.handle(), 0, 4 * MIB);
        QVERIFY(ticket != 0);
        QVERIFY(test_support::wait_for_io([&] { return disk_writes::finished(ticket); }, DISK_WAIT_MS));
        struct stat status {};
        QCOMPARE(::fstat(file.handle(), &status), 0);
        QCOMPARE(qint64(status.st_size), qint64(0));
        QVERIFY(qint64(status.st_blocks) * 512 >= 4 * MIB);
    }

    // A file that left the disk cache is read back into it by the hint alone.
    void read_ahead_brings_a_file_into_the_cache()
    {
        const qint64 size = 8 * MIB;
        const QString path = file_of(size);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::fdatasync(fd), 0);
        QCOMPARE(::posix_fadvise(fd, 0, off_t(size), POSIX_FADV_DONTNEED), 0);
        const qint64 pages = (size + ::sysconf(_SC_PAGESIZE) - 1) / ::sysconf(_SC_PAGESIZE);
        if (cached_pages(fd, size) == pages) {
            ::close(fd);
            QSKIP("this file system keeps every file in memory");
        }
        QVERIFY(disk_writes::start_readahead(fd, 0, size));
        const bool cached = test_support::wait_for_io([&] { return cached_pages(fd, size) == pages; }, DISK_WAIT_MS);
        ::close(fd);
        QVERIFY(cached);
    }
};

QTEST_GUILESS_MAIN(TestDiskWrites)
#include "test_disk_writes.moc"
