// How much a cached picture costs through Api::image compared with the least
// work possible: reading the same file and decoding it directly.
//
//   build/bin/bench_image_cache [rounds]
//
// Prints the median time per picture of both and their ratio.
#include "launcher/api.h"

#include "runtime/frame_clock.h"

#include "bench_stats.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Only the red channel is noise; green and blue are ramps. The fixed seed gives the same pixels in
// each run, so runs can be compared.
QByteArray _picture(int width, int height)
{
    // Noise, so the file is as large as a photo-like avatar's.
    QRandomGenerator noise(7);
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(noise.bounded(256), (x * 2) % 256, (y * 2) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the application object, which picks its platform plugin while it is
    // constructed; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and max turns that into one round, so the median
    // has a value.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 300;

    QTemporaryDir data;
    qputenv("VELMORA_USER_DATA", QFile::encodeName(data.path()));
    const QString url = QStringLiteral("https://cdn.example/avatars/42/a1b2.png?size=128");
    const QByteArray body = _picture(128, 128);
    {
        QDir().mkpath(data.filePath(QStringLiteral("cache")));
        // The enclosing block destroys the file object, which flushes and closes it before the
        // timed reads begin.
        QFile file(api::image_cache_path(url));
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            return 1;
    }

    runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
    api::Api service(clock);
    bool all_hits = true;
    // Nothing here ticks the manual clock or runs the event loop, so a round passes only if the
    // callback runs inside the call with a picture that is not null.
    const double through_api = bench::median_us(rounds, [&] {
        bool answered = false;
        service.image(url, &service, [&](const QImage& picture) { answered = !picture.isNull(); });
        all_hits = all_hits && answered;
    });
    // The path is worked out inside the timed part here too.
    const double direct = bench::median_us(rounds, [&] {
        QFile file(api::image_cache_path(url));
        file.open(QIODevice::ReadOnly);
        const QImage picture = QImage::fromData(file.readAll(), "PNG");
        all_hits = all_hits && !picture.isNull();
    });
    if (!all_hits) {
        std::fprintf(stderr, "a cached picture was not answered at once\n");
        return 1;
    }
    std::printf("image cache hit (128x128 PNG, %lld bytes), median of %d\n", qint64(body.size()), rounds);
    std::printf("  Api::image          %9.1f us\n", through_api);
    std::printf("  read + decode (peer) %8.1f us\n", direct);
    // Times of 150 us and 100 us would print 1.50, half as much again as the bare work.
    std::printf("  ratio                %8.2f\n", through_api / direct);
    return 0;
}
