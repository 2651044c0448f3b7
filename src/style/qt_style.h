#pragma once

#include "theme.h"

#include <QProxyStyle>

namespace native_ui {

// The Qt style that draws a theme: it maps each Qt widget onto the widget
// kind of the theme, works out the kind's state from the style option and
// draws the entry's style box, icons and outlined text.
class Style : public QProxyStyle {
    Q_OBJECT
public:
    explicit Style(const Theme& theme);

    const Theme& theme() const { return _theme; }
    static QPalette palette_of(const Theme& theme);

    // The theme kind that draws `widget` ("button", "check_box", ...); a
    // widget's "look_kind" property, when set, names it instead.
    static QString kind_of(const QWidget* widget);

    // The entry for `widget`: its overrides first, then the theme.
    Box box(const QWidget* widget, const QString& kind, const QString& name) const;
    std::optional<QColor> colour(const QWidget* widget, const QString& kind, const QString& name) const;
    int constant(const QWidget* widget, const QString& kind, const QString& name, int fallback = 0) const;
    Texture icon(const QWidget* widget, const QString& kind, const QString& name) const;

    void polish(QWidget* widget) override;
    void polish(QPalette& palette) override { QProxyStyle::polish(palette); }
    void polish(QApplication* app) override { QProxyStyle::polish(app); }
    void unpolish(QWidget* widget) override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole role = QPalette::NoRole) const override;

    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* data = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& pos,
                                     const QWidget* widget = nullptr) const override;

    // Text with an outline of `outline_size` pixels in `outline` around it.
    static void draw_text(QPainter* painter, const QRect& rect, int flags, const QString& text, const QColor& colour,
                          const QColor& outline, int outline_size);
    // Whether draw_text lays the text out once for all its outline stamps
    // (one line of plain text that begins right of the device's edge, or any
    // such line when drawn scaled), rather than having each stamp drawn by
    // QPainter::drawText.
    static bool lays_out_once(const QPainter& painter, const QRect& rect, int flags, const QString& text);
    // Where draw_text stamps the text for an outline of `outline_size`
    // pixels: around a circle of half that size.
    static QList<QPointF> outline_offsets(int outline_size);

private:
    QString _button_state(const QStyleOption* option) const;
    void _draw_button(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QString& kind,
                      const QString& text, const QIcon& icon, QSize icon_size) const;
    void _draw_toggle(const QStyleOption* option, QPainter* painter, const QWidget* widget, bool radio) const;
    void _draw_focus(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QString& kind,
                     bool keyboard_only = true) const;
    void _draw_field(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QString& kind) const;
    void _draw_combo(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void _draw_spin_box(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void _draw_scroll_bar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void _draw_slider(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void _draw_menu_item(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void _draw_view_item(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void _draw_frame(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void _draw_tab_shape(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void _draw_tab_label(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void _draw_progress(ControlElement element, const QStyleOption* option, QPainter* painter,
                        const QWidget* widget) const;
    void _draw_title_bar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    QMargins _pad(const QWidget* widget, const QString& kind, const QString& name) const;

    const Theme& _theme;
};

} // namespace native_ui
