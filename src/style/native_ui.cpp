/*
 * Loads the look's pictures and fonts, builds the base theme from them and puts that theme on
 * widget trees. Picture requests go through one cache keyed by path: a miss first takes what
 * preload() left with the workers, then decodes on the spot. theme() builds its entries once from
 * those pictures, style_for() keeps one Qt style per theme object, and apply() sets font, palette
 * and style on a root and leaves a Follower there for widgets that join later. The caches are
 * function statics without a lock, so these calls belong on one thread; only the decoding itself
 * runs elsewhere.
 */
#include "native_ui.h"

#include "qt_style.h"
#include "runtime/app.h"
#include "runtime/resources.h"
#include "workers.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <map>

namespace native_ui {

namespace {

// With an application object its resources alone give the answer: a miss there is not looked up
// again under ":/". Without one, the bytes come from Qt's built-in resources.
std::optional<QByteArray> _read_resource(const QString& path)
{
    if (auto* app = runtime::App::instance())
        return app->resources().read(path);
    QFile file(QStringLiteral(":/") + runtime::Resources::normalized(path));
    // No value means the resource could not be opened; an empty resource still gives a value, an
    // empty array.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The suffix after the last dot goes to the decoder as the format, so "common_16.gtf.png" is read
// as "png". A missing resource and bytes that do not decode both end as a null image.
QImage _load_resource_picture(const QString& path)
{
    QImage image;
    if (const auto data = _read_resource(path))
        image.loadFromData(*data, QFileInfo(path).suffix().toLatin1().constData());
    return image;
}

// The disk is tried when the resource is missing and also when it is there but does not decode.
QImage _load_picture(const QString& path)
{
    QImage image = _load_resource_picture(path);
    if (image.isNull())
        image.load(path); // not a resource: a picture file on disk
    return image;
}

// Registers the font with Qt and gives the name to ask for it by. Each call registers the data
// again, so callers keep the result in a static. An empty name means the resource was missing or
// held no usable font, and _font() then falls back.
QString _load_font_family(const QString& path)
{
    const auto data = _read_resource(path);
    if (!data)
        return {};
    const int id = QFontDatabase::addApplicationFontFromData(*data);
    // A failed registration gives the id -1, for which Qt lists no families.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

// Builds a font from a family name as _load_font_family() returns it, with an empty name replaced
// by a stock family. The size is in pixels, so it does not follow the screen's DPI.
QFont _font(const QString& family, int pixel_size)
{
    QFont font(family.isEmpty() ? QStringLiteral("DejaVu Sans") : family);
    font.setPixelSize(pixel_size);
    // The shipped font draws first; a character it lacks (another script,
    // an emoji) comes from the system's fonts, as fontconfig picks them,
    // instead of showing as a missing-glyph box.
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Loaded on the first call and not at program start, because Qt's font database needs the
// application object to exist.
const QString& _body_family()
{
    static const QString family = _load_font_family(SHOP + QStringLiteral("dialogue.otf"));
    return family;
}

// Declared ahead because theme() calls it, while the long definition stands at the end of the
// file.
Theme _build_theme();

// Keeps the style on every widget that joins a themed tree.
class Follower : public QObject {
public:
    // The parent is the root widget, so the follower is deleted with the tree it watches.
    Follower(QStyle* style, QObject* parent) : QObject(parent), _style(style) {}

    // Sets the style on this widget, then walks down its children. Qt does not hand a style set
    // with setStyle() on to child widgets, so each one needs its own call. Adopting a widget twice
    // does no harm: the style is compared first, and Qt moves an event filter that is already
    // installed instead of adding a second one.
    void adopt(QWidget* widget)
    {
        // setStyle() polishes the widget again, so it is skipped when the style is already in
        // place.
        if (widget->style() != _style)
            widget->setStyle(_style);
        if (widget->isWindow())
            widget->setAttribute(Qt::WA_WindowPropagation); // popups inherit font and palette too
        widget->installEventFilter(this);
        for (QObject* child : widget->children()) {
            if (child->isWidgetType())
                adopt(static_cast<QWidget*>(child));
        }
    }

protected:
    // Watches the adopted widgets for new children and passes the event on, so the widgets still
    // handle it themselves.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A child is adopted once it is fully made: Qt polishes it before it is
        // first shown or rendered and then tells its parent.
        if (event->type() == QEvent::ChildPolished) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child && child->isWidgetType())
                adopt(static_cast<QWidget*>(child));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Borrowed: style_for() gives its styles to the application object.
    QStyle* _style;
};

// Finished pictures by path. A null texture is an entry too and stands for a path that gave no
// picture, so contains() is true for it.
QHash<QString, Texture>& _textures()
{
    static QHash<QString, Texture> images;
    return images;
}

// The pictures preload() handed to the workers, until texture() takes them.
using Decoding = FirstComer<QImage>;

// Decodings by path from preload() until _take_preloaded() removes them. Kept apart from the
// finished textures, so a path can be seen to be under way.
QHash<QString, std::shared_ptr<Decoding>>& _decoding()
{
    static QHash<QString, std::shared_ptr<Decoding>> pending;
    return pending;
}

// The picture preload() began for `path`, once it is decoded (here, if no
// worker began it yet); null when there is none.
QImage _take_preloaded(const QString& path)
{
    const auto it = _decoding().find(path);
    if (it == _decoding().end())
        return QImage();
    // The pointer is copied before the erase, which destroys the entry `it` points to.
    const std::shared_ptr<Decoding> decoding = *it;
    _decoding().erase(it);
    return decoding->take();
}

// The picture at `path` from the cache, else the one preload() began, else
// what `load` makes of it; kept (a null one too) for the next call.
Texture _cached_texture(const QString& path, QImage (*load)(const QString&))
{
    QHash<QString, Texture>& images = _textures();
    if (const auto it = images.constFind(path); it != images.constEnd())
        return *it;
    QImage image = _take_preloaded(path);
    // Null covers both a path that was not preloaded and a preloaded picture that failed to
    // decode; `load` then gets its try, which for texture() includes the file on disk.
    if (image.isNull())
        image = load(path);
    // The image is shared as const, so the many boxes and icons that hold one texture cannot
    // change it for each other.
    Texture entry = image.isNull() ? nullptr : std::make_shared<const QImage>(std::move(image));
    images.insert(path, entry);
    return entry;
}

} // namespace

void preload(const QStringList& paths)
{
    for (const QString& path : paths) {
        // A path listed twice is decoded once: the first round enters it in _decoding(), where the
        // second finds it.
        if (_textures().contains(path) || _decoding().contains(path))
            continue;
        // Resources are read here (they may come from a pack); only the
        // decoding, which needs nothing shared, runs on a worker.
        std::optional<QByteArray> data = _read_resource(path);
        // No entry is made for a missing resource, so a later texture() can still look for a file
        // on disk.
        if (!data)
            continue;
        // The job owns its bytes and its format by value, so nothing it reads belongs to this loop
        // once the loop has moved on.
        _decoding().insert(
            path, start_first_comer<QImage>([bytes = std::move(*data), format = QFileInfo(path).suffix().toLatin1()] {
                QImage image;
                image.loadFromData(bytes, format.constData());
                return image;
            }));
    }
}

// A path that gave nothing stays null for the rest of the run, so a file written there after the
// first call is not picked up.
Texture texture(const QString& path)
{
    return _cached_texture(path, _load_picture);
}

// The check comes before the cache, because texture() shares that cache and may have filled the
// path from a disk file. Without a resource of that name the answer is null even then.
Texture resource_texture(const QString& path)
{
    const bool present = runtime::App::instance() ? runtime::App::instance()->resources().exists(path)
                                                  : QFileInfo::exists(QStringLiteral(":/") + path);
    if (!present)
        return nullptr;
    return _cached_texture(path, _load_resource_picture);
}

// Cuts a copy out of the cached picture on each call, so a caller that needs the piece often
// should hold on to it. The rectangle is in the picture's own pixels; parts of it outside the
// picture come out transparent.
Texture atlas(const QString& path, const QRect& rect)
{
    const Texture whole = texture(path);
    if (!whole)
        return nullptr;
    return std::make_shared<const QImage>(whole->copy(rect));
}

// kit("button") is the picture "style/kit/button.png".
Texture kit(const QString& file)
{
    return texture(KIT + file + QStringLiteral(".png"));
}

// The picture comes from the cache, so boxes that differ in margin, padding or tint share the same
// pixels.
std::shared_ptr<StyleBox> kit_style(const QString& file, QMargins margin, QMargins pad, Tint tint)
{
    return StyleBox::nine_slice(kit(file), margin, pad, tint);
}

// `pad` changes the room for the contents and leaves the 48 px slices as they are, so panels with
// different padding keep the same corners.
std::shared_ptr<StyleBox> window_style(int pad)
{
    return StyleBox::nine_slice(texture(SHOP + QStringLiteral("dialogue-panel.png")), QMargins(48, 48, 48, 48),
                                QMargins(pad, pad, pad, pad), Tint{1.6f, 2.0f, 2.0f, 0.94f});
}

// Callers get a copy, so _build_theme() can set 22 px on its title font without touching the 30 px
// kept here.
QFont heading()
{
    static const QFont font = _font(_load_font_family(SHOP + QStringLiteral("heading.otf")), 30);
    return font;
}

// Makes a new QFont each time, but the font data behind it is registered once, in _body_family().
QFont body()
{
    return _font(_body_family(), 20);
}

// The object stays at one address for the whole run, which style_for() needs because it uses the
// address as its key.
const Theme& theme()
{
    static const Theme base = _build_theme();
    return base;
}

// Styles are found by the theme's address and not by its contents: two equal themes get a style
// each. A theme passed here should therefore outlive its use, or another theme created at the same
// address would be given the old style.
QStyle* style_for(const Theme& theme)
{
    static std::map<const Theme*, QPointer<QStyle>> styles;
    // The first lookup of a theme inserts a null pointer. A QPointer also goes back to null when
    // its style is deleted, so a new one is made instead of a dead one returned.
    QPointer<QStyle>& style = styles[&theme];
    if (!style) {
        style = new Style(theme);
        // Lives as long as the application, like the theme it draws.
        style->setParent(qApp);
    }
    return style;
}

// Font and palette are set on the root alone, since Qt passes those down to child widgets; the
// style does not travel that way, so the follower carries it.
void apply(QWidget* root, const Theme& theme)
{
    QStyle* style = style_for(theme);
    root->setFont(theme.default_font);
    root->setPalette(Style::palette_of(theme));
    // One follower per root; applying another theme replaces it.
    delete root->property("_look_follower").value<QObject*>();
    // The old follower is gone before the new one adopts the tree. If both stayed, the old one
    // would set its own style again on each child that joins.
    auto* follower = new Follower(style, root);
    // Stored as a plain QObject pointer, the type the lookup above asks for; on a root without a
    // follower that lookup gives null, and deleting null does nothing.
    root->setProperty("_look_follower", QVariant::fromValue<QObject*>(follower));
    follower->adopt(root);
}

namespace {

// Fills the theme kind by kind. The kinds are the strings Style::kind_of() returns, and the names
// are those the Style drawing methods build from a widget's state, so a spelling changed here must
// change there too. Later entries replace earlier ones for the same kind and name.
Theme _build_theme()
{
    Theme t;
    t.default_font = body();

    // The margins cut the picture into its nine slices, the padding keeps the contents away from
    // the edge; they are separate numbers, so a button's label can start at 14 px although its
    // corner slice is 18 px wide.
    const QMargins button_margin(18, 12, 18, 12);
    const QMargins button_pad(14, 6, 14, 6);
    const Box button_normal = kit_style(QStringLiteral("button"), button_margin, button_pad);
    const Box button_hover = kit_style(QStringLiteral("button-focus"), button_margin, button_pad);
    const Box button_pressed = kit_style(QStringLiteral("button-pressed"), button_margin, button_pad);
    const Box button_disabled = kit_style(QStringLiteral("button-disabled"), button_margin, button_pad);
    // The same picture as the hover box with a stronger tint, so keyboard focus can be told from
    // the mouse.
    const Box button_focus = kit_style(QStringLiteral("button-focus"), button_margin, button_pad,
                                       Tint{1.25f, 1.25f, 1.1f, 1});
    const QMargins m14(14, 14, 14, 14);
    const Box field = kit_style(QStringLiteral("field"), m14);
    const Box field_focus = kit_style(QStringLiteral("field-focus"), m14);
    const Box popup = kit_style(QStringLiteral("field"), m14, QMargins(10, 10, 10, 10));
    const Box tooltip = kit_style(QStringLiteral("field"), m14, QMargins(12, 8, 12, 8));
    const Box progress_fill = kit_style(QStringLiteral("button-focus"), button_margin, QMargins(4, 4, 4, 4));
    // The vertical padding is the height of the line: _draw_frame() adds 2 and 2 and draws a strip
    // 4 px high.
    const Box separator = kit_style(QStringLiteral("button"), button_margin, QMargins(0, 2, 0, 2), Tint{1, 1, 1, 0.4f});
    // For the track too the padding sets a size: 10 above and 10 below make the groove 20 px high.
    const Box slider_track = kit_style(QStringLiteral("slider"), QMargins(4, 4, 4, 4), QMargins(10, 10, 10, 10));
    const Box window_panel = window_style(28);
    const Box tab_panel = window_style(18);
    auto embedded_border = window_style(20);
    // Room above the frame for the title bar. Style moves the border's rectangle down by this
    // amount in both places where it draws the border.
    embedded_border->set_expand_top(36);
    const Box empty = StyleBox::empty();

    const QColor white(Qt::white);
    // These kinds share one look. A new button-like kind needs its name here, or it gets none of
    // the entries below.
    const std::initializer_list<QString> buttons = {QStringLiteral("button"),        QStringLiteral("option_list"),
                                                    QStringLiteral("toggle_switch"), QStringLiteral("check_box"),
                                                    QStringLiteral("menu_button"),   QStringLiteral("link_button")};
    // The state names are the five that _button_state() returns, with "focus" drawn over them as
    // an extra layer.
    t.set_style(buttons, QStringLiteral("normal"), button_normal);
    t.set_style(buttons, QStringLiteral("hover"), button_hover);
    t.set_style(buttons, QStringLiteral("focus"), button_focus);
    t.set_style(buttons, QStringLiteral("pressed"), button_pressed);
    t.set_style(buttons, QStringLiteral("hover_pressed"), button_pressed);
    t.set_style(buttons, QStringLiteral("disabled"), button_disabled);
    t.set_colour(buttons, QStringLiteral("text"), white);
    t.set_colour(buttons, QStringLiteral("text_hover"), white);
    t.set_colour(buttons, QStringLiteral("text_focus"), white);
    t.set_colour(buttons, QStringLiteral("text_pressed"), GOLD);
    t.set_colour(buttons, QStringLiteral("text_hover_pressed"), GOLD);
    t.set_colour(buttons, QStringLiteral("text_disabled"), rgb(0.5, 0.55, 0.58));
    t.set_colour(buttons, QStringLiteral("outline"), INK);
    t.set_constant(buttons, QStringLiteral("outline_size"), 4);
    t.set_constant(buttons, QStringLiteral("icon_gap"), 8);

    // A toggle that is on reports the state "pressed", which would make it look held down for as
    // long as it is ticked. These entries put the resting look back and must come after the button
    // entries they replace.
    const std::initializer_list<QString> toggles = {QStringLiteral("toggle_switch"), QStringLiteral("check_box")};
    t.set_style(toggles, QStringLiteral("pressed"), button_normal);
    t.set_style(toggles, QStringLiteral("hover_pressed"), button_hover);
    t.set_colour(toggles, QStringLiteral("text_pressed"), white);
    t.set_colour(toggles, QStringLiteral("text_hover_pressed"), white);
    const Texture on = kit(QStringLiteral("check-on"));
    const Texture off = kit(QStringLiteral("check-off"));
    // The disabled marks use the same pictures; _draw_toggle() dims them when it draws.
    for (const QString& kind : toggles) {
        for (const char* name : {"checked", "checked_mirrored", "radio_checked"}) {
            t.set_icon(kind, QLatin1String(name), on);
            t.set_icon(kind, QLatin1String(name) + QStringLiteral("_disabled"), on);
        }
        for (const char* name : {"unchecked", "unchecked_mirrored", "radio_unchecked"}) {
            t.set_icon(kind, QLatin1String(name), off);
            t.set_icon(kind, QLatin1String(name) + QStringLiteral("_disabled"), off);
        }
    }

    const std::initializer_list<QString> fields = {QStringLiteral("line_field"), QStringLiteral("text_field"),
                                                   QStringLiteral("number_field")};
    t.set_style(fields, QStringLiteral("normal"), field);
    t.set_style(fields, QStringLiteral("read_only"), field);
    t.set_style(fields, QStringLiteral("focus"), field_focus);
    t.set_colour(fields, QStringLiteral("text"), white);
    // Style::palette_of() also reads the text, placeholder and selection colours of "line_field",
    // because Qt's own editors paint from the palette.
    t.set_colour(fields, QStringLiteral("placeholder"), rgb(0.55, 0.75, 0.8));
    t.set_colour(fields, QStringLiteral("caret"), CYAN);
    t.set_colour(fields, QStringLiteral("selection"), rgb(0.12, 0.45, 0.7, 0.8));
    t.set_colour(fields, QStringLiteral("outline"), INK);
    t.set_constant(fields, QStringLiteral("outline_size"), 3);

    const std::initializer_list<QString> labels = {QStringLiteral("label"), QStringLiteral("rich_label")};
    t.set_colour(labels, QStringLiteral("text"), white);
    t.set_colour(labels, QStringLiteral("outline"), INK);
    t.set_constant(labels, QStringLiteral("outline_size"), 4);

    t.set_style({QStringLiteral("panel"), QStringLiteral("panel_container")}, QStringLiteral("panel"), window_panel);

    const QString menu = QStringLiteral("popup_menu");
    t.set_style(menu, QStringLiteral("panel"), popup);
    t.set_style(menu, QStringLiteral("hover"), button_hover);
    t.set_colour(menu, QStringLiteral("text"), white);
    t.set_colour(menu, QStringLiteral("text_hover"), white);
    t.set_colour(menu, QStringLiteral("outline"), INK);
    t.set_constant(menu, QStringLiteral("outline_size"), 3);
    // Half of this is added to the height of each menu row.
    t.set_constant(menu, QStringLiteral("v_separation"), 10);
    // An unchecked item needs a mark that shows nothing yet has a size, because the size makes the
    // mark column and the slot. The fill is needed: a new QImage holds undefined pixels.
    QImage blank_image(16, 16, QImage::Format_ARGB32_Premultiplied);
    blank_image.fill(Qt::transparent);
    const Texture blank = std::make_shared<const QImage>(blank_image);
    const Texture cursor = kit(QStringLiteral("cursor"));
    t.set_icon(menu, QStringLiteral("checked"), cursor);
    t.set_icon(menu, QStringLiteral("radio_checked"), cursor);
    t.set_icon(menu, QStringLiteral("unchecked"), blank);
    t.set_icon(menu, QStringLiteral("radio_unchecked"), blank);

    t.set_style(QStringLiteral("popup_panel"), QStringLiteral("panel"), popup);
    t.set_style(QStringLiteral("tooltip_panel"), QStringLiteral("panel"), tooltip);
    t.set_colour(QStringLiteral("tooltip_text"), QStringLiteral("text"), white);
    t.set_colour(QStringLiteral("tooltip_text"), QStringLiteral("outline"), INK);
    t.set_constant(QStringLiteral("tooltip_text"), QStringLiteral("outline_size"), 3);
    // Read by Style::polish(), which sets it on the tooltip's font.
    t.set_constant(QStringLiteral("tooltip_text"), QStringLiteral("font_size"), 18);

    const QString list = QStringLiteral("item_list");
    t.set_style(list, QStringLiteral("panel"), field);
    // _draw_view_item() puts these names together from the selected, hovered and focused states;
    // here the four selected ones look alike.
    for (const char* name : {"selected", "selected_focus", "hover_selected", "hover_selected_focus"})
        t.set_style(list, QLatin1String(name), button_hover);
    t.set_style(list, QStringLiteral("hover"), button_normal);
    for (const char* name : {"cursor", "cursor_unfocused", "focus"})
        t.set_style(list, QLatin1String(name), empty);
    t.set_colour(list, QStringLiteral("text"), rgb(0.85, 0.95, 1));
    t.set_colour(list, QStringLiteral("text_selected"), white);
    t.set_colour(list, QStringLiteral("text_hover"), white);
    t.set_colour(list, QStringLiteral("outline"), INK);
    t.set_constant(list, QStringLiteral("outline_size"), 3);

    // No entries for a selected item under the mouse: _draw_view_item() falls back to the two
    // selected boxes.
    const QString tree = QStringLiteral("tree");
    t.set_style(tree, QStringLiteral("panel"), field);
    t.set_style(tree, QStringLiteral("selected"), button_hover);
    t.set_style(tree, QStringLiteral("selected_focus"), button_hover);

    const std::initializer_list<QString> tabs = {QStringLiteral("tab_bar"), QStringLiteral("tab_container")};
    t.set_style(tabs, QStringLiteral("tab_unselected"), button_normal);
    t.set_style(tabs, QStringLiteral("tab_hovered"), button_hover);
    t.set_style(tabs, QStringLiteral("tab_selected"), button_pressed);
    t.set_style(tabs, QStringLiteral("tab_disabled"), button_disabled);
    t.set_style(tabs, QStringLiteral("tab_focus"), empty);
    t.set_colour(tabs, QStringLiteral("text_selected"), GOLD);
    t.set_colour(tabs, QStringLiteral("text_unselected"), rgb(0.82, 0.92, 0.96));
    t.set_colour(tabs, QStringLiteral("text_hovered"), white);
    t.set_colour(tabs, QStringLiteral("outline"), INK);
    t.set_constant(tabs, QStringLiteral("outline_size"), 3);
    t.set_style(QStringLiteral("tab_container"), QStringLiteral("panel"), tab_panel);

    // The piece covers x 434 to 493 and y 389 to 578 of the atlas. It is cut once and serves the
    // grabber, its bright form and the track, which differ by tint.
    const QRect grabber_region(434, 389, 60, 190);
    const Texture grabber_picture = atlas(SHOP + QStringLiteral("common_16.gtf.png"), grabber_region);
    const Box scroll_grabber = StyleBox::nine_slice(grabber_picture, m14, {}, Tint{0.45f, 0.85f, 0.95f, 0.85f});
    const Box hot_grabber = StyleBox::nine_slice(grabber_picture, m14, {}, Tint{0.75f, 1, 1, 1});
    const Box scroll_track = StyleBox::nine_slice(grabber_picture, m14, {}, Tint{0.02f, 0.08f, 0.12f, 0.6f});
    const std::initializer_list<QString> bars = {QStringLiteral("v_scroll_bar"), QStringLiteral("h_scroll_bar")};
    t.set_style(bars, QStringLiteral("track"), scroll_track);
    t.set_style(bars, QStringLiteral("track_focus"), scroll_track);
    t.set_style(bars, QStringLiteral("grabber"), scroll_grabber);
    t.set_style(bars, QStringLiteral("grabber_highlight"), hot_grabber);
    t.set_style(bars, QStringLiteral("grabber_pressed"), hot_grabber);
    t.set_constant(QStringLiteral("scroll_area"), QStringLiteral("scroll_bar_gap"), 6);

    const QString progress = QStringLiteral("progress_bar");
    t.set_style(progress, QStringLiteral("background"), field);
    t.set_style(progress, QStringLiteral("fill"), progress_fill);
    t.set_colour(progress, QStringLiteral("outline"), INK);
    t.set_colour(progress, QStringLiteral("text"), white);
    t.set_constant(progress, QStringLiteral("outline_size"), 4);

    const QString window = QStringLiteral("embedded_window");
    t.set_style(window, QStringLiteral("border"), embedded_border);
    t.set_style(window, QStringLiteral("border_unfocused"), embedded_border);
    QFont title_font = heading();
    title_font.setPixelSize(22);
    t.set_font(window, QStringLiteral("title"), title_font);
    t.set_colour(window, QStringLiteral("title"), CYAN);
    t.set_colour(window, QStringLiteral("title_outline"), INK);
    t.set_constant(window, QStringLiteral("title_outline_size"), 4);
    // Style keeps the upper 12 px of the title bar free, so 34 leaves 22 px for the title, the
    // pixel size of its font.
    t.set_constant(window, QStringLiteral("title_height"), 34);

    t.set_style(QStringLiteral("message_dialog"), QStringLiteral("panel"), empty);
    t.set_style(QStringLiteral("h_separator"), QStringLiteral("separator"), separator);
    // Read by Style::polish() as the least height of a horizontal line.
    t.set_constant(QStringLiteral("h_separator"), QStringLiteral("separation"), 8);

    const QString slider = QStringLiteral("h_slider");
    t.set_style(slider, QStringLiteral("slider"), slider_track);
    t.set_style(slider, QStringLiteral("grabber_area"), empty);
    t.set_style(slider, QStringLiteral("grabber_area_highlight"), empty);
    const Texture grabber = kit(QStringLiteral("slider-grabber"));
    t.set_icon(slider, QStringLiteral("grabber"), grabber);
    t.set_icon(slider, QStringLiteral("grabber_highlight"), grabber);

    t.set_icon(QStringLiteral("option_list"), QStringLiteral("arrow"),
               texture(KIT + QStringLiteral("menu-chevron.svg")));
    return t;
}

} // namespace

} // namespace native_ui
