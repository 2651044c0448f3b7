#pragma once

#include "theme.h"

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>

class QStyle;
class QWidget;

// The base theme: the two fonts, the nine-slice pictures of the style kit
// with their margins, and the colours and outline sizes of every widget
// kind in every state. Also the texture cache, the heading font and the
// three colours the whole window shares.
namespace native_ui {

inline constexpr QColor CYAN{0x7b, 0xe9, 0xf4};
inline constexpr QColor GOLD{0xf1, 0xf9, 0x76};
inline constexpr QColor INK{0x08, 0x21, 0x33};

// Resource folders of the look's pictures and fonts.
inline const QString KIT = QStringLiteral("style/kit/");
inline const QString SHOP = QStringLiteral("world/assets/shop/");

// The picture at `path` in the application resources, else the file at that
// path; cached, also when neither gives a picture (then null). The same
// path always gives the same texture object.
Texture texture(const QString& path);
// The picture at `path` in the application resources (a mounted pack's
// first), never a file: for paths named from outside. Cached with texture().
Texture resource_texture(const QString& path);
// Starts decoding the pictures at `paths` (resources only) on the look's
// workers while the window builds itself; the first texture() of each takes
// the result, waiting only for a decoding already under way (one no worker
// has begun yet it does itself). Paths already cached or under way are
// skipped.
void preload(const QStringList& paths);
// A new texture holding only `rect` of the cached picture at `path`, so no
// neighbouring atlas pixel is ever sampled.
Texture atlas(const QString& path, const QRect& rect);
// texture("style/kit/<file>.png")
Texture kit(const QString& file);

std::shared_ptr<StyleBox> kit_style(const QString& file, QMargins margin, QMargins pad = QMargins(14, 6, 14, 6),
                                    Tint tint = {});
// The window panel picture, margins 48, tint (1.6, 2.0, 2.0, 0.94).
std::shared_ptr<StyleBox> window_style(int pad = 28);

// The heading font, loaded once (at 30 px; callers set their own size).
QFont heading();
// The body font at the theme's default size of 20 px.
QFont body();

// The base theme, built once.
const Theme& theme();

// The Qt style that draws `theme`; one per theme, made on first use and
// kept for the life of the application.
QStyle* style_for(const Theme& theme);

// Entries that apply to one widget only, looked up before its theme's.
// They are stored under the empty kind: overrides(button).set_style("", "normal", box).
Theme& overrides(QWidget* widget);
// The widget's overrides, or null when it has none.
const Theme* overrides_of(const QWidget* widget);

// Gives `root` and every widget below it, now and later, the style of
// `theme`, its default font and its palette.
void apply(QWidget* root, const Theme& theme);

} // namespace native_ui
