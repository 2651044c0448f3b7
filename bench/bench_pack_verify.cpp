// The cost of checking an overlay pack's signature: the first check in a
// fresh process (what a start pays, the crypto library's set-up included),
// the median of later checks, and the median of reading the same file whole
// (the least any check of every byte costs), in one run.
//
//   bench_pack_verify PACK PUBLIC_KEY_HEX [rounds]

#include "bench_stats.h"

#include "runtime/pack_signature.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_pack_verify PACK PUBLIC_KEY_HEX [rounds]\n");
        return 2;
    }
    const QString pack = args[1];
    const QByteArray key = QByteArray::fromHex(args[2].toLatin1());
    const int rounds = args.size() > 3 ? args[3].toInt() : 31;
    QElapsedTimer first_timer;
    first_timer.start();
    const bool valid = runtime::pack_signature::verify(pack, key) == runtime::pack_signature::Verdict::valid;
    const double first_ms = double(first_timer.nsecsElapsed()) / 1e6;
    if (!valid) {
        std::fprintf(stderr, "the pack does not verify with that key\n");
        return 1;
    }
    qint64 read_bytes = 0;
    bool every_check_valid = true;
    const double verify_us = bench::median_us(rounds, [&] {
        every_check_valid = every_check_valid
                            && runtime::pack_signature::verify(pack, key) == runtime::pack_signature::Verdict::valid;
    });
    if (!every_check_valid) {
        std::fprintf(stderr, "a later check of the pack did not verify\n");
        return 1;
    }
    const double read_us = bench::median_us(rounds, [&] {
        QFile file(pack);
        if (file.open(QIODevice::ReadOnly))
            read_bytes = file.readAll().size();
    });
    std::printf("signature check of a %.1f MiB pack, first in the process: %.2f ms (peer: reading it whole %.2f ms) "
                "ratio %.2f\n",
                double(read_bytes) / (1 << 20), first_ms, read_us / 1000.0, first_ms * 1000.0 / read_us);
    std::printf("signature check of a %.1f MiB pack, later ones: %.2f ms (peer: reading it whole %.2f ms) ratio %.2f\n",
                double(read_bytes) / (1 << 20), verify_us / 1000.0, read_us / 1000.0, verify_us / read_us);
    return 0;
}
