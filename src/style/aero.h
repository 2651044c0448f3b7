#pragma once

#include "native_ui.h"

class QAbstractButton;
class QWidget;

// The glass theme of the launcher window, built over the base theme: glossy
// pictures for buttons and fields, clear toggles, a dark rounded popup
// panel; the looks of the main action button and of the page tabs. Glass
// panels and the title band live in glass.h and band.h.
namespace aero {

inline constexpr QColor CYAN = native_ui::CYAN;
inline constexpr QColor GOLD = native_ui::GOLD;
inline constexpr QColor INK = native_ui::INK;
inline constexpr QColor BAND_LEFT{0xf3, 0x44, 0x1c};
inline constexpr QColor BAND_RIGHT{0x4d, 0x09, 0x0b};
// Text outline of the action button and of the band's label.
inline constexpr QColor EMBER{0x3a, 0x06, 0x03};

inline const QString DIR = QStringLiteral("style/aero/");

// The picture style/aero/<name>.png, read afresh from the resources (not
// through the texture cache); null when missing.
native_ui::Texture tex(const QString& name);
// A new nine-slice style of tex(name), without tint.
std::shared_ptr<native_ui::StyleBox> slice(const QString& name, int margin, QMargins pad = QMargins(16, 7, 16, 7));

// The glass theme, built once as a copy of the base theme with its own
// entries written over.
const native_ui::Theme& theme();
// native_ui::apply with the glass theme.
void apply(QWidget* root);

// The main action button's look: warm gel pictures, heading font, dark
// red-brown outline of 6 px. The caller sets the font size.
void action(QAbstractButton* button);
// The page tab look: tab pictures, heading font, white text when selected.
void tab(QAbstractButton* button);

} // namespace aero
