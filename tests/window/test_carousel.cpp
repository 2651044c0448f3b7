// The announcements carousel: the slides of the info document, moving
// through them (arrows, dots, swipes, the input part's seam), the pictures
// by prefix with late answers dropped, the dates, the reflection and the
// timed advance with what holds it.
#include "window/carousel.h"
#include "window/effects.h"
#include "window/input.h"
#include "window/main.h"
#include "window/shell.h"

#include "launcher/api.h"
#include "launcher/settings.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/scenes.h"
#include "support/http_fixture.h"
#include "support/test_support.h"
#include "support/window_rig.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QJsonArray>
#include <QLabel>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <limits>
#include <memory>

using test_support::HttpFixture;
using test_support::HttpReply;
using test_support::HttpRequest;
using window::Carousel;

namespace {

// Builds a news record whose body is the title plus " body", so tests can tell the two apart on
// the page. An empty image or an `at` of 0 leaves that field out altogether, so these defaults
// stand for a record that lacks it. `at` is in milliseconds since 1970.
QJsonObject _news(const QString& title, const QString& image = {}, double at = 0)
{
    QJsonObject news{{QStringLiteral("title"), title}, {QStringLiteral("body"), title + QStringLiteral(" body")}};
    if (!image.isEmpty())
        news.insert(QStringLiteral("image"), image);
    if (at != 0)
        news.insert(QStringLiteral("at"), at);
    return news;
}

// Wraps the two lists in an info document with an empty channel table. Called with an empty news
// list it makes the document for which the carousel falls back to its built-in slides.
QJsonObject _info(const QJsonArray& news, const QJsonArray& slides = {})
{
    return QJsonObject{{QStringLiteral("channels"), QJsonObject{}},
                       {QStringLiteral("news"), news},
                       {QStringLiteral("slides"), slides}};
}

// PNG keeps pixels without loss, so a picture served from these bytes can be compared with the
// exact colour it was filled with.
QByteArray _png(const QColor& colour)
{
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// Reads a pixel after converting to one fixed format, so the decoder's choice of format does not
// matter. A null picture gives an invalid colour, which equals no real one, so a wait can poll
// this before a picture is there.
QColor _colour_of(const QImage& picture)
{
    return picture.convertToFormat(QImage::Format_ARGB32).pixelColor(1, 1);
}

} // namespace

// Runs the real launcher window against a local HTTP server, both made anew for every test. A test
// puts its document in `_info_reply`, calls _start() to open the window and have that document
// applied, then acts on the carousel or the widgets and checks both. Time is driven by ticking the
// rig's frame clock, and _reload() sends a further document through the same path. Helpers that
// look up widgets need _start() first, while the tests of pure rules call the window functions
// without it.
class TestCarousel : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpFixture> _server;
    // Declared after the server, so it is destroyed before it even if cleanup() did not run.
    std::unique_ptr<test_support::WindowRig> _rig;
    // The info handler reads this at the time of a request, so a new value takes effect with the
    // next load and not before.
    QJsonObject _info_reply;
    // While true, a request for /red.png is left hanging until the test calls answer_stalled().
    // /a.png is answered at once either way.
    bool _hold_pictures = false;

    LauncherWindow& _window() { return _rig->window(); }
    Carousel& _carousel() { return _window().carousel(); }
    window::Shell& _shell() { return _window().shell(); }
    template <class T = QWidget> T* _find(const QString& name) { return _rig->find<T>(name); }
    QImage _photo() { return _find<window::CoverPicture>(QStringLiteral("Photo"))->picture(); }
    // Counts the widgets at any depth below "Dots", so a dot that gained child widgets of its own
    // would be counted more than once.
    int _dot_count() { return int(_find(QStringLiteral("Dots"))->findChildren<QWidget*>().size()); }
    // Counts from the server's log since init(), so a test that waits for a further request has to
    // compare with an earlier count.
    int _requests_to(const QByteArray& path) const
    {
        int count = 0;
        for (const HttpRequest& request : _server->requests())
            count += request.path() == path ? 1 : 0;
        return count;
    }
    // True when no reply below the API object is still running; with a path, replies to other
    // paths are ignored. It is also true when there are no replies at all, so callers pair it with
    // a request count to avoid passing before the request was sent.
    bool _answered(const QString& path = {})
    {
        const auto replies = _shell().api->findChildren<QNetworkReply*>();
        return std::all_of(replies.begin(), replies.end(), [&path](const QNetworkReply* reply) {
            return reply->isFinished() || (!path.isEmpty() && reply->url().path() != path);
        });
    }
    // Rounds to whole frames of 1/60 s: 2.9 seconds are 174 ticks, and 1.0 / 60.0 is exactly one.
    void _frames(double seconds)
    {
        const int frames = qRound(seconds * 60.0);
        for (int i = 0; i < frames; ++i)
            _rig->clock().tick(1.0 / 60.0);
    }
    // Starts the window and waits until its first info document was applied.
    void _start()
    {
        _rig->open();
        _rig->main_window().window()->show();
        // "https://pictures.test/<name>" is served by the fixture.
        _carousel().fetch_image = [this](const QString& url, const QObject* context,
                                         std::function<void(const QImage&)> done) {
            // Keeps the path and swaps the host, so a slide can carry an https address, as the
            // carousel demands, while the bytes come from the local server.
            _shell().api->image(_server->url(QUrl(url).path()), context, std::move(done));
        };
        // Waits for the info reply alone. Waiting for all replies would not end in the tests that
        // hold back the first slide's picture.
        QVERIFY(test_support::wait_for_io(
            [&] { return _requests_to("/launcher/info") >= 1 && _answered(QStringLiteral("/launcher/info")); }));
        // The pointer may happen to rest over the page when the window opens, which would hold the
        // timed advance. It is moved off, and one frame is run before the test begins.
        _point_away();
        _rig->clock().tick(1.0 / 60.0);
    }
    // The same document as before, loaded again.
    void _reload(const QJsonObject& info)
    {
        _info_reply = info;
        // Taken before the load, so that the requests already in the log cannot satisfy the wait.
        // That wait also covers pictures, so this must not be called while a picture is held back.
        const int before = _requests_to("/launcher/info");
        _shell()._load_info(false);
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/launcher/info") > before && _answered(); }));
    }
    // The pointer moved over `widget` as the system moves it: the window is
    // told of the motion and the widgets of entering and leaving.
    void _point_at(QWidget* widget)
    {
        // The position is needed twice: in screen coordinates for the system cursor and in window
        // coordinates for the motion event. Processing events afterwards delivers what the move
        // has queued before the caller goes on.
        QWidget* window = widget->window();
        const QPoint at = widget->mapTo(window, widget->rect().center());
        QCursor::setPos(window->mapToGlobal(at));
        QTest::mouseMove(window->windowHandle(), at);
        QCoreApplication::processEvents();
    }
    // The action button lies outside the announcements page, so pointing at it makes the page see
    // the pointer leave.
    void _point_away() { _point_at(_shell().action_button); }

private Q_SLOTS:
    // A slide picture covers its frame, unless covering would cut away
    // more than 40 % of it: then it is shown whole, fitted and centred.
    void picture_placement_data()
    {
        QTest::addColumn<QSizeF>("picture");
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<QRectF>("shown");
        QTest::addColumn<bool>("whole");
        // The frame is 2.5 times as wide as it is high. Pictures wider than that lose their sides
        // when they cover it, narrower ones their top and bottom.
        const QSizeF frame(680, 272);
        QTest::newRow("a photo of the frame's shape: covers")
            << QSizeF(1360, 544) << frame << QRectF(0, 0, 680, 272) << false;
        // Scaled by 0.5 to the frame's height it is 800 wide, so 120 of 800 are cut, 15 %, half on
        // either side: x is -60.
        QTest::newRow("a little wider: covers, the sides cut")
            << QSizeF(1600, 544) << frame << QRectF(-60, 0, 800, 272) << false;
        // To cover, it would be 680 wide and about 595.5 high, and 54 % would be cut. So it is
        // fitted to the height: 1256 * 272 / 1100 = 310.57 wide, with (680 - 310.57) / 2 = 184.71
        // free on the left.
        QTest::newRow("a logo nearly square: whole, centred")
            << QSizeF(1256, 1100) << frame << QRectF(184.7127, 0, 310.5745, 272) << true;
        QTest::newRow("a tall banner: whole") << QSizeF(300, 900) << frame << QRectF(294.6667, 0, 90.6667, 272) << true;
        // Scaled by 4/3 it is 362.67 high, of which 90.67 are cut. That is 25 %, still under the
        // limit.
        QTest::newRow("a quarter cut: still covers")
            << QSizeF(510, 272) << frame << QRectF(0, -45.3333, 680, 362.6667) << false;
        // Scaled to 680 wide it is 382.5 high. Covering cuts 110.5 of that, about 29 %, half above
        // and half below.
        QTest::newRow("a 16:9 picture: covers, top and bottom cut")
            << QSizeF(1280, 720) << frame << QRectF(0, -55.25, 680, 382.5) << false;
    }
    void picture_placement()
    {
        QFETCH(QSizeF, picture);
        QFETCH(QSizeF, box);
        QFETCH(QRectF, shown);
        QFETCH(bool, whole);
        const window::PicturePlacement placed = window::picture_placement(picture, box);
        QCOMPARE(placed.whole.has_value(), whole);
        // `whole` is set just when the picture is to be shown uncut; otherwise `cover` is the
        // rectangle that counts. The comparison allows 0.01 because the expected values are
        // rounded to four places.
        const QRectF drawn = placed.whole ? *placed.whole : placed.cover;
        QVERIFY2(
            std::abs(drawn.x() - shown.x()) < 0.01 && std::abs(drawn.y() - shown.y()) < 0.01
                && std::abs(drawn.width() - shown.width()) < 0.01 && std::abs(drawn.height() - shown.height()) < 0.01,
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())));
    }

    void init()
    {
        _server = std::make_unique<HttpFixture>();
        _info_reply = _info({});
        _server->on("/launcher/info", [this](const HttpRequest&) { return HttpReply::json(_info_reply); });
        _server->on("/red.png", [this](const HttpRequest&) {
            return _hold_pictures ? HttpReply::stalled() : HttpReply::text(200, _png(Qt::red));
        });
        _server->on("/a.png", [](const HttpRequest&) { return HttpReply::text(200, _png(Qt::blue)); });
        // Has to be set before the window opens, so that its first info request already goes to
        // the fixture.
        api::base_override = _server->origin();
        _rig = std::make_unique<test_support::WindowRig>();
        _hold_pictures = false;
    }
    void cleanup()
    {
        // The window goes first, so that it does not outlive the server it talks to.
        _rig.reset();
        _server.reset();
    }

    // --- rules ---

    void dates_data()
    {
        QTest::addColumn<QJsonValue>("at");
        QTest::addColumn<QString>("date");
        // This moment is 22:13:20 UTC, already the 15th in zones well east of Greenwich. The
        // expected dates are those of UTC, whatever the machine's zone.
        QTest::newRow("2023") << QJsonValue(1700000000000.0) << "2023-11-14";
        QTest::newRow("under a second") << QJsonValue(999) << "1970-01-01";
        // The fraction is dropped, leaving 86400000 ms, which is exactly one day and so the first
        // moment of 2 January.
        QTest::newRow("a real is cut") << QJsonValue(86400000.9) << "1970-01-02";
        // Zero, negative and non-numeric values give an empty text instead of a date in 1970 or
        // before.
        QTest::newRow("zero") << QJsonValue(0) << "";
        QTest::newRow("negative") << QJsonValue(-5000) << "";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "";
        QTest::newRow("text") << QJsonValue(QStringLiteral("1700000000000")) << "";
        // The last millisecond with a four-digit year. One more, in the next row, gives no date.
        QTest::newRow("the last day of 9999") << QJsonValue(253402300799999.0) << "9999-12-31";
        QTest::newRow("past 9999") << QJsonValue(253402300800000.0) << "";
        // Converting a double this large to a 64-bit integer is undefined in C++, so the range has
        // to be checked on the double, before any conversion.
        QTest::newRow("beyond 64 bits") << QJsonValue(1e300) << "";
        QTest::newRow("the largest real") << QJsonValue(1.7e308) << "";
        QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << "";
    }
    void dates()
    {
        QFETCH(QJsonValue, at);
        QFETCH(QString, date);
        QCOMPARE(window::slide_date(at), date);
    }

    void wrapping_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("shown");
        QTest::newRow("-1 is the last") << -1 << 3 << 2;
        QTest::newRow("count is the first") << 3 << 3 << 0;
        // In C++ -7 % 3 is -1, so a plain remainder would be no valid index; adding the count once
        // more gives 2.
        QTest::newRow("far back") << -7 << 3 << 2;
        QTest::newRow("one slide") << 1 << 1 << 0;
    }
    void wrapping()
    {
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(int, shown);
        QCOMPARE(window::wrapped_index(index, count), shown);
    }

    void swipes_data()
    {
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<int>("step");
        // Moving left by more than 70 shows the next slide, moving right the previous one,
        // provided the move is more sideways than up or down.
        QTest::newRow("71 left, 30 up") << QPointF(-71, -30) << 1;
        QTest::newRow("exactly 70") << QPointF(-70, 0) << 0;
        // Far enough sideways, but 120 down outweighs 100 left, so it is no swipe. An exact
        // diagonal is none either.
        QTest::newRow("100 left, 120 down") << QPointF(-100, 120) << 0;
        QTest::newRow("71 right") << QPointF(71, 0) << -1;
        QTest::newRow("diagonal") << QPointF(90, 90) << 0;
    }
    void swipes()
    {
        QFETCH(QPointF, delta);
        QFETCH(int, step);
        QCOMPARE(window::swipe_step(delta), step);

        _info_reply = _info({_news(QStringLiteral("a")), _news(QStringLiteral("b")), _news(QStringLiteral("c"))});
        _start();
        // Starts on the middle one of three slides, so a step either way gives 0 or 2 without
        // wrapping and 1 + step is the plain expected index.
        _carousel()._show_slide(1);
        auto* photo = _find(QStringLiteral("Photo"));
        const QPoint from = photo->rect().center();
        QTest::mousePress(photo, Qt::LeftButton, {}, from);
        QTest::mouseRelease(photo, Qt::LeftButton, {}, from + delta.toPoint());
        QCOMPARE(_carousel().slide_index, 1 + step);
        // The release must clear the starting point whether or not the move counted as a swipe, or
        // a later release would be measured from an old press.
        QVERIFY(!_carousel().swipe_from);
        // Other buttons never swipe.
        QTest::mousePress(photo, Qt::RightButton, {}, from);
        // With the left button, 200 to the left would have shown the next slide.
        QTest::mouseRelease(photo, Qt::RightButton, {}, from + QPoint(-200, 0));
        QCOMPARE(_carousel().slide_index, 1 + step);
    }

    void document_slides()
    {
        QJsonObject slide{{QStringLiteral("title"), QStringLiteral("Season")},
                          {QStringLiteral("image"), QStringLiteral("builtin:classic_arena")},
                          {QStringLiteral("extra"), 1}};
        // Server slides come first and pass through unchanged, unknown fields included. News
        // follow, with the body renamed to caption and a missing image turned into an empty text.
        // The 7 and the bare text are not objects and are skipped.
        const QJsonArray list = window::slides_of(
            _info({_news(QStringLiteral("Patch"), {}, 5), 7}, {slide, QStringLiteral("not a record")}));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).toObject(), slide);
        QCOMPARE(list.at(1).toObject(), (QJsonObject{{QStringLiteral("title"), QStringLiteral("Patch")},
                                                     {QStringLiteral("caption"), QStringLiteral("Patch body")},
                                                     {QStringLiteral("image"), QString()},
                                                     {QStringLiteral("at"), 5}}));
        // News that is no array counts as having none, and with nothing to show the built-in
        // slides take over.
        QCOMPARE(window::slides_of(QJsonObject{{QStringLiteral("news"), 3}}), window::builtin_slides());
    }

    void reflection_effect()
    {
        // Ten bands of the picture, band r red 25 r; the right column green.
        QImage picture(2, 10, QImage::Format_ARGB32);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 2; ++x)
                picture.setPixel(x, y, qRgba(25 * y, x * 200, 0, 255));
        const QImage strip = effects::reflection(picture, QSize(4, 50)).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(strip.size(), QSize(4, 50));
        // Colours come back through premultiplied alpha, so within a few
        // steps; neighbouring bands differ by 25.
        const auto near = [](int value, int expected) { return qAbs(value - expected) <= 8; };
        // Row 0 has its centre at v = 0.5 / 50 = 0.01, which reads the picture at 1 - 0.22 * 0.01
        // = 0.998: band 9, red 225.
        const QColor top = strip.pixelColor(0, 0);
        QVERIFY(near(top.red(), 225)); // the bottom band, upside down
        // The opacity is 0.30 * (1 - v) squared, here 75 of 255.
        QCOMPARE(top.alpha(), qRound(255 * 0.30 * 0.99 * 0.99));
        QVERIFY(near(strip.pixelColor(3, 0).green(), 200)); // the whole width
        // Halfway down (v = 0.51) the picture at 1 - 0.22 v = 0.888: band 8.
        const QColor middle = strip.pixelColor(0, 25);
        // The alpha here is only 18, so premultiplied colours come in steps of 255 / 18, about 14,
        // and rounding can be off by 7. That is why `near` allows 8.
        QVERIFY(near(middle.red(), 200));
        QCOMPARE(middle.alpha(), qRound(255 * 0.30 * 0.49 * 0.49));
        // At v = 0.99 the opacity is 0.30 * 0.01 * 0.01, which rounds to 0, so the strip ends
        // without a visible edge.
        QCOMPARE(strip.pixelColor(0, 49).alpha(), 0);
        // The picture's format changes nothing (a photo decodes as RGB32).
        for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied})
            QCOMPARE(effects::reflection(picture.convertToFormat(format), QSize(4, 50))
                         .convertToFormat(QImage::Format_ARGB32),
                     strip);
        QVERIFY(effects::reflection(QImage(), QSize(4, 4)).isNull());
    }

    // --- the page ---

    // With one slide every move shows it again and gives it its full time;
    // it has no dots and never advances by itself.
    void one_slide()
    {
        _start();
        Carousel& carousel = _carousel();
        QCOMPARE(carousel.slides, window::builtin_slides());
        QCOMPARE(_find<QLabel>(QStringLiteral("Title"))->text(), QStringLiteral("Welcome to Velmora"));
        QVERIFY(_find(QStringLiteral("Date"))->isHidden());
        QCOMPARE(_dot_count(), 0);
        QVERIFY(!_photo().isNull());
        // With a single slide the timer does not even count: it is still 0 after 20 seconds, not
        // merely short of its limit.
        _frames(20);
        QCOMPARE(carousel.slide_index, 0);
        QCOMPARE(carousel.slide_timer, 0.0);

        // The two arrow buttons and the seam used by the input part must all behave alike.
        const auto moves = std::vector<std::function<void()>>{
            [&] { _find<QPushButton>(QStringLiteral("Next"))->click(); },
            [&] { _find<QPushButton>(QStringLiteral("Previous"))->click(); },
            [&] { _window().input().show_slide(_window().input().slide_index() + 1); },
        };
        for (const auto& move : moves) {
            // A value other than 0 makes the reset visible; otherwise a move that did nothing
            // would pass too.
            carousel.slide_timer = 3.0;
            move();
            QCOMPARE(carousel.slide_index, 0);
            QCOMPARE(carousel.slide_timer, 0.0);
        }
    }

    void slides_from_the_document()
    {
        _info_reply = _info(
            {_news(QStringLiteral("one <b>bold</b>"), QStringLiteral("builtin:classic_arena"), 1700000000000.0),
             _news(QStringLiteral("two")), _news(QStringLiteral("three"))});
        _start();
        Carousel& carousel = _carousel();
        QCOMPARE(carousel.slides.size(), 3);
        QCOMPARE(_dot_count(), 3);
        auto* title = _find<QLabel>(QStringLiteral("Title"));
        QCOMPARE(title->text(), QStringLiteral("one <b>bold</b>"));
        // Server text must not be read as markup, so the tags in the title appear as written.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(_find<QPlainTextEdit>(QStringLiteral("Text"))->toPlainText(), QStringLiteral("one <b>bold</b> body"));
        QCOMPARE(_find<QLabel>(QStringLiteral("Date"))->text(), QStringLiteral("2023-11-14"));
        QVERIFY(!_find(QStringLiteral("Date"))->isHidden());

        // Wrapping both ways, and the dots following.
        carousel._show_slide(-1);
        QCOMPARE(carousel.slide_index, 2);
        // The dot of the slide on show is drawn 30 wide, which tells that the dots followed the
        // wrap from -1 to 2.
        QCOMPARE(_find(QStringLiteral("Dots"))->findChildren<QWidget*>().at(2)->width(), 30);
        carousel._show_slide(3);
        QCOMPARE(carousel.slide_index, 0);

        // A dot shows its slide.
        QTest::mousePress(_find(QStringLiteral("Dots"))->findChildren<QWidget*>().at(1), Qt::LeftButton);
        QCOMPARE(carousel.slide_index, 1);
        QCOMPARE(_find<QLabel>(QStringLiteral("Title"))->text(), QStringLiteral("two"));

        // The same document keeps the carousel where it stands.
        carousel.slide_timer = 2.5;
        _reload(_info_reply);
        QCOMPARE(carousel.slide_index, 1);
        QCOMPARE(carousel.slide_timer, 2.5);

        // A server slide's field that is never shown counts too: a change
        // there starts again at the first slide.
        const QJsonArray news = _info_reply.value(QStringLiteral("news")).toArray();
        QJsonObject slide{{QStringLiteral("title"), QStringLiteral("season")}, {QStringLiteral("id"), 1}};
        // One server slide and three news make four, the server's slide in front.
        _reload(_info(news, {slide}));
        QCOMPARE(carousel.slides.size(), 4);
        carousel._show_slide(2);
        // The same content in a newly built document counts as unchanged, so the position stays at
        // 2.
        _reload(_info(news, {slide}));
        QCOMPARE(carousel.slide_index, 2);
        slide.insert(QStringLiteral("id"), 2);
        _reload(_info(news, {slide}));
        QCOMPARE(carousel.slide_index, 0);
        QCOMPARE(carousel.slides.at(0).toObject().value(QStringLiteral("id")), QJsonValue(2));
    }

    // A document of 10 000 slides and news: the first MAX_SLIDES are the
    // carousel, with a dot each, and moving on wraps within them.
    void many_slides_show_the_first_few()
    {
        QJsonArray slides;
        QJsonArray news;
        // Both lists alone exceed the limit, so the slides fill the carousel and no news gets in.
        for (int i = 0; i < 5000; ++i) {
            slides.append(QJsonObject{{QStringLiteral("title"), QStringLiteral("slide %1").arg(i)}});
            news.append(_news(QStringLiteral("news %1").arg(i)));
        }
        _info_reply = _info(news, slides);
        _start();
        Carousel& carousel = _carousel();
        QCOMPARE(carousel.slides.size(), window::MAX_SLIDES);
        QCOMPARE(_dot_count(), window::MAX_SLIDES);
        QCOMPARE(carousel.slides.last().toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("slide %1").arg(window::MAX_SLIDES - 1));
        carousel._show_slide(window::MAX_SLIDES);
        QCOMPARE(carousel.slide_index, 0);
        // The dots fit the caption column at the window's size.
        QWidget* dots = _find(QStringLiteral("Dots"));
        QVERIFY2(dots->sizeHint().width() <= _find(QStringLiteral("Caption"))->width(),
                 qPrintable(QStringLiteral("%1 px of dots").arg(dots->sizeHint().width())));

        // News after the slides fill what the slides leave.
        const QJsonArray mixed = window::slides_of(_info(news, {slides.at(0), slides.at(1)}));
        // Two slides leave MAX_SLIDES - 2 places for news, so index 2 holds the first of them.
        QCOMPARE(mixed.size(), window::MAX_SLIDES);
        QCOMPARE(mixed.at(2).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("news 0"));
    }

    void empty_document_keeps_the_welcome()
    {
        _start();
        Carousel& carousel = _carousel();
        // The window already shows the welcome, and an empty document leads to the same slides
        // again, so the count goes on instead of restarting.
        carousel.slide_timer = 1.5;
        _reload(_info({}));
        QCOMPARE(carousel.slides, window::builtin_slides());
        QCOMPARE(carousel.slide_timer, 1.5);
    }

    void pictures_by_prefix_data()
    {
        // `welcome` tells whether the picture of the built-in welcome slide is expected; false
        // means no picture at all.
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("welcome");
        QTest::newRow("http is not fetched") << "http://127.0.0.1:1/a.png" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("other text") << "/etc/passwd" << true;
        QTest::newRow("builtin by name") << "builtin:classic_arena" << true;
        QTest::newRow("unknown builtin") << "builtin:nothing" << true;
        QTest::newRow("resource") << "qrc:/launcher/slides/classic_arena.jpg" << true;
        // A resource path is taken at its word: when the file is absent the photo stays empty,
        // unlike an unknown builtin name, which falls back to the welcome picture.
        QTest::newRow("missing resource") << "qrc:/launcher/slides/none.jpg" << false;
    }
    void pictures_by_prefix()
    {
        QFETCH(QString, image);
        QFETCH(bool, welcome);
        _start();
        // Taken while the built-in slide is on show, as the reference for the rows below.
        const QImage picture = _photo();
        QVERIFY(!picture.isNull());
        _reload(_info({_news(QStringLiteral("a"), image), _news(QStringLiteral("b"))}));
        QCOMPARE(_carousel().slide_index, 0);
        QCOMPARE(_photo().isNull(), !welcome);
        if (welcome)
            QCOMPARE(_photo(), picture);
        // Every request the server saw was for the info document, so it was asked for no picture.
        QCOMPARE(_server->request_count(), _requests_to("/launcher/info"));
    }

    // A picture answered after the carousel moved on is dropped; one
    // answered while it shows the same position again is taken.
    void late_pictures()
    {
        _hold_pictures = true;
        _info_reply = _info({_news(QStringLiteral("a"), QStringLiteral("https://pictures.test/red.png")),
                             _news(QStringLiteral("b"), QStringLiteral("https://pictures.test/a.png"))});
        _start();
        Carousel& carousel = _carousel();
        const QImage placeholder = _photo();
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/red.png") == 1; }));
        QCOMPARE(_photo(), placeholder);

        carousel._show_slide(1);
        QVERIFY(test_support::wait_for_io([&] { return _colour_of(_photo()) == QColor(Qt::blue); }));
        _hold_pictures = false;
        _server->answer_stalled();
        // Once all replies have ended the red picture has arrived too, so a blue photo now shows
        // that it was dropped and not just that it is still missing.
        QVERIFY(test_support::wait_for_io([&] { return _answered(); }));
        QCOMPARE(_colour_of(_photo()), QColor(Qt::blue));

        // Back at the first slide, the picture (cached now) is shown; the
        // reflection takes it one frame later.
        carousel._show_slide(0);
        // Checked without waiting: a cached picture is set within _show_slide() itself.
        QCOMPARE(_colour_of(_photo()), QColor(Qt::red));
        auto* reflection = _find<effects::ReflectionPicture>(QStringLiteral("Reflection"));
        QVERIFY(reflection->picture().cacheKey() != _photo().cacheKey());
        _rig->clock().tick(1.0 / 60.0);
        // Equal cache keys mean that both widgets share the same image data, not just pictures
        // that look alike.
        QCOMPARE(reflection->picture().cacheKey(), _photo().cacheKey());
    }

    void late_picture_after_coming_back()
    {
        _hold_pictures = true;
        _info_reply = _info(
            {_news(QStringLiteral("a"), QStringLiteral("https://pictures.test/red.png")), _news(QStringLiteral("b"))});
        _start();
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/red.png") == 1; }));
        _carousel()._show_slide(1);
        _carousel()._show_slide(0);
        // The first answer is still outstanding, so nothing is cached and coming back asks a
        // second time. Both answers are for the slide now on show, so either may be taken.
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/red.png") == 2; }));
        _hold_pictures = false;
        _server->answer_stalled();
        QVERIFY(test_support::wait_for_io([&] { return _answered(); }));
        QCOMPARE(_colour_of(_photo()), QColor(Qt::red));
    }

    // The timed advance counts only frames on the page, without a popup
    // and without the pointer over the page; what holds it keeps the count.
    void timed_advance()
    {
        settings::set_value(QStringLiteral("slide_seconds"), 8.0);
        _info_reply = _info({_news(QStringLiteral("a")), _news(QStringLiteral("b")), _news(QStringLiteral("c"))});
        _start();
        Carousel& carousel = _carousel();
        _frames(5);
        QCOMPARE(carousel.slide_index, 0);
        const double counted = carousel.slide_timer;
        // The tolerance leaves room for the frame or so that ran in _start().
        QVERIFY(qAbs(counted - 5.0) < 0.1);

        _point_at(_find(QStringLiteral("Photo")));
        _frames(10);
        // Compared exactly: a held timer must not gain even one frame, nor be set back to 0.
        QCOMPARE(carousel.slide_timer, counted);
        _point_away();

        _shell()._popup(QStringLiteral("Hold"), QStringLiteral("on"));
        _frames(10);
        QCOMPARE(carousel.slide_timer, counted);
        _shell()._close_popup();

        _shell()._show_page(QStringLiteral("settings"));
        _frames(10);
        QCOMPARE(carousel.slide_timer, counted);
        _shell()._show_page(QStringLiteral("announcements"));

        // 5 seconds counted before the holds and 2.9 now make 7.9, just short of 8. The next 0.2
        // pass the limit, and the new slide starts counting from about 0.
        _frames(2.9);
        QCOMPARE(carousel.slide_index, 0);
        _frames(0.2);
        QCOMPARE(carousel.slide_index, 1);
        QVERIFY(carousel.slide_timer < 0.2);

        // Zero seconds turn the timed advance off.
        settings::set_value(QStringLiteral("slide_seconds"), 0.0);
        _frames(10);
        QCOMPARE(carousel.slide_index, 1);
    }

    // The pointer holds the slides from the frame it arrives in; once it
    // has left, the count goes on in the next frame.
    void the_slides_go_on_soon_after_the_pointer_leaves()
    {
        settings::set_value(QStringLiteral("slide_seconds"), 8.0);
        _info_reply = _info({_news(QStringLiteral("a")), _news(QStringLiteral("b"))});
        _start();
        Carousel& carousel = _carousel();
        _point_at(_find(QStringLiteral("Photo")));
        // Lets the hold take effect before the value is noted; the second after that is the one
        // that must add nothing.
        _frames(1);
        const double held = carousel.slide_timer;
        _frames(1);
        QCOMPARE(carousel.slide_timer, held);
        _point_away();
        _frames(1.0 / 60.0);
        QVERIFY(carousel.slide_timer > held);
    }

    // The page's enter and leave events alone hold and free the slides;
    // where the system says the pointer is is never asked (a Wayland
    // compositor does not say, and asking costs a display round trip).
    void the_slides_hold_from_enter_and_leave_alone()
    {
        settings::set_value(QStringLiteral("slide_seconds"), 8.0);
        _info_reply = _info({_news(QStringLiteral("a")), _news(QStringLiteral("b"))});
        _start();
        Carousel& carousel = _carousel();
        // The system's pointer is put away from the page while the events below say it is inside.
        // A carousel that asked for the pointer's position would go on counting and fail here.
        QCursor::setPos(_shell().action_button->mapToGlobal(QPoint(2, 2))); // far from the page
        QWidget* page = _find(QStringLiteral("Announcements"));
        const QPointF inside(page->width() / 2.0, page->height() / 2.0);
        QEnterEvent enter(inside, inside, page->mapToGlobal(inside));
        // Sent straight to the page, so it arrives at once and without any real pointer motion.
        QApplication::sendEvent(page, &enter);
        _frames(1);
        const double held = carousel.slide_timer;
        _frames(1);
        QCOMPARE(carousel.slide_timer, held);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(page, &leave);
        _frames(1.0 / 60.0);
        QVERIFY(carousel.slide_timer > held);
    }
};

// Makes the application object and runs the private slots as tests. The test class is declared in
// a source file, so the generated moc code has to be included after it.
QTEST_MAIN(TestCarousel)
#include "test_carousel.moc"
