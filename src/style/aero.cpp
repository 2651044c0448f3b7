/*
 * Builds the glass theme from PNG pictures and gives single buttons the action or tab look. A
 * picture goes from tex through slice into a style box, which is then entered for a widget kind
 * and state. The theme is made at the first call of theme() and kept, so the picture source in use
 * at that moment, the app's resources or Qt's built-in ones, serves it for the rest of the
 * process. The action and tab looks are written to a button's own overrides instead and read their
 * pictures again at each call.
 */
#include "aero.h"

#include "runtime/app.h"
#include "runtime/resources.h"

#include <QAbstractButton>
#include <QFile>

namespace aero {

using native_ui::Box;
using native_ui::StyleBox;
using native_ui::Theme;

namespace {

Theme _build_theme()
{
    Theme t = native_ui::theme(); // a copy: the base theme stays as it is
    const QMargins pad(16, 7, 16, 7);
    // One focus box without padding, used for buttons, toggles and fields alike.
    const Box gel_focus = slice(QStringLiteral("gel-focus"), 14, QMargins());

    const std::initializer_list<QString> buttons = {QStringLiteral("button"), QStringLiteral("option_list"),
                                                    QStringLiteral("menu_button")};
    // Sliced once for both pressed states, as each slice call reads and decodes its picture again;
    // hovering over a pressed button therefore changes nothing.
    const Box pressed = slice(QStringLiteral("gel-pressed"), 12, pad);
    t.set_style(buttons, QStringLiteral("normal"), slice(QStringLiteral("gel-normal"), 12, pad));
    t.set_style(buttons, QStringLiteral("hover"), slice(QStringLiteral("gel-hover"), 12, pad));
    t.set_style(buttons, QStringLiteral("pressed"), pressed);
    t.set_style(buttons, QStringLiteral("hover_pressed"), pressed);
    t.set_style(buttons, QStringLiteral("disabled"), slice(QStringLiteral("gel-disabled"), 12, pad));
    t.set_style(buttons, QStringLiteral("focus"), gel_focus);

    const std::initializer_list<QString> toggles = {QStringLiteral("toggle_switch"), QStringLiteral("check_box")};
    // The two toggle boxes differ only in colour, alpha 0 against 0.08, so hovering adds a faint
    // tint while the margins stay the same.
    const Box clear = StyleBox::flat(native_ui::rgb(1, 1, 1, 0), 6, QMargins(6, 6, 6, 6));
    const Box lit = StyleBox::flat(native_ui::rgb(0.5, 0.9, 1, 0.08), 6, QMargins(6, 6, 6, 6));
    for (const char* name : {"normal", "pressed", "disabled"})
        t.set_style(toggles, QLatin1String(name), clear);
    t.set_style(toggles, QStringLiteral("hover"), lit);
    t.set_style(toggles, QStringLiteral("hover_pressed"), lit);
    t.set_style(toggles, QStringLiteral("focus"), gel_focus);

    const QMargins bar_pad(3, 3, 3, 3);
    t.set_style(QStringLiteral("progress_bar"), QStringLiteral("background"),
                slice(QStringLiteral("progress-trough"), 9, bar_pad));
    t.set_style(QStringLiteral("progress_bar"), QStringLiteral("fill"),
                slice(QStringLiteral("progress-fill"), 9, bar_pad));

    // Only these two field states are replaced; the others keep what the copied base theme holds.
    const std::initializer_list<QString> fields = {QStringLiteral("line_field"), QStringLiteral("text_field")};
    t.set_style(fields, QStringLiteral("normal"), slice(QStringLiteral("field"), 10, QMargins(12, 6, 12, 6)));
    t.set_style(fields, QStringLiteral("focus"), gel_focus);

    // Border and shadow are set before the box is handed out, since the menu, panel and tooltip
    // kinds are all given this one.
    auto dark_popup = StyleBox::flat(native_ui::rgb(0.03, 0.1, 0.16, 0.96), 7, QMargins(8, 8, 8, 8));
    QColor border = CYAN;
    border.setAlphaF(0.7f);
    dark_popup->set_border(border, 1);
    dark_popup->set_shadow(native_ui::rgb(0, 0, 0, 0.5), 8);
    for (const char* kind : {"popup_menu", "popup_panel", "tooltip_panel"})
        t.set_style(QLatin1String(kind), QStringLiteral("panel"), dark_popup);
    t.set_style(QStringLiteral("popup_menu"), QStringLiteral("hover"),
                slice(QStringLiteral("gel-hover"), 12, QMargins(8, 4, 8, 4)));
    return t;
}

QFont _heading_at(const QFont& current)
{
    // QFont::pixelSize() is -1 for a font sized in points, and then the heading font keeps its own
    // size. A button at 22 px gets the heading font at 22 px, so a size meant to survive has to be
    // set in pixels.
    QFont font = native_ui::heading();
    if (current.pixelSize() > 0)
        font.setPixelSize(current.pixelSize());
    return font;
}

} // namespace

native_ui::Texture tex(const QString& name)
{
    const QString path = DIR + name + QStringLiteral(".png");
    std::optional<QByteArray> data;
    // With an app running, its resources are the one source: a picture they lack is not looked for
    // in Qt's built-in resources.
    if (auto* app = runtime::App::instance()) {
        data = app->resources().read(path);
    } else {
        QFile file(QStringLiteral(":/") + path);
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
    }
    QImage image;
    // A missing picture and one that does not decode as PNG both end as null, so callers cannot
    // tell them apart.
    if (!data || !image.loadFromData(*data, "png"))
        return nullptr;
    return std::make_shared<const QImage>(std::move(image));
}

std::shared_ptr<StyleBox> slice(const QString& name, int margin, QMargins pad)
{
    return StyleBox::nine_slice(tex(name), QMargins(margin, margin, margin, margin), pad);
}

const Theme& theme()
{
    // Initialised once, even with several threads calling, and never rebuilt: returned references
    // stay valid, but pictures that change later are not picked up.
    static const Theme aero_theme = _build_theme();
    return aero_theme;
}

void apply(QWidget* root)
{
    native_ui::apply(root, theme());
}

void action(QAbstractButton* button)
{
    // Entries go to this button's overrides, not to the shared theme that other buttons use.
    Theme& own = native_ui::overrides(button);
    const QMargins pad(24, 8, 24, 8);
    const Box pressed = slice(QStringLiteral("action-pressed"), 20, pad);
    own.set_style(QString(), QStringLiteral("normal"), slice(QStringLiteral("action-normal"), 20, pad));
    own.set_style(QString(), QStringLiteral("hover"), slice(QStringLiteral("action-hover"), 20, pad));
    own.set_style(QString(), QStringLiteral("pressed"), pressed);
    own.set_style(QString(), QStringLiteral("hover_pressed"), pressed);
    own.set_style(QString(), QStringLiteral("disabled"), slice(QStringLiteral("action-disabled"), 20, pad));
    own.set_colour(QString(), QStringLiteral("outline"), EMBER);
    own.set_constant(QString(), QStringLiteral("outline_size"), 6);
    // The size comes from the button's present font, so a pixel size set before this call is kept.
    button->setFont(_heading_at(button->font()));
    button->update();
}

void tab(QAbstractButton* button)
{
    Theme& own = native_ui::overrides(button);
    const QMargins pad(18, 6, 18, 6);
    // The selected page's tab is the pressed one; sharing the box, and the white text below, keeps
    // its look steady under the pointer.
    const Box selected = slice(QStringLiteral("tab-selected"), 12, pad);
    own.set_style(QString(), QStringLiteral("normal"), slice(QStringLiteral("tab-normal"), 12, pad));
    own.set_style(QString(), QStringLiteral("hover"), slice(QStringLiteral("tab-hover"), 12, pad));
    own.set_style(QString(), QStringLiteral("pressed"), selected);
    own.set_style(QString(), QStringLiteral("hover_pressed"), selected);
    own.set_colour(QString(), QStringLiteral("text_pressed"), Qt::white);
    own.set_colour(QString(), QStringLiteral("text_hover_pressed"), Qt::white);
    own.set_colour(QString(), QStringLiteral("outline"), INK);
    button->setFont(_heading_at(button->font()));
    button->update();
}

} // namespace aero
