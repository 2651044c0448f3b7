// What the glass look costs: building the themes, and repainting a
// 1280 x 720 window with five glass panes the first time (every pane
// computed from the backdrop) against repainting it while it stands still
// (every pane's cached picture reused); and outlined text (the labels and
// buttons of a window) as the look draws it against each outline stamp
// drawn by QPainter::drawText.
//
//   build/bin/bench_glass [rounds]
//
// Prints medians and ratios. The themes are built once per process, so
// their times are medians over fresh child processes of this program.
#include "style/aero.h"
#include "style/glass.h"
#include "style/native_ui.h"
#include "style/qt_style.h"

#include "bench_stats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Child mode: build both themes once and print the two times in µs.
int _theme_once()
{
    QElapsedTimer timer;
    timer.start();
    native_ui::theme();
    const double base = double(timer.nsecsElapsed()) / 1000.0;
    timer.restart();
    aero::theme();
    const double glass = double(timer.nsecsElapsed()) / 1000.0;
    std::printf("%.1f %.1f\n", base, glass);
    return 0;
}

// Outlined labels and buttons of a window, as the look draws them.
struct OutlinedText {
    QString text;
    QRect rect;
    bool heading;
    int pixel_size;
    int outline_size;
    int flags;
};
const std::vector<OutlinedText>& _outlined_texts()
{
    const int centre = Qt::AlignCenter | Qt::TextShowMnemonic;
    const int left = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    static const std::vector<OutlinedText> texts = {
        {QStringLiteral("Announcements"), QRect(160, 64, 136, 40), true, 22, 4, centre},
        {QStringLiteral("Settings"), QRect(314, 64, 88, 40), true, 22, 4, centre},
        {QStringLiteral("Friends (3) \u2022 2"), QRect(722, 64, 146, 40), false, 20, 4, centre},
        {QStringLiteral("Rowan"), QRect(960, 64, 200, 40), true, 22, 4, left},
        {QStringLiteral("Download"), QRect(974, 594, 266, 60), true, 30, 6, centre},
        {QStringLiteral("Stable (v0.9.4(112))"), QRect(54, 604, 270, 40), false, 20, 4, left},
        {QStringLiteral("Friends"), QRect(868, 160, 200, 44), true, 26, 4, left},
        {QStringLiteral("Close"), QRect(1162, 160, 74, 40), false, 20, 4, centre},
        {QStringLiteral("Add"), QRect(1174, 246, 62, 40), false, 20, 4, centre},
        {QStringLiteral("Accept"), QRect(1014, 366, 84, 40), false, 20, 4, centre},
        {QStringLiteral("Decline"), QRect(1116, 366, 92, 40), false, 20, 4, centre},
        {QStringLiteral("Join"), QRect(1124, 456, 84, 40), false, 16, 3, centre},
    };
    return texts;
}

// Draws every outlined text into `image`, by the look's draw_text or, as
// the peer, with each outline stamp and the fill drawn by drawText.
void _draw_outlined(QImage& image, bool by_draw_text_per_stamp)
{
    QPainter painter(&image);
    const QColor fill(250, 244, 220);
    const QColor outline(20, 8, 6, 230);
    for (const OutlinedText& t : _outlined_texts()) {
        QFont font = t.heading ? native_ui::heading() : native_ui::body();
        font.setPixelSize(t.pixel_size);
        painter.setFont(font);
        if (!by_draw_text_per_stamp) {
            native_ui::Style::draw_text(&painter, t.rect, t.flags, t.text, fill, outline, t.outline_size);
            continue;
        }
        painter.setPen(outline);
        for (const QPointF& offset : native_ui::Style::outline_offsets(t.outline_size)) {
            painter.save();
            painter.translate(offset);
            painter.drawText(t.rect, t.flags, t.text);
            painter.restore();
        }
        painter.setPen(fill);
        painter.drawText(t.rect, t.flags, t.text);
    }
}

struct Window {
    Window()
    {
        window.resize(1280, 720);
        auto* backdrop = new QLabel(&window);
        const native_ui::Texture picture = native_ui::kit(QStringLiteral("menu-background"));
        if (picture)
            backdrop->setPixmap(QPixmap::fromImage(
                picture->scaled(window.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)));
        backdrop->setGeometry(window.rect());
        aero::mark_backdrop(backdrop);
        const QRect panes[] = {QRect(40, 40, 372, 88), QRect(40, 170, 760, 380), QRect(40, 580, 1200, 100),
                               QRect(860, 40, 380, 510), QRect(620, 300, 420, 200)};
        for (const QRect& rect : panes) {
            QWidget* margin = aero::glass(&window);
            margin->parentWidget()->setGeometry(rect);
            auto* label = new QLabel(QStringLiteral("Glass"));
            margin->layout()->addWidget(label);
        }
        aero::apply(&window);
        window.show();
        QApplication::processEvents();
    }

    QWidget window;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("--theme-once"))
        return _theme_once();
    const int rounds = arguments.size() > 1 ? std::max(3, arguments.at(1).toInt()) : 15;

    // Themes: each child process builds them from nothing.
    std::vector<double> base_times, glass_times;
    for (int i = 0; i < std::min(rounds, 9); ++i) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--theme-once")});
        if (!child.waitForFinished(30000))
            continue;
        const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
        if (parts.size() == 2) {
            base_times.push_back(parts.at(0).toDouble());
            glass_times.push_back(parts.at(1).toDouble());
        }
    }
    std::printf("base theme build:   median %9.1f us (fresh processes: %zu)\n", bench::median(base_times),
                base_times.size());
    std::printf("glass theme build:  median %9.1f us, on top of the base theme\n", bench::median(glass_times));

    Window w;
    QWidget& window = w.window;
    // One pane alone, computed in software from the backdrop.
    const QImage backdrop = aero::backdrop_of(&window);
    aero::GlassEffect effect;
    effect.size = QSize(760, 380);
    const double one_pane = bench::median_us(rounds, [&] { aero::render_glass(backdrop, QPoint(40, 170), effect); });

    // The first paint of every pane: the backdrop changed, so the window's
    // backdrop and all five panes are computed afresh.
    const double first = bench::median_us(rounds, [&] {
        aero::backdrop_changed(&window);
        window.repaint();
    });
    // A still window: the same repaint, every pane from its cache.
    window.repaint();
    const double still = bench::median_us(rounds, [&] { window.repaint(); });
    // Peer: the same window with the panes hidden (backdrop and labels only).
    for (auto* pane : window.findChildren<aero::GlassPane*>())
        pane->hide();
    window.repaint();
    const double bare = bench::median_us(rounds, [&] { window.repaint(); });

    std::printf("one 760x380 pane computed:         median %9.1f us\n", one_pane);
    std::printf("1280x720, 5 panes, first paint:    median %9.1f us\n", first);
    std::printf("1280x720, 5 panes, still repaint:  median %9.1f us\n", still);
    std::printf("1280x720, panes hidden, repaint:   median %9.1f us\n", bare);
    std::printf("first paint / still repaint:       %9.1f x\n", still > 0 ? first / still : 0.0);
    std::printf("still repaint / panes hidden:      %9.2f x\n", bare > 0 ? still / bare : 0.0);

    // Outlined text, the look's way and each stamp by drawText, alternating.
    QImage canvas(1280, 720, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(8, 33, 51));
    _draw_outlined(canvas, false);
    _draw_outlined(canvas, true);
    std::vector<double> look_times, per_stamp_times;
    for (int i = 0; i < rounds; ++i) {
        look_times.push_back(bench::median_us(1, [&] { _draw_outlined(canvas, false); }));
        per_stamp_times.push_back(bench::median_us(1, [&] { _draw_outlined(canvas, true); }));
    }
    const double look = bench::median(look_times);
    const double per_stamp = bench::median(per_stamp_times);
    std::printf("12 outlined texts, the look:       median %9.1f us\n", look);
    std::printf("12 outlined texts, drawText/stamp: median %9.1f us\n", per_stamp);
    std::printf("the look / drawText per stamp:     %9.2f x\n", per_stamp > 0 ? look / per_stamp : 0.0);
    return 0;
}
