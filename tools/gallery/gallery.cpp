// velmora-gallery <output folder>
//
// Renders the launcher's look to PNG files so a person can look at it: a
// launcher-like window, every widget kind in every state under the glass
// theme (and under the base theme), glass panes on the backdrop, the title
// band, popups, and the three title-bar styles normal and hovered.
#include "style/aero.h"
#include "style/band.h"
#include "style/glass.h"
#include "style/native_ui.h"
#include "window/title_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOption>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <type_traits>

namespace {

// main sets this once, before the first render call, and save() puts it in front of each picture
// name. It has to be filled by then: with an empty string the path would start with "/" and point
// at the root of the file system.
QString output_folder;

// Shows the widget, renders it into an image of its own size, writes that under output_folder and
// hides the widget again. The caller keeps ownership. A failed write ends the whole process with
// status 1, so the render functions have no error path of their own.
void save(QWidget* widget, const QString& name)
{
    // Showing the widget and running the event loop once lets polishing, layout and resizing
    // finish. The size is read only after that, since showing a window can still change it.
    widget->show();
    QApplication::processEvents();
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size holds uninitialised pixels. Without this fill, any part the
    // widgets leave unpainted, such as rounded corners, would come out as garbage.
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    const QString path = output_folder + QLatin1Char('/') + name;
    // No format is passed, so Qt picks it from the suffix; `name` must therefore end in a known
    // one such as ".png".
    if (!image.save(path)) {
        std::fprintf(stderr, "velmora-gallery: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    std::printf("%s\n", qPrintable(path));
    widget->hide();
}

// The window's backdrop: the menu background covering the window with its
// aspect kept, and a vignette over it.
class Backdrop : public QWidget {
public:
    // The backdrop covers its whole parent, so mouse events are passed on instead of ending here.
    explicit Backdrop(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // When the texture cannot be had, the picture is skipped and the vignette is still drawn,
        // over whatever lies behind.
        if (const native_ui::Texture picture = native_ui::kit(QStringLiteral("menu-background"))) {
            // Scales by the larger of the two ratios and centres the result, so the overhang is
            // cropped evenly. A 1600x1200 picture in a 1280x720 window is scaled by 0.8 to
            // 1280x960 and drawn at y = -120, losing 120 pixels at the top and at the bottom.
            const QSizeF scaled = QSizeF(picture->size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                        *picture);
        }
        // The radius runs from a centre slightly above the middle to a point outside the bottom
        // right corner, so the darkest stop is not reached inside the window. At 1280x720 the
        // radius is about 965 and the bottom corners lie about 764 away, or 0.79 of it, which
        // gives an alpha near 120 rather than 184.
        QRadialGradient shade(
            QPointF(0.5 * width(), 0.42 * height()),
            QLineF(QPointF(0.5 * width(), 0.42 * height()), QPointF(1.15 * width(), 1.1 * height())).length());
        shade.setColorAt(0.0, QColor(0, 0, 0, 0));
        shade.setColorAt(0.55, QColor(0, 0, 0, 46));
        shade.setColorAt(1.0, QColor(0, 0, 0, 184));
        p.fillRect(rect(), shade);
    }
};

// A window of the given size with the backdrop under `content`.
struct Stage {
    // The backdrop is created before `content`, and later siblings stack on top, so this order
    // keeps it underneath. Both get a fixed geometry and no layout ties them to the root, so the
    // stage must not be resized afterwards. The aero::apply call here runs before the caller has
    // added anything, which is why the render functions apply a theme again once their widgets
    // exist.
    Stage(int width, int height)
    {
        root.resize(width, height);
        backdrop = new Backdrop(&root);
        backdrop->setGeometry(root.rect());
        aero::mark_backdrop(backdrop);
        content = new QWidget(&root);
        content->setGeometry(root.rect());
        aero::apply(&root);
    }
    // Held by value: when the Stage goes out of scope, the root deletes the backdrop, the content
    // and all widgets placed under them. The two pointers below own nothing.
    QWidget root;
    Backdrop* backdrop;
    QWidget* content;
};

// A widget whose style option carries extra state flags, to show states
// (hover, pressed, focus) that otherwise need a pointer or keyboard.
template <class W, class O> class Forced : public W {
public:
    // The flags come first so that all remaining arguments can be forwarded unchanged to the
    // constructor of W.
    template <class... A> explicit Forced(QStyle::State extra, A&&... args) : W(std::forward<A>(args)...), _extra(extra)
    {}

protected:
    // The widget fills the option from its real state first and the extra flags are added on top,
    // so only drawing is affected and the widget's own state stays as it was. O must be the option
    // type that W's virtual initStyleOption takes; with another type, `override` fails to compile.
    void initStyleOption(O* option) const override
    {
        W::initStyleOption(option);
        option->state |= _extra;
        // Hover and press of a complex control reach its handle.
        if constexpr (std::is_base_of_v<QStyleOptionComplex, O>) {
            // Only options derived from QStyleOptionComplex have this member, hence the
            // compile-time test around it. A flag on the option alone does not say which part is
            // hovered or pressed, so all parts are marked active.
            if (_extra & (QStyle::State_MouseOver | QStyle::State_Sunken))
                option->activeSubControls = QStyle::SC_All;
        }
    }

private:
    QStyle::State _extra;
};

// One column of the widget sheet. The fields reach the widget in different ways: `extra` only
// through the style option, `pressed` as widget_for() interprets it for the row, and `enabled`
// through a real setEnabled().
struct State {
    const char* name;
    QStyle::State extra;
    // Means what suits the row: held down for push buttons, checked for tabs and check boxes,
    // typed text for the line field, a full bar for progress. The number field, the text field and
    // the label ignore it.
    bool pressed;
    bool enabled;
};

// The array order is the column order, and the sheet takes its column count from the array's size,
// so a new state needs only a new entry. "pressed" carries no extra flag because setDown() or
// setChecked() already makes the widget report it.
const State STATES[] = {
    {"normal", QStyle::State_None, false, true},
    {"hover", QStyle::State_MouseOver, false, true},
    {"pressed", QStyle::State_None, true, true},
    {"hover + pressed", QStyle::State_MouseOver, true, true},
    {"disabled", QStyle::State_None, false, false},
    {"focus", QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange, false, true},
};

// Without a parent the label belongs to nobody until a layout or parent takes it, so the caller
// must place it.
QLabel* heading(const QString& text, int size, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps QLabel from guessing that a caption is rich text and reading markup in it.
    label->setTextFormat(Qt::PlainText);
    QFont font = native_ui::heading();
    font.setPixelSize(size);
    label->setFont(font);
    QPalette palette = label->palette();
    // QLabel draws its text in the WindowText role. A caller can recolour a heading through the
    // same role, as render_window() does for its gold title.
    palette.setColor(QPalette::WindowText, native_ui::CYAN);
    label->setPalette(palette);
    return label;
}

// Builds one cell of the sheet. The case numbers must follow the order of `rows` in
// render_widget_sheet(); an index without a case, such as 14 for "label", ends in the default
// branch. The widget is returned without a parent, and the grid takes it over.
QWidget* widget_for(int row, const State& state)
{
    const QString text = QString::fromLatin1(state.name);
    QWidget* w = nullptr;
    switch (row) {
    case 0: {
        auto* b = new Forced<QPushButton, QStyleOptionButton>(state.extra, QStringLiteral("Download"));
        // setDown() is used instead of a State_Sunken flag because the button then also drops
        // State_Raised from its option; a flag added afterwards would leave both set.
        b->setDown(state.pressed);
        b->setMinimumHeight(46);
        w = b;
        break;
    }
    case 1: {
        auto* b = new Forced<QPushButton, QStyleOptionButton>(state.extra, QStringLiteral("PLAY"));
        b->setDown(state.pressed);
        aero::action(b);
        QFont font = b->font();
        font.setPixelSize(30);
        b->setFont(font);
        b->setMinimumHeight(62);
        w = b;
        break;
    }
    case 2: {
        auto* b = new Forced<QPushButton, QStyleOptionButton>(state.extra, QStringLiteral("Settings"));
        // Must come before setChecked(), which does nothing on a button that is not checkable.
        b->setCheckable(true);
        b->setChecked(state.pressed);
        aero::tab(b);
        QFont font = b->font();
        font.setPixelSize(21);
        b->setFont(font);
        b->setMinimumHeight(46);
        w = b;
        break;
    }
    case 3: {
        auto* c = new Forced<QCheckBox, QStyleOptionButton>(state.extra, QStringLiteral("Sounds"));
        c->setChecked(state.pressed);
        w = c;
        break;
    }
    case 4: {
        // A combo box has no setDown(), so the pressed look is given by State_On, the flag styles
        // read as an open list.
        auto* c = new Forced<QComboBox, QStyleOptionComboBox>(
            state.extra | (state.pressed ? QStyle::State_On : QStyle::State_None));
        c->addItems({QStringLiteral("Stable"), QStringLiteral("Early Access")});
        c->setMinimumSize(180, 46);
        w = c;
        break;
    }
    case 5: {
        auto* e = new Forced<QLineEdit, QStyleOptionFrame>(state.extra);
        // The two branches show both looks of the field: typed text in the pressed columns,
        // placeholder text in the others.
        if (state.pressed)
            e->setText(QStringLiteral("Hello there"));
        else
            e->setPlaceholderText(QStringLiteral("Write a message"));
        e->setMinimumHeight(42);
        w = e;
        break;
    }
    case 6: {
        // `pressed` is not read here, so the "pressed" cell looks like "normal" and "hover +
        // pressed" looks like "hover".
        auto* s = new Forced<QSpinBox, QStyleOptionSpinBox>(state.extra);
        s->setRange(0, 64);
        s->setValue(8);
        w = s;
        break;
    }
    case 7: {
        auto* p = new Forced<QProgressBar, QStyleOptionProgressBar>(state.extra);
        p->setRange(0, 100);
        p->setValue(state.pressed ? 100 : 42);
        p->setMinimumHeight(30);
        w = p;
        break;
    }
    case 8: {
        // The press is passed as State_Sunken, which also makes Forced mark all sub-controls
        // active. In the "pressed" column `extra` is State_None, so Sunken is the only flag added,
        // and it is enough to reach the handle.
        auto* s = new Forced<QSlider, QStyleOptionSlider>(
            state.extra | (state.pressed ? QStyle::State_Sunken : QStyle::State_None), Qt::Horizontal);
        s->setRange(0, 100);
        s->setValue(60);
        w = s;
        break;
    }
    case 9: {
        auto* c = new Forced<QCheckBox, QStyleOptionButton>(state.extra, QStringLiteral("Sounds"));
        // This property is all that sets the row apart from the plain check box of case 3.
        c->setProperty("look_kind", QStringLiteral("toggle_switch"));
        c->setChecked(state.pressed);
        w = c;
        break;
    }
    case 10: {
        auto* b = new Forced<QPushButton, QStyleOptionButton>(state.extra, QStringLiteral("Friends"));
        // setMenu() does not take ownership, so the menu gets the button as its parent and is
        // deleted with it. It can stay empty: having a menu is enough for the button to report one
        // in its style option.
        b->setMenu(new QMenu(b));
        b->setDown(state.pressed);
        b->setMinimumHeight(46);
        w = b;
        break;
    }
    case 11: {
        auto* b = new Forced<QCommandLinkButton, QStyleOptionButton>(state.extra, QStringLiteral("Discord"));
        b->setDown(state.pressed);
        b->setMinimumHeight(46);
        w = b;
        break;
    }
    case 12: {
        auto* e = new Forced<QPlainTextEdit, QStyleOptionFrame>(state.extra, QStringLiteral("See you in\nthe arena"));
        e->setFixedHeight(64);
        // With both bars off, the small fixed height cannot bring up a scroll bar that would cover
        // part of the frame being shown.
        e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        w = e;
        break;
    }
    case 13: {
        auto* s = new Forced<QScrollBar, QStyleOptionSlider>(
            state.extra | (state.pressed ? QStyle::State_Sunken : QStyle::State_None), Qt::Horizontal);
        // Range and page step together set the handle's length: by Qt's usual rule it is page /
        // (range + page), here 40 / 140, or about 29% of the groove.
        s->setRange(0, 100);
        s->setPageStep(40);
        s->setValue(30);
        s->setFixedHeight(16);
        w = s;
        break;
    }
    default: {
        auto* label = new QLabel(QStringLiteral("Welcome"));
        label->setTextFormat(Qt::PlainText);
        w = label;
        break;
    }
    }
    Q_UNUSED(text);
    // Code that asks the widget itself through underMouse(), rather than reading the option, sees
    // the hover too.
    if (state.extra & QStyle::State_MouseOver)
        w->setAttribute(Qt::WA_UnderMouse);
    w->setEnabled(state.enabled);
    return w;
}

// Fills a grid with one row per widget kind and one column per state, then saves it as `name`.
// main calls it once for each theme, so the two pictures differ only in `theme`.
void render_widget_sheet(const native_ui::Theme& theme, const QString& name)
{
    const char* const rows[] = {"button",      "action",       "tab",          "check box",  "option list",
                                "line field",  "number field", "progress bar", "slider",     "toggle switch",
                                "menu button", "link button",  "text field",   "scroll bar", "label"};
    Stage stage(1360, 980);
    // Replaces the aero look that the Stage constructor has just applied.
    native_ui::apply(&stage.root, theme);
    auto* outer = new QVBoxLayout(stage.content);
    outer->setContentsMargins(24, 24, 24, 24);
    // The returned widget is the inner one whose layout takes the contents; the panel itself is
    // its parent. Nothing here places that panel by hand, so `outer` has to be installed on
    // stage.content before this call.
    QWidget* panel = aero::glass(stage.content, 22, 16.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.62f},
                                 QStringLiteral("Sheet"));
    auto* grid_host = new QWidget;
    panel->layout()->addWidget(grid_host);
    auto* grid = new QGridLayout(grid_host);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    // Grid row 0 and column 0 hold the headings, so state c sits in column c + 1 and widget kind r
    // in row r + 1.
    for (int c = 0; c < int(std::size(STATES)); ++c)
        grid->addWidget(heading(QString::fromLatin1(STATES[c].name), 22), 0, c + 1, Qt::AlignCenter);
    for (int r = 0; r < int(std::size(rows)); ++r) {
        grid->addWidget(heading(QString::fromLatin1(rows[r]), 22), r + 1, 0);
        for (int c = 0; c < int(std::size(STATES)); ++c)
            grid->addWidget(widget_for(r, STATES[c]), r + 1, c + 1);
    }
    // The 15 kinds fill grid rows 1 to 15. The empty row 16 takes all spare height, so the rows
    // above are not pulled apart.
    grid->setRowStretch(int(std::size(rows)) + 1, 1);
    // Applied again now that the panel and all cells exist, so that the finished sheet is drawn
    // with `theme`.
    native_ui::apply(&stage.root, theme);
    save(&stage.root, name);
}

// Builds four columns separately, without parents, and joins them in `row` at the end. The popups
// are no real popup windows here: the menu is pasted in as a picture and the tooltip is an
// ordinary frame.
void render_lists_and_popups()
{
    Stage stage(1500, 560);
    auto* row = new QHBoxLayout(stage.content);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(24);

    QWidget* list_panel = aero::glass(nullptr, 18);
    auto* list = new QListWidget;
    for (const char* name : {"Aster", "Brindle", "Corvin", "Dahlia", "Evander", "Fenwick", "Galen", "Hollis", "Isolde",
                             "Juniper", "Kestrel", "Lorcan", "Marisol", "Nerys", "Oswin", "Perrin", "Quill", "Rowan"})
        list->addItem(QString::fromLatin1(name));
    list->setCurrentRow(2);
    list->item(4)->setSelected(false);
    list->setMinimumWidth(240);
    list_panel->layout()->addWidget(list);

    QWidget* text_panel = aero::glass(nullptr, 18);
    auto* column = new QVBoxLayout;
    // QLayout has no addLayout(), so the cast relies on glass() giving its inner widget a box
    // layout. Should that change, this cast and the similar ones below must change too.
    static_cast<QBoxLayout*>(text_panel->layout())->addLayout(column);
    column->addWidget(heading(QStringLiteral("Chat"), 26));
    auto* text = new QPlainTextEdit(QStringLiteral("See you in the arena tonight?\nBring the new deck."));
    column->addWidget(text);
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    column->addWidget(rule);
    auto* radio = new QCheckBox(QStringLiteral("Show my activity"));
    radio->setChecked(true);
    column->addWidget(radio);

    // A popup menu and a tooltip panel, drawn in place.
    QWidget* right = new QWidget;
    auto* right_column = new QVBoxLayout(right);
    auto* menu = new QMenu(right);
    menu->addAction(QStringLiteral("Send a message"));
    auto* invite = menu->addAction(QStringLiteral("Invite to room"));
    menu->addSeparator();
    auto* pinned = menu->addAction(QStringLiteral("Pinned"));
    pinned->setCheckable(true);
    pinned->setChecked(true);
    auto* muted = menu->addAction(QStringLiteral("Muted"));
    muted->setCheckable(true);
    menu->addAction(QStringLiteral("Remove friend"))->setEnabled(false);
    // Highlights "Invite to room" as if the pointer were on it; the menu is never opened, so
    // nothing else would.
    menu->setActiveAction(invite);
    native_ui::apply(menu, aero::theme());
    // The menu is never shown, so polishing has to be asked for. It must come before sizeHint(),
    // which depends on the style's fonts and metrics.
    menu->ensurePolished();
    menu->resize(menu->sizeHint());
    QImage menu_image(menu->size(), QImage::Format_ARGB32_Premultiplied);
    menu_image.fill(Qt::transparent);
    // DrawWindowBackground is left out, unlike in save(), so that no window background is filled
    // in behind the panel and its transparent parts stay transparent.
    menu->render(&menu_image, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* menu_picture = new QLabel;
    menu_picture->setPixmap(QPixmap::fromImage(menu_image));
    right_column->addWidget(menu_picture);

    auto* tip = new QLabel(QStringLiteral("Early Access builds may be unstable."));
    tip->setTextFormat(Qt::PlainText);
    tip->setProperty("look_kind", QStringLiteral("tooltip_text"));
    QFont tip_font = tip->font();
    tip_font.setPixelSize(18);
    tip->setFont(tip_font);
    auto* tip_frame = new QFrame;
    tip_frame->setProperty("look_kind", QStringLiteral("tooltip_panel"));
    auto* tip_layout = new QVBoxLayout(tip_frame);
    tip_layout->setContentsMargins(20, 16, 20, 16);
    tip_layout->addWidget(tip);
    // Paints the style's tooltip panel on a plain frame. The filter sees the paint event before
    // the frame does, and returning false lets normal painting go on, so the label ends up on top
    // of the panel. The painter lives only inside the `if` block and is closed before the frame's
    // own painting starts.
    struct TipPanel : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                auto* w = static_cast<QWidget*>(watched);
                QPainter p(w);
                QStyleOption option;
                option.initFrom(w);
                w->style()->drawPrimitive(QStyle::PE_PanelTipLabel, &option, &p, w);
            }
            return false;
        }
    };
    tip_frame->installEventFilter(new TipPanel);
    right_column->addWidget(tip_frame);
    right_column->addStretch();

    // A tab container holding a tree, and an embedded window (the folder
    // chooser where the system offers none).
    QWidget* tabs_panel = aero::glass(nullptr, 18);
    auto* tabs_column = new QVBoxLayout;
    static_cast<QBoxLayout*>(tabs_panel->layout())->addLayout(tabs_column);
    auto* tabs = new QTabWidget;
    auto* tree = new QTreeWidget;
    tree->setHeaderHidden(true);
    for (const char* folder : {"games", "downloads"}) {
        auto* top_item = new QTreeWidgetItem(tree, {QString::fromLatin1(folder)});
        for (const char* channel : {"stable", "early"})
            new QTreeWidgetItem(top_item, {QString::fromLatin1(channel)});
        // Expansion is kept by the view, so it works only because the item was created inside
        // `tree`.
        top_item->setExpanded(true);
    }
    // Selects "early" under "games", which shows a selected row at the nested level.
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    tabs->addTab(tree, QStringLiteral("Folders"));
    tabs->addTab(new QWidget, QStringLiteral("Requests"));
    tabs->addTab(new QWidget, QStringLiteral("Blocked"));
    tabs->setTabEnabled(2, false);
    tabs->setMinimumHeight(210);
    tabs_column->addWidget(tabs);
    auto* area = new QMdiArea;
    // Removes the area's own opaque fill, which would otherwise hide the glass behind the embedded
    // window.
    area->setBackground(Qt::NoBrush);
    area->setMinimumHeight(180);
    auto* chooser = area->addSubWindow(new QLabel(QStringLiteral("/home/player/Games")));
    chooser->setWindowTitle(QStringLiteral("Choose a folder"));
    chooser->setGeometry(4, 40, 300, 130);
    tabs_column->addWidget(area);

    // The layout must receive the panel, which is the parent of the widget glass() returned. The
    // stretches share the spare width 1 : 2 : 2, while `right` has none and stays near its
    // preferred width.
    row->addWidget(list_panel->parentWidget(), 1);
    row->addWidget(text_panel->parentWidget(), 2);
    row->addWidget(tabs_panel->parentWidget(), 2);
    row->addWidget(right);
    aero::apply(&stage.root);
    save(&stage.root, QStringLiteral("lists-and-popups.png"));
}

// Places panes at fixed positions without a layout, so that they can overlap.
void render_glass_panes()
{
    Stage stage(1280, 720);
    struct Pane {
        QRect rect;
        qreal radius;
        native_ui::Tint tint;
        const char* caption;
    };
    // The array order is also the stacking order, so the popup must come last. It spans x 620 to
    // 1040, covering 180 pixels of the slide window, which ends at 800, and 180 of the friends
    // panel, which starts at 860, with bare backdrop between them.
    const Pane panes[] = {
        {QRect(40, 40, 372, 88), 12, {0.02f, 0.09f, 0.15f, 0.7f}, "Account block"},
        {QRect(40, 170, 760, 380), 16, {0.02f, 0.09f, 0.15f, 0.6f}, "Slide window"},
        {QRect(40, 580, 1200, 100), 14, {0.02f, 0.09f, 0.15f, 0.62f}, "Bottom bar"},
        {QRect(860, 40, 380, 510), 14, {0.02f, 0.09f, 0.15f, 0.72f}, "Friends panel"},
        {QRect(620, 300, 420, 200), 16, {0.02f, 0.09f, 0.15f, 0.82f}, "Popup over two panes"},
    };
    for (const Pane& pane : panes) {
        QWidget* margin = aero::glass(stage.content, 18, pane.radius, pane.tint);
        // The geometry goes on the panel, not on the inner widget, whose place the panel's own
        // layout decides.
        margin->parentWidget()->setGeometry(pane.rect);
        margin->layout()->addWidget(heading(QString::fromLatin1(pane.caption), 26));
        static_cast<QVBoxLayout*>(margin->layout())->addStretch();
    }
    aero::apply(&stage.root);
    save(&stage.root, QStringLiteral("glass.png"));
}

void render_band()
{
    Stage stage(760, 150);
    auto* column = new QVBoxLayout(stage.content);
    column->setContentsMargins(24, 24, 24, 24);
    for (const char* caption : {"Announcements", "Settings"}) {
        auto* band = new aero::Band(QString::fromLatin1(caption));
        // The stage leaves 760 - 48 = 712 pixels of width. Right alignment keeps a band from being
        // stretched over all of it: at its minimum width it starts at x = 176.
        band->setMinimumSize(560, 46);
        column->addWidget(band, 0, Qt::AlignRight);
    }
    aero::apply(&stage.root);
    save(&stage.root, QStringLiteral("band.png"));
}

// Writes nine pictures, three per style: normal, close button hovered, and close button held. For
// "vista" the names are titlebar-vista.png, titlebar-vista-hover.png and titlebar-vista-held.png.
void render_title_bars()
{
    const QImage icon = native_ui::texture(QStringLiteral("graphics/app_icon.png"))
                            ? *native_ui::texture(QStringLiteral("graphics/app_icon.png"))
                            : QImage();
    for (const char* style : {"vista", "unity", "leopard"}) {
        for (int hovered = 0; hovered < 3; ++hovered) {
            // A new holder and bar for each picture, so that no hover or press carries over from
            // the one before.
            QWidget holder;
            holder.resize(640, int(title_bar::height_for(QLatin1String(style))));
            auto* layout = new QVBoxLayout(&holder);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* bar = new title_bar::TitleBar;
            layout->addWidget(bar);
            bar->setup(QLatin1String(style), QStringLiteral("Velmora Launcher"), icon);
            // The bar gets its real size only when shown and laid out. The button rectangles are
            // worked out after that and before buttons() is read, or the pointer position below
            // would come from stale ones.
            holder.show();
            QApplication::processEvents();
            bar->layout_buttons();
            QString suffix;
            if (hovered) {
                // Point at close; the third picture also holds it down.
                QPointF at;
                for (const auto& [name, rect] : bar->buttons()) {
                    if (name == QLatin1String("close"))
                        at = rect.center();
                }
                // Sent straight to the bar, as there is no real pointer on an offscreen platform.
                // A move carries no button, so NoButton is given for both the button and the held
                // buttons.
                QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(bar, &move);
                suffix = QStringLiteral("-hover");
                if (hovered == 2) {
                    // Follows the move, as it would with a real mouse. No release is sent, so the
                    // button is still down when save() paints the bar.
                    QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton,
                                      Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(bar, &press);
                    suffix = QStringLiteral("-held");
                }
            }
            save(&holder, QStringLiteral("titlebar-") + QLatin1String(style) + suffix + QStringLiteral(".png"));
        }
    }
}

// Something like the launcher's window, to see the pieces together.
void render_window()
{
    Stage stage(1280, 720);
    auto* frame = new QVBoxLayout(stage.content);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    auto* bar = new title_bar::TitleBar;
    const native_ui::Texture icon = native_ui::texture(QStringLiteral("graphics/app_icon.png"));
    bar->setup(QStringLiteral("unity"), QStringLiteral("Velmora Launcher"), icon ? *icon : QImage());
    frame->addWidget(bar);
    auto* area = new QWidget;
    frame->addWidget(area, 1);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(26, 12, 26, 8);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* logo = new QLabel;
    // The crop is 1230x916 and the target 118x88, nearly the same shape: the width limits the
    // scale at about 0.096, and the height comes to about 87.9, so the logo fills its box.
    if (const native_ui::Texture logo_picture = native_ui::texture(
            QStringLiteral("frontend/assets/QVXL_logo_clean.png")))
        logo->setPixmap(QPixmap::fromImage(logo_picture->copy(13, 170, 1230, 916))
                            .scaled(118, 88, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Keeps the logo's place in the row even when the texture is missing, so the tabs do not move.
    logo->setMinimumSize(118, 88);
    top->addWidget(logo);
    for (const char* name : {"Announcements", "Settings"}) {
        auto* tab = new QPushButton(QString::fromLatin1(name));
        tab->setCheckable(true);
        tab->setChecked(QLatin1String(name) == QLatin1String("Announcements"));
        aero::tab(tab);
        QFont font = tab->font();
        font.setPixelSize(21);
        tab->setFont(font);
        tab->setMinimumHeight(46);
        top->addWidget(tab, 0, Qt::AlignVCenter);
    }
    top->addStretch();
    auto* friends = new QPushButton(QStringLiteral("Friends (3) • 3"));
    friends->setMinimumHeight(46);
    top->addWidget(friends, 0, Qt::AlignVCenter);
    auto* account_host = new QWidget;
    auto* account_layout = new QHBoxLayout(account_host);
    account_layout->setContentsMargins(0, 0, 0, 0);
    QWidget* account = aero::glass(account_host, 10, 12.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.7f},
                                   QStringLiteral("AccountBlock"));
    // The width goes on the visible panel, which is the parent of the widget returned by glass().
    account->parentWidget()->setMinimumWidth(372);
    auto* account_row = new QHBoxLayout;
    account_row->setSpacing(12);
    static_cast<QBoxLayout*>(account->layout())->addLayout(account_row);
    auto* avatar = new QLabel;
    if (icon)
        avatar->setPixmap(QPixmap::fromImage(*icon).scaled(58, 58, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    account_row->addWidget(avatar);
    auto* who = new QVBoxLayout;
    who->setSpacing(2);
    auto* sign_in = new QPushButton(QStringLiteral("Sign in with Discord"));
    QFont small = sign_in->font();
    small.setPixelSize(17);
    sign_in->setFont(small);
    who->addWidget(sign_in);
    who->addWidget(heading(QStringLiteral("Guest"), 22));
    account_row->addLayout(who, 1);
    top->addWidget(account_host);
    column->addLayout(top);

    auto* band = new aero::Band(QStringLiteral("Announcements"));
    band->setMinimumSize(560, 46);
    column->addWidget(band, 0, Qt::AlignRight);

    auto* content = new QWidget;
    auto* content_layout = new QHBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    QWidget* slide = aero::glass(content, 18, 16.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.6f},
                                 QStringLiteral("SlideWindow"));
    auto* slide_row = new QHBoxLayout;
    slide_row->setSpacing(22);
    static_cast<QBoxLayout*>(slide->layout())->addLayout(slide_row);
    auto* photo = new QLabel;
    if (const native_ui::Texture arena = native_ui::texture(QStringLiteral("launcher/slides/classic_arena.jpg")))
        photo->setPixmap(QPixmap::fromImage(*arena).scaled(520, 292, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Photo and caption share the width 19 : 10, so the photo gets roughly two thirds.
    slide_row->addWidget(photo, 19);
    auto* caption = new QVBoxLayout;
    auto* title = heading(QStringLiteral("Welcome to Velmora"), 34);
    QPalette gold = title->palette();
    gold.setColor(QPalette::WindowText, native_ui::GOLD);
    title->setPalette(gold);
    caption->addWidget(title);
    auto* text = new QLabel(QStringLiteral("Sign in with Discord at the top right. Download the game and keep it "
                                           "updated from here; your friends and messages are here too."));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    caption->addWidget(text);
    caption->addStretch();
    slide_row->addLayout(caption, 10);
    // The only item in the column with a stretch, so it takes the spare height and pushes the
    // bottom bar and footer to the lower edge.
    column->addWidget(content, 1);

    QWidget* bottom = aero::glass(nullptr, 14, 14.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.62f},
                                  QStringLiteral("BottomBar"));
    auto* bottom_row = new QHBoxLayout;
    bottom_row->setSpacing(14);
    static_cast<QBoxLayout*>(bottom->layout())->addLayout(bottom_row);
    auto* channel = new QComboBox;
    channel->addItems({QStringLiteral("Stable"), QStringLiteral("Early Access")});
    channel->setMinimumSize(220, 46);
    bottom_row->addWidget(channel);
    auto* progress_column = new QVBoxLayout;
    auto* status = new QLabel(QStringLiteral("Downloading 1.4.2 · 38.2 MB/s · 12 s left"));
    status->setTextFormat(Qt::PlainText);
    progress_column->addWidget(status);
    auto* progress = new QProgressBar;
    // The range is QProgressBar's default of 0 to 100, so this reads as 64%.
    progress->setValue(64);
    progress_column->addWidget(progress);
    bottom_row->addLayout(progress_column, 1);
    auto* action = new QPushButton(QStringLiteral("Pause"));
    aero::action(action);
    QFont action_font = action->font();
    action_font.setPixelSize(30);
    action->setFont(action_font);
    action->setMinimumSize(240, 62);
    bottom_row->addWidget(action);
    // The bar was made without a parent, so it has to be added by hand, and before the footer,
    // since the column keeps the order of adding.
    column->addWidget(bottom->parentWidget());
    // glass() added the panel to the column's end already; keep the footer last.
    auto* footer = new QLabel(QStringLiteral("Velmora Launcher v1.0.1 · Linux desktop"));
    footer->setTextFormat(Qt::PlainText);
    QFont footer_font = footer->font();
    footer_font.setPixelSize(13);
    footer->setFont(footer_font);
    column->addWidget(footer);
    aero::apply(&stage.root);
    save(&stage.root, QStringLiteral("window.png"));
}

} // namespace

// Returns 2 for wrong usage and 1 when the folder cannot be made; save() also exits with 1 when a
// picture cannot be written. Pictures written before such a failure stay on disk.
int main(int argc, char** argv)
{
    // Lets the program run without a display. Qt reads the variable while QApplication is being
    // constructed, so it must be set before that; a platform the user has chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Counted from Qt's list rather than argc, because QApplication removes the options it handles
    // itself. Two entries are the program name and the folder.
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: velmora-gallery <output folder>\n");
        return 2;
    }
    output_folder = app.arguments().at(1);
    // mkpath() also succeeds when the folder already exists, so a second run overwrites the
    // earlier pictures.
    if (!QDir().mkpath(output_folder)) {
        std::fprintf(stderr, "velmora-gallery: cannot make %s\n", qPrintable(output_folder));
        return 1;
    }
    render_window();
    render_widget_sheet(aero::theme(), QStringLiteral("widgets-glass.png"));
    render_widget_sheet(native_ui::theme(), QStringLiteral("widgets-base.png"));
    render_lists_and_popups();
    render_glass_panes();
    render_band();
    render_title_bars();
    return 0;
}
