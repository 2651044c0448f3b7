/*
 * Checks the look of the launcher's widgets mostly by painting them into images and comparing
 * pixels, and the rest by asking themes, textures and panes for their values. The helpers at the
 * top take the pictures, measure colours and steps in them, and find where two pictures part,
 * which locates text by drawing an item with and without it. A test named with the ending `_data`
 * fills a table, and its partner runs once for each row. Themes and loaded textures outlive a
 * single test, so what one test loads is already there for those after it.
 */
#include "style/aero.h"
#include "style/band.h"
#include "style/glass.h"
#include "style/native_ui.h"
#include "style/qt_style.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

using native_ui::Theme;

namespace {

// How many pixels of `image` are close to `colour` (alpha ignored).
int count_near(const QImage& image, const QColor& colour, int tolerance = 24)
{
    // The tolerance holds for each channel by itself: with 24, a pixel of (231, 255, 231) still
    // counts as white, and one of (230, 255, 255) does not.
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c = rgb.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance
                && std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// Paints the widget and its children over dark grey. DrawWindowBackground is left out of the
// flags, so where the widget paints nothing the grey stays, and it is neither the gold nor the
// white that the tests count. The widget need not be on the screen.
QImage grab(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x20, 0x20, 0x20));
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The largest channel step between neighbouring lines of `image` from
// `from` up to `to` (columns when `columns`, else rows). A smooth gradient
// steps little; an edge, a corner or a rule steps far.
int largest_step(const QImage& image, bool columns, int from, int to)
{
    // `to` is exclusive and the first pair is (from, from + 1), so a step from the line before
    // `from` is not looked at. A range of one line has no pairs and gives 0.
    int most = 0;
    const int across = columns ? image.height() : image.width();
    for (int line = from + 1; line < to; ++line) {
        for (int i = 0; i < across; ++i) {
            const QRgb a = columns ? image.pixel(line - 1, i) : image.pixel(i, line - 1);
            const QRgb b = columns ? image.pixel(line, i) : image.pixel(i, line);
            // Alpha counts as a channel too, so a clear corner beside an opaque edge is a far step
            // even when the colours agree.
            most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    }
    return most;
}

// The leftmost column, within `rows`, where the two pictures differ; -1
// when they do not.
int first_difference(const QImage& a, const QImage& b, const QRect& rows)
{
    // Columns are the outer loop, so the first hit is the leftmost one whatever its row. QRect's
    // right() and bottom() are the last column and row inside, hence `<=`.
    for (int x = rows.left(); x <= rows.right(); ++x) {
        for (int y = rows.top(); y <= rows.bottom(); ++y) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return x;
        }
    }
    return -1;
}

// A highlighted item drawn with and without its text: where the text
// starts, where the highlight starts, and the highlight's own padding.
struct HighlightedItem {
    QImage with_text, without_text;
    // In the coordinates of the two pictures: the menu's own, or those of the view's viewport.
    QRect highlight;
    int padding = 0;

    // Gives -1 when the text changes no pixel inside the highlight, so a caller has to rule that
    // out before measuring with it.
    int text_left() const { return first_difference(with_text, without_text, highlight); }
};

// The parent owns the menu and deletes it; callers keep the bare pointer only while the parent
// lives.
QMenu* themed_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    native_ui::apply(menu, aero::theme());
    return menu;
}

// The menu is never popped up, so nothing else gives it a size. Polishing comes first because the
// size hint depends on the style, and the resize is repeated for each picture because a changed
// label can change the hint.
QImage picture_of(QMenu* menu)
{
    menu->ensurePolished();
    menu->resize(menu->sizeHint());
    QImage image(menu->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    menu->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Draws the same highlighted item twice, the second time with its text emptied, so that the only
// pixels to differ are those of the text. "menu" and "list" have their own branches and any other
// kind gives the tree.
HighlightedItem highlighted_item(const QString& kind)
{
    HighlightedItem item;
    // The widgets all hang from this local and go with it on return; the result holds only images,
    // a rectangle and a number.
    QWidget root;
    root.resize(320, 240);
    aero::apply(&root);
    const QString text = QStringLiteral("Iris");
    const native_ui::Theme& theme = aero::theme();
    if (kind == QLatin1String("menu")) {
        QMenu* menu = themed_menu(&root);
        // The longer label keeps the menu as wide when "Iris" is emptied, so both pictures have
        // the same layout.
        menu->addAction(QStringLiteral("Send a message"));
        QAction* action = menu->addAction(text);
        menu->setActiveAction(action);
        item.with_text = picture_of(menu);
        action->setText(QString());
        item.without_text = picture_of(menu);
        // Asked for while the action is still the active one and after the last resize, so the
        // rectangle fits the pictures just taken.
        item.highlight = menu->actionGeometry(action);
        item.padding = theme.style(QStringLiteral("popup_menu"), QStringLiteral("hover"))->content_margin().left();
        return item;
    }
    QAbstractItemView* view = nullptr;
    // Empties the item's text further down without knowing which kind of view holds it. The
    // lambdas copy a pointer to the list or the tree item, both owned by way of `root`.
    std::function<void(const QString&)> set_text;
    QModelIndex index;
    if (kind == QLatin1String("list")) {
        auto* list = new QListWidget(&root);
        list->addItems({QStringLiteral("Aster"), text});
        list->setCurrentRow(1);
        set_text = [list](const QString& value) { list->item(1)->setText(value); };
        index = list->model()->index(1, 0);
        view = list;
    } else {
        auto* tree = new QTreeWidget(&root);
        tree->setHeaderHidden(true);
        auto* games = new QTreeWidgetItem(tree, {QStringLiteral("games")});
        auto* child = new QTreeWidgetItem(games, {text});
        // Under a collapsed parent the child would have no place in the view, and visualRect()
        // would give an empty rectangle.
        games->setExpanded(true);
        tree->setCurrentItem(child);
        set_text = [child](const QString& value) { child->setText(0, value); };
        index = tree->currentIndex();
        view = tree;
    }
    view->setGeometry(root.rect());
    root.show();
    // Lets the show, layout and paint events run, so the picture shows the finished view. The same
    // is needed after the text changes, as item views put off their layout.
    QCoreApplication::processEvents();
    item.with_text = view->viewport()->grab().toImage();
    set_text(QString());
    QCoreApplication::processEvents();
    item.without_text = view->viewport()->grab().toImage();
    // visualRect() answers in viewport coordinates, which is why the viewport was grabbed and not
    // the whole view with its frame.
    item.highlight = view->visualRect(index);
    const QString theme_kind = kind == QLatin1String("list") ? QStringLiteral("item_list") : QStringLiteral("tree");
    item.padding = theme.style(theme_kind, QStringLiteral("selected"))->content_margin().left();
    return item;
}

// The contrast of two colours as the web's accessibility guidelines measure it.
double contrast(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, and white against black gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Each test builds the widgets it needs as locals and there is no shared set-up or clean-up. Qt
// Test runs the private slots in the order they are declared, which the first test relies on.
class TestLook : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void themes_are_built_once_and_the_glass_theme_leaves_the_base_alone()
    {
        const Theme& base = native_ui::theme();
        QCOMPARE(&native_ui::theme(), &base);
        // These are copies, taken before the first call of aero::theme() in any test. Were a test
        // that uses the glass theme moved ahead of this one, a base theme altered by it would
        // already be altered here, and the comparisons below would find nothing.
        const auto base_styles = base.styles();
        const auto base_colours = base.colours();
        const native_ui::Box base_button = base.style(QStringLiteral("button"), QStringLiteral("normal"));
        QVERIFY(base_button && base_button->texture());

        const Theme& glass = aero::theme();
        QCOMPARE(&aero::theme(), &glass);
        QVERIFY(&glass != &base);

        // The base theme keeps every entry it had, as the same objects.
        QCOMPARE(base.styles().size(), base_styles.size());
        for (auto it = base_styles.begin(); it != base_styles.end(); ++it)
            QVERIFY2(base.styles().value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(base.colours(), base_colours);

        // The glass theme writes its own entries and keeps the others.
        QVERIFY(glass.style(QStringLiteral("button"), QStringLiteral("normal")) != base_button);
        QCOMPARE(glass.style(QStringLiteral("button"), QStringLiteral("normal"))->texture_margin(),
                 QMargins(12, 12, 12, 12));
        QCOMPARE(glass.style(QStringLiteral("link_button"), QStringLiteral("normal")), base_button);
        QCOMPARE(glass.style(QStringLiteral("number_field"), QStringLiteral("normal")),
                 base.style(QStringLiteral("number_field"), QStringLiteral("normal")));
        QCOMPARE(glass.style(QStringLiteral("tab_bar"), QStringLiteral("tab_selected")),
                 base.style(QStringLiteral("tab_bar"), QStringLiteral("tab_selected")));
        // A flat box has no picture to stretch, so the nine-slice test passes over this entry.
        QCOMPARE(glass.style(QStringLiteral("check_box"), QStringLiteral("normal"))->kind(),
                 native_ui::StyleBox::Kind::Flat);
        QCOMPARE(glass.colours(), base_colours);
    }

    void textures_are_cached_and_a_missing_picture_is_looked_for_once()
    {
        // A texture is a handle to a picture. Comparing two handles asks whether they lead to the
        // same object, which shows the cache at work; equal pixels would not be enough.
        const native_ui::Texture kit = native_ui::texture(QStringLiteral("style/kit/button.png"));
        QVERIFY(kit);
        QCOMPARE(kit->size(), QSize(72, 44));
        QCOMPARE(native_ui::texture(QStringLiteral("style/kit/button.png")), kit);
        QCOMPARE(native_ui::kit(QStringLiteral("button")), kit);

        // The directory has a fresh name on each run, so no path in it can have been asked for
        // before.
        QTemporaryDir dir;
        QImage picture(8, 6, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        const QString on_disk = dir.filePath(QStringLiteral("disk.png"));
        QVERIFY(picture.save(on_disk));
        const native_ui::Texture from_disk = native_ui::texture(on_disk);
        QVERIFY(from_disk);
        QCOMPARE(from_disk->size(), QSize(8, 6));
        QCOMPARE(native_ui::texture(on_disk), from_disk);

        // Missing now; the file that appears later is not looked for again.
        const QString late = dir.filePath(QStringLiteral("late.png"));
        // This first failing request has to come before the save, since it is what makes the miss
        // remembered. The request after the save then still gets nothing, although the file is
        // there.
        QVERIFY(!native_ui::texture(late));
        QVERIFY(picture.save(late));
        QVERIFY(!native_ui::texture(late));
    }

    // A picture decoded ahead on another thread is the very picture a plain
    // load gives, cached like any other; a path that is no resource is
    // loaded the usual way when asked for.
    void preloaded_pictures_are_the_pictures()
    {
        const QString path = QStringLiteral("style/kit/field-focus.png");
        // The picture is decoded here straight from the resource, without native_ui, to have
        // something independent to compare with. Only QFile needs the ":/" in front; texture()
        // takes the plain path.
        QFile resource(QStringLiteral(":/") + path);
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const QImage expected = QImage::fromData(resource.readAll(), "png");
        QVERIFY(!expected.isNull());
        QTemporaryDir dir;
        QImage picture(5, 3, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        const QString on_disk = dir.filePath(QStringLiteral("disk.png"));
        QVERIFY(picture.save(on_disk));

        // The resource is named twice and the file on disk lies between, so the list also covers a
        // duplicate and a path that is no resource.
        native_ui::preload({path, on_disk, path});
        const native_ui::Texture preloaded = native_ui::texture(path);
        QVERIFY(preloaded);
        QCOMPARE(*preloaded, expected);
        QCOMPARE(native_ui::texture(path), preloaded);
        const native_ui::Texture from_disk = native_ui::texture(on_disk);
        QVERIFY(from_disk);
        QCOMPARE(from_disk->size(), QSize(5, 3));
    }

    void atlas_shows_only_its_region()
    {
        // The region spans columns 434 to 493 (434 + 60 - 1) and rows 389 to 578. Being one pixel
        // off in any direction would take in part of the frame around it.
        const native_ui::Texture region = native_ui::atlas(native_ui::SHOP + QStringLiteral("common_16.gtf.png"),
                                                           QRect(434, 389, 60, 190));
        QVERIFY(region);
        QCOMPARE(region->size(), QSize(60, 190));
        // The atlas paints a magenta frame just outside the region: none of it is inside.
        QCOMPARE(count_near(*region, QColor(255, 0, 255), 10), 0);
        // Asking for the same region again makes a new picture, unlike texture(). `region` is
        // still held here, so the two cannot share an address by chance.
        QVERIFY(native_ui::atlas(native_ui::SHOP + QStringLiteral("common_16.gtf.png"), QRect(434, 389, 60, 190))
                != region);
    }

    void nine_slice_pictures_keep_their_shape_between_the_borders()
    {
        // Every picture's fixed borders are as wide as its texture margins:
        // between them the picture does not change along the stretched
        // direction, so stretching never smears a corner or a bevel.
        QList<std::pair<QString, native_ui::Box>> boxes;
        for (const Theme* theme : {&native_ui::theme(), &aero::theme()}) {
            for (auto it = theme->styles().begin(); it != theme->styles().end(); ++it)
                boxes.append({it.key(), it.value()});
        }
        // These two looks put entries on the button itself, so they are collected from its
        // overrides in addition to the two themes.
        QPushButton action, tab;
        aero::action(&action);
        aero::tab(&tab);
        for (QPushButton* button : {&action, &tab}) {
            const Theme* own = native_ui::overrides_of(button);
            for (auto it = own->styles().begin(); it != own->styles().end(); ++it)
                boxes.append({it.key(), it.value()});
        }
        int checked = 0;
        for (const auto& [name, box] : boxes) {
            // Entries without a box, and boxes that are not stretched from nine parts, have no
            // borders to check.
            if (!box || box->kind() != native_ui::StyleBox::Kind::NineSlice)
                continue;
            QVERIFY2(box->texture(), qPrintable(name));
            const QImage picture = box->texture()->convertToFormat(QImage::Format_ARGB32);
            const QMargins m = box->texture_margin();
            const QString what = QStringLiteral("%1 %2x%3").arg(name).arg(picture.width()).arg(picture.height());
            // At least one column and one row must be left between the borders, or there would be
            // nothing to stretch.
            QVERIFY2(picture.width() > m.left() + m.right() && picture.height() > m.top() + m.bottom(),
                     qPrintable(what));
            // For a picture 72 px wide with margins of 12, this compares the columns 12 to 59 in
            // 47 pairs and leaves the borders out.
            const int columns = largest_step(picture, true, m.left(), picture.width() - m.right());
            const int rows = largest_step(picture, false, m.top(), picture.height() - m.bottom());
            // A step of up to 24 out of 255 leaves room for a gentle gradient. A middle only one
            // pixel wide has no neighbours to compare and passes with 0.
            QVERIFY2(columns <= 24 && rows <= 24,
                     qPrintable(QStringLiteral("%1: steps %2 %3").arg(what).arg(columns).arg(rows)));
            ++checked;
        }
        // Guards against a loop that skipped nearly everything, which would otherwise pass without
        // having checked a picture.
        QVERIFY(checked > 30);
    }

    void glass_panels_are_named_and_follow_their_size()
    {
        QWidget window;
        window.resize(800, 600);
        auto* column = new QVBoxLayout(&window);
        // glass() returns the container for the content, not the panel. The panel is that
        // container's parent, and the pane that paints the glass is found inside the panel under
        // the name "Glass".
        QWidget* unnamed = aero::glass(&window);
        QWidget* named = aero::glass(&window, 10, 12.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.7f},
                                     QStringLiteral("AccountBlock"));
        // The window had a layout when glass() was called, and the panel was put into it. The
        // tests whose window has no layout place the panel by hand.
        QVERIFY(column->indexOf(unnamed->parentWidget()) >= 0);
        QCOMPARE(unnamed->parentWidget()->objectName(), QString());
        QCOMPARE(named->parentWidget()->objectName(), QStringLiteral("AccountBlock"));
        QCOMPARE(window.findChild<QWidget*>(QStringLiteral("AccountBlock")), named->parentWidget());
        for (QWidget* margin : {unnamed, named}) {
            auto* pane = margin->parentWidget()->findChild<aero::GlassPane*>(QStringLiteral("Glass"));
            QVERIFY(pane);
            // Clicks pass through the pane, so the glass does not take them from other widgets.
            QVERIFY(pane->testAttribute(Qt::WA_TransparentForMouseEvents));
        }
        auto* pane = named->parentWidget()->findChild<aero::GlassPane*>(QStringLiteral("Glass"));
        // Nothing has been laid out yet, so the effect still has the size it starts with. The pane
        // follows its panel once the window is shown.
        QCOMPARE(pane->effect().size, QSize(100, 100));
        QCOMPARE(pane->effect().radius, 12.0);
        QCOMPARE(named->layout()->contentsMargins(), QMargins(10, 10, 10, 10));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(pane->effect().size, named->parentWidget()->size());
        named->parentWidget()->setFixedSize(300, 120);
        // The window's layout takes the new size in through the event loop, so the comparison is
        // retried until it holds.
        QTRY_COMPARE(pane->effect().size, QSize(300, 120));
        // The margin container lies over the pane and fills the panel too.
        QCOMPARE(named->geometry(), pane->geometry());
    }

    void rounded_box_distance_and_coverage_data()
    {
        // Qt Test checks each value in a row against the type of its column, so the numbers need
        // their `f`: a double does not fit a float column.
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<float>("distance");
        QTest::addColumn<float>("coverage");
        // A 200 x 100 pane with radius 14: its box lies 1 px inside.
        QTest::newRow("centre") << QPointF(100, 50) << -49.0f << 1.0f;
        // With the box 1 px inside, its left edge lies at x = 1. The first pixel's centre at 0.5
        // is half a pixel outside (0.5), and the second's at 1.5 is half a pixel inside (-0.5).
        QTest::newRow("first pixel of the left edge") << QPointF(0.5, 50) << 0.5f << 0.0f;
        // The coverages fit a smooth step that falls from 1 at a distance of -1 to 0 at 0.5. At
        // -0.5 a third of the way is done: 1 - (3/9 - 2/27) = 20/27 = 0.7407. At 0 it is two
        // thirds, which leaves 7/27 = 0.2593.
        QTest::newRow("second pixel of the left edge") << QPointF(1.5, 50) << -0.5f << 0.7407407f;
        QTest::newRow("on the box edge") << QPointF(1, 50) << 0.0f << 0.2592593f;
        QTest::newRow("where the top edge meets the corner") << QPointF(15, 1) << 0.0f << 0.2592593f;
        // The corner's arc has its centre at (15, 15), which is 1 px inset plus the radius 14.
        // From (3.5, 3.5) that is 11.5 px each way, so the distance is 11.5 × 1.41421 - 14 =
        // 2.263.
        QTest::newRow("cut off by the rounded corner") << QPointF(3.5, 3.5) << 2.2634559f << 0.0f;
        QTest::newRow("deep inside the corner's arc") << QPointF(15, 15) << -14.0f << 1.0f;
    }

    void rounded_box_distance_and_coverage()
    {
        QFETCH(QPointF, point);
        QFETCH(float, distance);
        QFETCH(float, coverage);
        const float d = aero::glass_distance(point, QSizeF(200, 100), 14.0);
        QVERIFY2(std::abs(d - distance) < 1e-3f, qPrintable(QString::number(d)));
        QVERIFY2(std::abs(aero::glass_coverage(d) - coverage) < 1e-4f,
                 qPrintable(QString::number(aero::glass_coverage(d))));
    }

    void glass_picture_follows_its_steps()
    {
        // Over a flat mid-grey backdrop every blur sample is the grey itself.
        QImage backdrop(300, 200, QImage::Format_ARGB32_Premultiplied);
        backdrop.fill(QColor(128, 128, 128));
        aero::GlassEffect effect;
        effect.size = QSize(200, 100);
        effect.radius = 14;
        effect.tint = native_ui::Tint{0.2f, 0.4f, 0.6f, 0.5f};
        // The point is where the pane's top-left corner lies on the backdrop, so this pane covers
        // x 50 to 249 and y 50 to 149.
        const QImage picture = aero::render_glass(backdrop, QPoint(50, 50), effect);
        QCOMPARE(picture.size(), QSize(200, 100));
        // Corner pixels outside the rounded box are clear; the first column is clear.
        QCOMPARE(qAlpha(picture.pixel(2, 2)), 0);
        QCOMPARE(qAlpha(picture.pixel(0, 50)), 0);
        // Column 1 is the second pixel of the left edge from the table above. Its coverage times
        // the glass's overall 0.98 gives 0.7407 × 0.98 × 255 + 0.5 = 185.6, stored as 185.
        QCOMPARE(qAlpha(picture.pixel(1, 50)), int(0.7407407f * 0.98f * 255 + 0.5f));
        // At the middle: grey mixed with the tint, no sheen (v = 0.505 > 0.42), no glow.
        const QColor middle = QColor::fromRgba(picture.pixel(100, 50));
        QCOMPARE(middle.alpha(), int(0.98f * 255 + 0.5f));
        const float grey = 128 / 255.0f;
        // Half grey and half tint: 0.502 × 0.5 + 0.2 × 0.5 = 0.351. The picture holds its colours
        // multiplied by alpha, so the pixel is compared with 0.351 × 0.98 = 0.344, about 88 of
        // 255.
        const float expected_red = grey * 0.5f + 0.2f * 0.5f;
        QVERIFY(std::abs(qRed(picture.pixel(100, 50)) / 255.0f - expected_red * 0.98f) < 0.01f);
        // Near the top the sheen lightens it.
        QVERIFY(qRed(picture.pixel(100, 10)) > qRed(picture.pixel(100, 50)));
    }

    void glass_blur_weighs_49_samples_3_px_apart_data()
    {
        QTest::addColumn<QPoint>("from_spot");
        QTest::addColumn<float>("weight");
        // One white backdrop pixel; the pane pixel at `from_spot` from it sees
        // it with the weight 1 / (1 + i² + j²) of its sample, or not at all.
        QTest::newRow("on the spot") << QPoint(0, 0) << 1.0f;
        QTest::newRow("one sample left") << QPoint(-3, 0) << 0.5f;
        QTest::newRow("one sample up and left") << QPoint(-3, -3) << 1.0f / 3;
        // Nine pixels are three samples and six are two, so the weight is 1 / (1 + 9 + 4) = 1/14.
        // Three samples is as far as the kernel reaches: 12 px would need a fourth.
        QTest::newRow("three samples right, two down") << QPoint(9, 6) << 1.0f / 14;
        // One pixel is no multiple of the 3 px spacing, so no sample falls on the white pixel.
        QTest::newRow("between samples") << QPoint(-1, 0) << 0.0f;
        QTest::newRow("beyond the kernel") << QPoint(-12, 0) << 0.0f;
    }

    void glass_blur_weighs_49_samples_3_px_apart()
    {
        QFETCH(QPoint, from_spot);
        QFETCH(float, weight);
        // The total of the 49 weights, about 8.82, by which the blur divides. On the spot itself
        // the pane therefore shows 1 / 8.82 = 0.113 of white, some 29 of 255.
        float sum = 0;
        for (int j = -3; j <= 3; ++j) {
            for (int i = -3; i <= 3; ++i)
                sum += 1.0f / float(1 + i * i + j * j);
        }
        QImage backdrop(300, 300, QImage::Format_ARGB32_Premultiplied);
        backdrop.fill(Qt::black);
        backdrop.setPixel(150, 150, qRgb(255, 255, 255));
        aero::GlassEffect effect;
        effect.size = QSize(200, 200);
        effect.tint = native_ui::Tint{0, 0, 0, 0}; // the blur shows as it is
        // The pane's middle row (no sheen, no glow) lies on the spot.
        const QPoint origin(50, 50);
        const QImage picture = aero::render_glass(backdrop, origin, effect);
        // The spot is (100, 100) in the pane's own coordinates, so the row (9, 6) looks at the
        // pixel (109, 106).
        const QPoint at = QPoint(150, 150) - origin + from_spot;
        // The sheen ends at 0.42 of the height, which is row 84 of 200. A pixel outside these rows
        // would carry more light than the blur alone.
        QVERIFY(at.y() >= 84 && at.y() < 140);
        // Dividing by 0.98 takes the glass's overall opacity out again, so the value can be
        // compared with the bare weight. The tolerance of 1.5 steps of 255 makes up for rounding
        // to whole colour values.
        const float red = qRed(picture.pixel(at)) / 255.0f / 0.98f;
        QVERIFY2(std::abs(red - weight / sum) < 1.5f / 255, qPrintable(QString::number(red * sum)));
    }

    void repainting_a_still_window_reuses_the_glass()
    {
        QWidget window;
        window.resize(400, 300);
        auto* backdrop = new QLabel(&window);
        QImage stripes(400, 300, QImage::Format_RGB32);
        stripes.fill(QColor(20, 60, 90));
        backdrop->setPixmap(QPixmap::fromImage(stripes));
        backdrop->setGeometry(window.rect());
        // Only marked widgets make up the picture behind the glass, so this has to be done before
        // the first paint.
        aero::mark_backdrop(backdrop);
        QWidget* margin = aero::glass(&window);
        margin->parentWidget()->setGeometry(40, 40, 200, 120);
        auto* pane = margin->parentWidget()->findChild<aero::GlassPane*>(QStringLiteral("Glass"));
        grab(&window);
        // The pane counts how often it has computed its picture. The counter makes reuse visible,
        // as a recomputed picture would have the same pixels.
        const int first = pane->renders();
        QCOMPARE(first, 1);
        grab(&window);
        QCOMPARE(pane->renders(), first);
        // A changed backdrop or a moved pane computes the picture again.
        aero::backdrop_changed(&window);
        grab(&window);
        QCOMPARE(pane->renders(), first + 1);
        margin->parentWidget()->move(60, 40);
        grab(&window);
        QCOMPARE(pane->renders(), first + 2);
    }

    // The panes of a window are computed side by side on the first paint:
    // each shows the very picture it would compute alone, for its own
    // place, size and tint, once.
    void panes_computed_together_are_each_their_own()
    {
        QWidget window;
        window.resize(420, 320);
        auto* backdrop = new QLabel(&window);
        // The colour changes with x and with y, so a pane computed for a wrong place would show
        // other pixels. A flat backdrop would hide the mistake.
        QImage ramp(420, 320, QImage::Format_RGB32);
        for (int y = 0; y < ramp.height(); ++y)
            for (int x = 0; x < ramp.width(); ++x)
                ramp.setPixel(x, y, qRgb(x * 255 / 419, y * 255 / 319, (x * y) % 256));
        backdrop->setPixmap(QPixmap::fromImage(ramp));
        backdrop->setGeometry(window.rect());
        aero::mark_backdrop(backdrop);
        // The three places do not overlap, so each area of the window shows one pane and the
        // backdrop, and can be compared by itself.
        const QRect places[] = {QRect(10, 10, 200, 130), QRect(230, 20, 170, 280), QRect(20, 170, 190, 120)};
        const native_ui::Tint tints[] = {native_ui::Tint{0.02f, 0.09f, 0.15f, 0.62f},
                                         native_ui::Tint{0.5f, 0.1f, 0.1f, 0.4f},
                                         native_ui::Tint{0.1f, 0.5f, 0.2f, 0.8f}};
        std::vector<aero::GlassPane*> panes;
        for (int i = 0; i < 3; ++i) {
            QWidget* margin = aero::glass(&window, 10, 8.0 + 4 * i, tints[i]);
            margin->parentWidget()->setGeometry(places[i]);
            panes.push_back(margin->parentWidget()->findChild<aero::GlassPane*>(QStringLiteral("Glass")));
        }
        const QImage shown = grab(&window);
        const QImage under = aero::backdrop_of(&window);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(panes[size_t(i)]->renders(), 1);
            // The glass is partly transparent, above all at its rounded corners, so the expected
            // picture is the backdrop's own pixels with the glass painted over them.
            QImage expected = under.copy(places[i]).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // The unnamed painter ends with this statement, so the image is finished when it is
            // compared.
            QPainter(&expected).drawImage(0, 0,
                                          aero::render_glass(under, places[i].topLeft(), panes[size_t(i)]->effect()));
            QCOMPARE(shown.copy(places[i]), expected);
        }
    }

    // A backdrop offered ahead for a window's layers is that window's first
    // backdrop while the layers are the ones offered, cover the window and
    // still show what it was made from; otherwise the layers are drawn, and
    // the offer is gone either way.
    void an_offered_backdrop_stands_in_for_the_layers_only_as_they_were_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("offered_shown");
        QTest::newRow("the layers as offered") << QString() << true;
        QTest::newRow("a layer moved") << QStringLiteral("move") << false;
        // Here the layers themselves stay as they are. It is the offer's own check that answers
        // false, as it would if a layer had got another picture.
        QTest::newRow("a layer shows something else") << QStringLiteral("unchanged") << false;
        QTest::newRow("another window size") << QStringLiteral("size") << false;
        QTest::newRow("a layer hidden") << QStringLiteral("hide") << false;
    }
    void an_offered_backdrop_stands_in_for_the_layers_only_as_they_were()
    {
        QFETCH(QString, change);
        QFETCH(bool, offered_shown);
        QWidget window;
        window.resize(200, 120);
        // A QPointer turns null when its widget is deleted, so an offer can outlive its layers
        // without pointing at a dead one.
        std::vector<QPointer<QWidget>> layers;
        for (const QColor& colour : {QColor(20, 60, 90), QColor(200, 10, 10, 128)}) {
            auto* layer = new QLabel(&window);
            QPixmap picture(window.size());
            picture.fill(colour);
            layer->setPixmap(picture);
            layer->setGeometry(window.rect());
            aero::mark_backdrop(layer);
            layers.push_back(layer);
        }
        QImage offered(window.size(), QImage::Format_ARGB32_Premultiplied);
        // No mix of the two layers gives this colour, so a backdrop that equals it can only have
        // come from the offer.
        offered.fill(QColor(1, 2, 3));
        int takes = 0;
        // An offer holds the layers, the window size it was made for, a check that the layers
        // still show the same, and a function that hands over the picture. Both functions refer to
        // locals of this test, so the offer must be used up before the test returns.
        aero::offer_backdrop(aero::BackdropOffer{
            layers,
            change == QLatin1String("size") ? QSize(300, 120) : window.size(),
            [&change] { return change != QLatin1String("unchanged"); },
            [&offered, &takes] {
                ++takes;
                return offered;
            },
        });
        // The changes are made after the offer and before the backdrop is first asked for, as that
        // first request decides whether the offer is taken.
        if (change == QLatin1String("move"))
            layers[1]->move(0, 1);
        if (change == QLatin1String("hide"))
            layers[1]->hide();
        const QImage first = aero::backdrop_of(&window);
        QCOMPARE(first == offered, offered_shown);
        // The picture is fetched once when the offer is used, and not at all when it is refused.
        QCOMPARE(takes, offered_shown ? 1 : 0);
        aero::backdrop_changed(&window);
        QVERIFY(aero::backdrop_of(&window) != offered);
    }

    // Outlined text laid out once shows the very pixels of the text drawn
    // by QPainter::drawText for every stamp: any alignment, a rectangle the
    // text overflows, the shipped fonts at several sizes, fractional stamp
    // offsets, at 1x and 2x. Text drawText lays out otherwise (a mnemonic,
    // wrapping) is left to drawText.
    void outlined_text_laid_out_once_is_the_text_drawn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("heading");
        QTest::addColumn<int>("pixel_size");
        QTest::addColumn<int>("outline_size");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<bool>("laid_out_once");
        // With TextShowMnemonic an "&" marks the next letter and is not drawn itself. The row
        // "&Play" depends on this flag being in `centre`.
        const int left = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
        const int centre = Qt::AlignCenter | Qt::TextShowMnemonic;
        const int right = Qt::AlignRight | Qt::AlignVCenter;
        const int bottom = Qt::AlignHCenter | Qt::AlignBottom;
        const QRect box(7, 3, 181, 47);
        QTest::newRow("button, centred") << "Play" << centre << box << true << 30 << 6 << 1.0 << true;
        QTest::newRow("label, left") << "Announcements" << left << box << false << 20 << 4 << 1.0 << true;
        QTest::newRow("right, odd width")
            << "Friends 3/12" << right << QRect(0, 0, 133, 31) << false << 17 << 3 << 1.0 << true;
        QTest::newRow("bottom, centred") << "Ayla's room" << bottom << box << false << 14 << 3 << 1.0 << true;
        QTest::newRow("overflows its rectangle")
            << "Velmora Early Access" << centre << QRect(60, 2, 90, 21) << true << 24 << 4 << 1.0 << true;
        QTest::newRow("overflows its rectangle at 2x")
            << "Quintar Velmora Early Access" << centre << QRect(5, 2, 90, 21) << true << 24 << 4 << 2.0 << true;
        // The same text and rectangle as in the row above, with only the ratio changed, and the
        // answer changes with it. The rectangle's middle is at x = 50, so a centred text wider
        // than 100 px begins left of 0.
        QTest::newRow("begins left of the picture")
            << "Quintar Velmora Early Access" << centre << QRect(5, 2, 90, 21) << true << 24 << 4 << 1.0 << false;
        QTest::newRow("at 2x") << "Play" << centre << box << true << 30 << 6 << 2.0 << true;
        QTest::newRow("label at 2x") << "Wg jq, 1.0.4" << left << box << false << 20 << 4 << 2.0 << true;
        QTest::newRow("at 1.5x") << "Settings" << right << box << false << 19 << 4 << 1.5 << true;
        QTest::newRow("a mnemonic") << "&Play" << centre << box << true << 30 << 6 << 1.0 << false;
        QTest::newRow("wrapped") << "Two words" << (left | Qt::TextWordWrap) << box << false << 20 << 4 << 1.0 << false;
        QTest::newRow("trailing space") << "Play " << centre << box << true << 30 << 6 << 1.0 << false;
    }
    void outlined_text_laid_out_once_is_the_text_drawn()
    {
        QFETCH(QString, text);
        QFETCH(int, flags);
        QFETCH(QRect, rect);
        QFETCH(bool, heading);
        QFETCH(int, pixel_size);
        QFETCH(int, outline_size);
        QFETCH(qreal, ratio);
        QFETCH(bool, laid_out_once);
        QFont font = heading ? native_ui::heading() : native_ui::body();
        font.setPixelSize(pixel_size);
        const QColor fill(250, 244, 220);
        const QColor outline(20, 8, 6, 230);
        // Both pictures start from the same canvas. It measures 200 × 56 in the painter's units
        // whatever the ratio, so at 1.5 it has 300 × 84 pixels and the rectangles in the table
        // hold unchanged.
        const auto canvas = [ratio] {
            QImage image((QSizeF(200, 56) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(40, 90, 120));
            return image;
        };
        QImage shown = canvas();
        {
            // The painter has a scope of its own, so that it has ended before the image is
            // compared. The font is set first because lays_out_once() gets it only by way of the
            // painter.
            QPainter painter(&shown);
            painter.setFont(font);
            QCOMPARE(native_ui::Style::lays_out_once(painter, rect, flags, text), laid_out_once);
            native_ui::Style::draw_text(&painter, rect, flags, text, fill, outline, outline_size);
        }
        // Each stamp drawn by drawText, as the text was drawn before.
        QImage expected = canvas();
        {
            QPainter painter(&expected);
            painter.setFont(font);
            painter.setPen(outline);
            // The outline is the text stamped once at each offset, and the fill goes on top last.
            // In the other order the stamps would cover the letters.
            for (const QPointF& offset : native_ui::Style::outline_offsets(outline_size)) {
                painter.save();
                // The painter is moved and not the rectangle, because a QRect holds whole numbers
                // and would lose a fractional offset. The save and restore around it keep the
                // offsets from adding up.
                painter.translate(offset);
                painter.drawText(rect, flags, text);
                painter.restore();
            }
            painter.setPen(fill);
            painter.drawText(rect, flags, text);
        }
        QCOMPARE(shown, expected);
    }

    void band_shows_its_caption_in_capitals_with_a_slant()
    {
        aero::Band band(QStringLiteral("Announcements"));
        // text() gives the caption back as it was set; only the label inside turns it into
        // capitals.
        QCOMPARE(band.text(), QStringLiteral("Announcements"));
        QCOMPARE(band.label()->text(), QStringLiteral("ANNOUNCEMENTS"));
        QVERIFY(band.testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(band.minimumHeight(), 46);
        band.set_text(QStringLiteral("Settings"));
        QCOMPARE(band.text(), QStringLiteral("Settings"));
        QCOMPARE(band.label()->text(), QStringLiteral("SETTINGS"));

        band.resize(560, 46);
        band.show();
        QVERIFY(QTest::qWaitForWindowExposed(&band));
        QCOMPARE(band.slant(), 20.7);
        // The label ends 22 px before the band's right edge (560 - 538), which keeps the caption
        // clear of the 20.7 px slant on that side.
        QCOMPARE(band.label()->geometry(), QRect(0, 0, 538, 46));
        band.label()->hide(); // look at the band's own drawing
        QImage picture(band.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        band.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        // The top-left corner lies 20.7 px right of the bottom-left one.
        QCOMPARE(qAlpha(picture.pixel(2, 1)), 0);
        // The left edge leans: in row 1 it lies about 20 px in, so x = 2 is clear and x = 25 is
        // filled. In row 44 it is less than 1 px in, so x = 2 is filled there.
        QCOMPARE(qAlpha(picture.pixel(2, 44)), 255);
        QCOMPARE(qAlpha(picture.pixel(25, 1)), 255);
        // The sheen covers the upper 20.7 px: above it the band is lighter
        // than the plain gradient at the same x below it.
        const QColor sheen = picture.pixelColor(300, 8);
        const QColor plain = picture.pixelColor(300, 30);
        QVERIFY(sheen.green() > plain.green() + 5);
    }

    void toggles_keep_white_text_when_on_while_buttons_turn_gold_when_pressed()
    {
        QWidget root;
        root.resize(400, 200);
        // Wide letters at 40 px have strokes thick enough to hold many pixels of the pure text
        // colour, not only blended edges, so counting near the exact colour works.
        auto* button = new QPushButton(QStringLiteral("WWWW"), &root);
        auto* toggle = new QCheckBox(QStringLiteral("WWWW"), &root);
        button->setGeometry(10, 10, 200, 60);
        toggle->setGeometry(10, 100, 200, 60);
        aero::apply(&root);
        QVERIFY(qobject_cast<native_ui::Style*>(button->style()));
        QCOMPARE(toggle->style(), button->style());
        QFont big = button->font();
        big.setPixelSize(40);
        button->setFont(big);
        toggle->setFont(big);

        // Puts the button in its pressed look without a click, so no signal handler or timing is
        // involved.
        button->setDown(true);
        toggle->setChecked(true);
        QVERIFY(count_near(grab(button), native_ui::GOLD, 12) > 50);
        QCOMPARE(count_near(grab(toggle), native_ui::GOLD, 12), 0);
        QVERIFY(count_near(grab(toggle), Qt::white, 12) > 50);
        button->setDown(false);
        QCOMPARE(count_near(grab(button), native_ui::GOLD, 12), 0);

        // The tab look keeps the pressed text white as well.
        button->setCheckable(true);
        button->setChecked(true);
        aero::tab(button);
        // tab() may give the button another font, so its family is taken over before the large
        // size is set again.
        big.setFamily(button->font().family());
        button->setFont(big);
        // (The selected tab picture has a gold rule of its own: only the text counts.)
        const int with_text = count_near(grab(button), native_ui::GOLD, 12);
        button->setText(QString());
        QCOMPARE(with_text, count_near(grab(button), native_ui::GOLD, 12));
    }

    void highlighted_text_keeps_inside_the_highlights_padding_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("item list") << QStringLiteral("list");
        QTest::newRow("tree") << QStringLiteral("tree");
        QTest::newRow("popup menu") << QStringLiteral("menu");
    }

    void highlighted_text_keeps_inside_the_highlights_padding()
    {
        QFETCH(QString, kind);
        const HighlightedItem item = highlighted_item(kind);
        const int text_left = item.text_left();
        // A text that was not drawn gives -1, which must fail here and not go on as a position.
        QVERIFY(text_left >= 0);
        // Both positions are in the same picture, so the gap is a plain difference: with a
        // highlight that starts at 4 and a padding of 8, the text may start at 12 or later.
        QVERIFY2(text_left - item.highlight.left() >= item.padding,
                 qPrintable(QStringLiteral("text %1 px from the highlight's edge, padding %2")
                                .arg(text_left - item.highlight.left())
                                .arg(item.padding)));
    }

    void menus_line_up_their_labels_and_mark_every_checkable_item()
    {
        QWidget root;
        aero::apply(&root);
        QMenu* menu = themed_menu(&root);
        QAction* plain = menu->addAction(QStringLiteral("Send"));
        QAction* muted = menu->addAction(QStringLiteral("Silent")); // labels that start alike
        muted->setCheckable(true);
        QAction* pinned = menu->addAction(QStringLiteral("Sounds"));
        pinned->setCheckable(true);
        pinned->setChecked(true);

        // Finds where a label begins by drawing the menu with and without it. The text is put back
        // before the item's rectangle is asked for, so each call leaves the menu as it found it
        // and the results can be compared.
        auto label_left = [&](QAction* action) {
            const QImage with_text = picture_of(menu);
            const QString text = action->text();
            action->setText(QString());
            const QImage without = picture_of(menu);
            action->setText(text);
            return first_difference(with_text, without, menu->actionGeometry(action));
        };
        const int plain_left = label_left(plain);
        // Rules out the -1 of a label that was not found; otherwise three missing labels would
        // count as lined up.
        QVERIFY(plain_left > 0);
        QCOMPARE(label_left(muted), plain_left);
        QCOMPARE(label_left(pinned), plain_left);

        // An unchecked item shows that it can be checked: it differs from a
        // plain item in front of its label.
        const QImage checkable = picture_of(menu);
        // Only this item changes. The pinned one stays checkable, so the menu still has an item
        // with a mark.
        muted->setCheckable(false);
        const QImage not_checkable = picture_of(menu);
        const QRect row = menu->actionGeometry(muted);
        // The rectangle stops one column before the labels begin, so a difference found in it
        // belongs to the mark and not to the text.
        QVERIFY(first_difference(checkable, not_checkable,
                                 QRect(row.left(), row.top(), plain_left - row.left(), row.height()))
                >= 0);
    }

    // The option list's drop-down: its items are choices, with no mark slot
    // and no fill of their own between them.
    void option_list_items_show_no_marks_and_no_fill()
    {
        QWidget root;
        root.resize(400, 300);
        aero::apply(&root);
        auto* list = new QComboBox(&root);
        list->addItems({QStringLiteral("Stable"), QStringLiteral("Early Access")});
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // The list's view gets its place and size only when it pops up, which in turn needs the
        // window on the screen.
        list->showPopup();
        QAbstractItemView* view = list->view();
        QVERIFY(view->isVisible());

        // The unchosen item without its text draws nothing on the panel.
        list->setItemText(1, QString());
        QImage picture(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
        view->viewport()->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        // A QComboBox selects its first item when items are added to an empty one, so the item at
        // 1 is the unchosen one.
        const QRect unchosen = view->visualRect(list->model()->index(1, 0));
        QVERIFY(!unchosen.isEmpty());
        const QImage row = picture.copy(unchosen);
        // With a tolerance of 0, each pixel of the row must still be the black the picture was
        // filled with; a single pixel of a mark or a fill lowers the count.
        QCOMPARE(count_near(row, Qt::black, 0), row.width() * row.height());
        list->hidePopup();
    }

    void disabled_action_text_reads_on_its_picture()
    {
        // The action button's text is large (30 px): 3:1 is the least
        // contrast that reads.
        const native_ui::Texture picture = aero::tex(QStringLiteral("action-disabled"));
        QVERIFY(picture);
        // Cuts off 20 px on each side to leave out the border, then shrinks the rest to a single
        // pixel, whose colour stands for the area behind the text.
        const QImage centre = picture->copy(picture->rect().adjusted(20, 20, -20, -20))
                                  .scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QColor text = aero::theme().colour(QStringLiteral("button"), QStringLiteral("text_disabled")).value();
        const double ratio = contrast(text, centre.pixelColor(0, 0));
        QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio)));
    }

    void the_theme_follows_widgets_added_later()
    {
        QWidget root;
        aero::apply(&root);
        // Made after apply() and without any call for the theme. The label further down sits one
        // level deeper, so reaching direct children alone would not be enough.
        auto* later = new QPushButton(QStringLiteral("Later"), &root);
        auto* nested = new QWidget(&root);
        auto* deep = new QLabel(QStringLiteral("Deep"), nested);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // Looked at once the window is on the screen, when the new widgets have had their events.
        // A bare style comparison would miss the font, so the label's family is checked as well.
        QCOMPARE(later->style(), root.style());
        QCOMPARE(deep->style(), root.style());
        QCOMPARE(deep->font().family(), aero::theme().default_font.family());
    }
};

// Supplies main() with the QApplication that widgets and fonts need. The include after it brings
// in the meta-object code, which a class with Q_OBJECT declared in a .cpp file needs in that same
// file.
QTEST_MAIN(TestLook)
#include "test_look.moc"
