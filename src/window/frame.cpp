#include "frame.h"

#include "accessibility.h"
#include "effects.h"
#include "input.h"
#include "shell.h"
#include "shell_rules.h"
#include "title_bar.h"

#include "launcher/platform.h"
#include "launcher/version.h"
#include "runtime/app.h"
#include "runtime/resources.h"
#include "style/aero.h"
#include "style/band.h"
#include "style/glass.h"
#include "style/native_ui.h"
#include "style/workers.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QStyle>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace window {

namespace {

const QString ANNOUNCEMENTS = QStringLiteral("announcements");
const QString SETTINGS = QStringLiteral("settings");
// Hint text of the gamepad buttons: two spaces between a button and its
// word, six between entries.
const QString CONTROLS_TEXT = QStringLiteral(
    "LB / RB  Section      Y  Friends      X  Next picture      A  Choose      B  Back");

QImage _picture(const QString& path)
{
    const native_ui::Texture texture = native_ui::texture(path);
    return texture ? *texture : QImage();
}

// LOGO_REGION of LOGO for a box of `box` device pixels. The build's ready
// copy serves while it is as large as the box asks for and the logo is the
// built-in one (an update's pack may bring another); only then is the whole
// picture decoded.
QImage _logo_for(Shell& shell, QSize box)
{
    if (shell.app.resources().pack_of(LOGO).isEmpty()) {
        const QImage ready = _picture(LOGO_TOP_BAR);
        const QSizeF fitted = QSizeF(ready.size()).scaled(QSizeF(box), Qt::KeepAspectRatio);
        if (!ready.isNull() && fitted.width() <= ready.width() + 0.5 && fitted.height() <= ready.height() + 0.5)
            return ready;
    }
    return _picture(LOGO).copy(LOGO_REGION);
}

void _set_pixel_size(QWidget* widget, int size)
{
    QFont font = widget->font();
    font.setPixelSize(size);
    widget->setFont(font);
}

void _set_text_colour(QWidget* widget, QColor colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// Runs `action` on every mouse-button press (the wheel included) on the
// watched widget.
class PressWatcher : public QObject {
public:
    PressWatcher(QWidget* watched, std::function<void()> action) : QObject(watched), _action(std::move(action))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel)
            _action();
        return false;
    }

private:
    std::function<void()> _action;
};

QPushButton* _tab(Shell& shell, QWidget* parent, QButtonGroup* group, const QString& key, const QString& caption)
{
    auto* tab = new QPushButton(caption, parent);
    tab->setObjectName(QStringLiteral("Tab_") + key);
    tab->setCheckable(true);
    // Read as the page tab it is, selected while its page shows, not as a check box.
    accessibility::mark_page_tab(tab);
    tab->setMinimumHeight(46);
    aero::tab(tab);
    _set_pixel_size(tab, 21);
    group->addButton(tab);
    // `clicked` is the press; _show_page's setChecked does not emit it.
    QObject::connect(tab, &QPushButton::clicked, &shell, [&shell, key] {
        shell._sound(Sound::CardMove);
        shell._show_page(key);
    });
    shell.tabs.insert(key, tab);
    return tab;
}

QWidget* _account_block(Shell& shell, QWidget* parent)
{
    QWidget* content = aero::glass(parent, 10, 12.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.7f},
                                   QStringLiteral("AccountBlock"));
    QWidget* block = content->parentWidget();
    accessibility::name_group(block, QStringLiteral("Account"));
    block->setMinimumWidth(372);
    block->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    auto* row = new QWidget(content);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(12);
    content->layout()->addWidget(row);

    auto* avatar = new effects::RingedPicture(row);
    avatar->setObjectName(QStringLiteral("Avatar"));
    avatar->setMinimumSize(58, 58);
    avatar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    avatar->set_picture(_picture(ICON));
    row_layout->addWidget(avatar, 0, Qt::AlignVCenter);
    shell.avatar = avatar;

    auto* column = new QWidget(row);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(2);
    column_layout->setAlignment(Qt::AlignVCenter);
    row_layout->addWidget(column, 1);

    auto* sign_in = new QPushButton(QStringLiteral("Sign in with Discord"), column);
    sign_in->setObjectName(QStringLiteral("SignIn"));
    sign_in->setMinimumWidth(150);
    _set_pixel_size(sign_in, 17);
    QObject::connect(sign_in, &QPushButton::clicked, &shell, [&shell] { shell._sign_in_pressed(); });
    column_layout->addWidget(sign_in);
    shell.sign_in_button = sign_in;

    auto* name = new ElidedLabel(column);
    name->setObjectName(QStringLiteral("PlayerName"));
    QFont font = native_ui::heading();
    font.setPixelSize(22);
    name->setFont(font);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->hide();
    new PressWatcher(name, [&shell] { shell._show_page(SETTINGS); });
    column_layout->addWidget(name);
    shell.name_label = name;
    return block;
}

QWidget* _top_bar(Shell& shell, QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("TopBar"));
    bar->setMinimumHeight(88);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* logo = new FittedPicture([&shell](QSize box) { return _logo_for(shell, box); }, bar);
    logo->setObjectName(QStringLiteral("Logo"));
    logo->setMinimumSize(118, 88);
    QObject::connect(logo, &FittedPicture::pressed, &shell, [&shell] { shell._show_page(ANNOUNCEMENTS); });
    layout->addWidget(logo);

    auto* group = new QButtonGroup(bar);
    // Exclusive: a press on the tab that is down leaves it down.
    group->setExclusive(true);
    layout->addWidget(_tab(shell, bar, group, ANNOUNCEMENTS, QStringLiteral("Announcements")), 0, Qt::AlignVCenter);
    layout->addWidget(_tab(shell, bar, group, SETTINGS, QStringLiteral("Settings")), 0, Qt::AlignVCenter);
    layout->addStretch(1);

    auto* friends = new QPushButton(QStringLiteral("Friends"), bar);
    friends->setObjectName(QStringLiteral("FriendsButton"));
    friends->setMinimumSize(150, 46);
    QObject::connect(friends, &QPushButton::clicked, &shell, [&shell] { shell.toggle_friends(); });
    layout->addWidget(friends, 0, Qt::AlignVCenter);
    shell.friends_button = friends;

    layout->addWidget(_account_block(shell, bar));
    return bar;
}

QWidget* _footer(Shell& shell, QWidget* parent)
{
    auto* footer = new QWidget(parent);
    footer->setObjectName(QStringLiteral("Footer"));
    footer->setMinimumHeight(24);
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* controls = new ElidedLabel(footer);
    controls->setObjectName(QStringLiteral("Controls"));
    controls->setText(CONTROLS_TEXT);
    controls->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _set_pixel_size(controls, 16);
    controls->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(controls, 1);
    shell.controls_label = controls;
    shell._set_pad_mode(first_pad_mode(runtime::identity().features, runtime::os_name(), platform::steam_deck(),
                                       pads_at_start(shell.app)));

    layout->addSpacing(28);
    auto* tag = new QLabel(
        version_tag(platform::in_process(), QString::fromUtf8(version::VERSION), platform::device_name()), footer);
    tag->setObjectName(QStringLiteral("VersionTag"));
    tag->setTextFormat(Qt::PlainText);
    _set_pixel_size(tag, 13);
    QColor faint(Qt::white);
    faint.setAlphaF(0.45f);
    _set_text_colour(tag, faint);
    layout->addWidget(tag, 0, Qt::AlignVCenter);
    return footer;
}

QWidget* _content(Shell& shell, QWidget* parent, const FrameParts& parts)
{
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("Content"));
    // Both pages in one cell: each fills the area, _show_page shows one.
    auto* layout = new QGridLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto& [key, page] :
         {std::pair{ANNOUNCEMENTS, parts.announcements}, std::pair{SETTINGS, parts.settings}}) {
        if (!page)
            continue;
        page->setParent(content);
        page->hide();
        layout->addWidget(page, 0, 0);
        shell.pages.insert(key, page);
    }
    return content;
}

// Offers the glass the backdrop drawn ahead from these layers' pictures.
void _offer_glass_backdrop(Backdrop* backdrop, Shade* shade);

} // namespace

void build_frame(Shell& shell, const FrameParts& parts)
{
    QWidget& root = shell.root;

    auto* backdrop = new Backdrop(&root);
    auto* shade = new Shade(&root);
    for (QWidget* layer : {static_cast<QWidget*>(backdrop), static_cast<QWidget*>(shade)}) {
        layer->setGeometry(root.rect());
        aero::mark_backdrop(layer);
    }
    _offer_glass_backdrop(backdrop, shade);

    auto* frame = new QWidget(&root);
    frame->setObjectName(QStringLiteral("Frame"));
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);

    auto* bar = new title_bar::TitleBar(frame);
    bar->setObjectName(QStringLiteral("TitleBar"));
    bar->setup(title_bar::style_for_platform(), QStringLiteral("Velmora Launcher"), _picture(ICON));
    QObject::connect(bar, &title_bar::TitleBar::close_requested, &shell, [&shell] { shell.app.quit(); });
    frame_layout->addWidget(bar);
    shell.title_bar = bar;

    auto* margin = new QWidget(frame);
    auto* column = new QVBoxLayout(margin);
    column->setContentsMargins(26, 12, 26, 8);
    column->setSpacing(10);
    frame_layout->addWidget(margin, 1);

    column->addWidget(_top_bar(shell, margin));
    auto* band = new aero::Band(QStringLiteral("Announcements"), margin);
    band->setObjectName(QStringLiteral("TitleBand"));
    band->setMinimumSize(560, 46);
    band->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(band, 0, Qt::AlignRight);
    shell.band = band;
    column->addWidget(_content(shell, margin, parts), 1);
    if (parts.bottom_bar) {
        parts.bottom_bar->setParent(margin);
        column->addWidget(parts.bottom_bar);
    }
    column->addWidget(_footer(shell, margin));

    // The frame follows the root's size, as the backdrop layers do.
    struct Follow : QObject {
        std::vector<QWidget*> layers;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Resize)
                for (QWidget* layer : layers)
                    layer->setGeometry(static_cast<QWidget*>(watched)->rect());
            return false;
        }
    };
    auto* follow = new Follow;
    follow->setParent(frame);
    follow->layers = {backdrop, shade, frame};
    root.installEventFilter(follow);
    frame->setGeometry(root.rect());

    if (bar->style_name() != QLatin1String("none")) {
        auto* edges = new title_bar::ResizeEdges(&root);
        edges->setObjectName(QStringLiteral("ResizeEdges"));
    }

    if (parts.friends_panel) {
        parts.friends_panel->setParent(&root);
        parts.friends_panel->hide();
        parts.friends_panel->setProperty("top_offset", int(title_bar::height_for(bar->style_name())) + 112);
        shell.friends_panel = parts.friends_panel;
    }
}

Backdrop::Backdrop(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Backdrop"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {

// A layer's picture drawn ahead on one of the look's workers, for the size
// the window will first be painted at, while the window builds itself; the
// window's thread draws it itself when it paints before any worker took it up.
struct DrawnAhead {
    QSize size;
    qreal ratio = 1;
    std::shared_ptr<native_ui::FirstComer<QImage>> picture;
};

std::shared_ptr<DrawnAhead>& _backdrop_ahead()
{
    static std::shared_ptr<DrawnAhead> ahead;
    return ahead;
}

std::shared_ptr<DrawnAhead>& _shade_ahead()
{
    static std::shared_ptr<DrawnAhead> ahead;
    return ahead;
}

// The window's backdrop as the glass panes see it, made from the two
// pictures above, until the layers are built and offer it.
std::shared_ptr<DrawnAhead>& _glass_backdrop_ahead()
{
    static std::shared_ptr<DrawnAhead> ahead;
    return ahead;
}

// `paint` uses only what any thread may use and tells whether it drew its
// picture. A layer that covers itself entirely with opaque pixels is drawn
// into an opaque picture: made into a pixmap as it is, where one with an alpha
// channel would be searched for transparent pixels and converted.
void _start_ahead(std::shared_ptr<DrawnAhead>& slot, QSize size, qreal ratio, bool opaque,
                  std::function<bool(QPainter&)> paint)
{
    auto ahead = std::make_shared<DrawnAhead>();
    ahead->size = size;
    ahead->ratio = ratio;
    ahead->picture = native_ui::start_first_comer<QImage>([size, ratio, opaque, paint = std::move(paint)] {
        QImage image((QSizeF(size) * ratio).toSize(),
                     opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const bool drawn = paint(painter);
        painter.end();
        return drawn ? image : QImage();
    });
    slot = ahead;
}

// `paint` drawn once into a pixmap of `widget`'s size at the pixel ratio it
// is shown at; repainting a part of the window then copies pixels instead of
// scaling a large picture again. A picture drawn ahead for that very size
// and ratio is taken instead.
void _keep_drawn(QPixmap& cache, bool& cache_drawn_ahead, const QWidget* widget, std::shared_ptr<DrawnAhead>& ahead,
                 const std::function<void(QPainter&)>& paint)
{
    const qreal ratio = widget->devicePixelRatioF();
    if (!cache.isNull() && cache.deviceIndependentSize() == QSizeF(widget->size()) && cache.devicePixelRatio() == ratio)
        return;
    if (const std::shared_ptr<DrawnAhead> drawn = std::exchange(ahead, nullptr);
        drawn && drawn->size == widget->size() && drawn->ratio == ratio) {
        if (QImage picture = drawn->picture->take(); !picture.isNull()) {
            cache = QPixmap::fromImage(std::move(picture));
            cache_drawn_ahead = true;
            return;
        }
    }
    cache_drawn_ahead = false;
    cache = QPixmap((QSizeF(widget->size()) * ratio).toSize());
    cache.setDevicePixelRatio(ratio);
    cache.fill(Qt::transparent);
    QPainter painter(&cache);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paint(painter);
}

// The backdrop picture for covering `box` device pixels: the ready copy when
// it is large enough and the picture is the built-in one (an update's pack
// may bring another), else the whole picture.
QString _backdrop_path_for(QSize box)
{
    const QString whole = native_ui::KIT + QStringLiteral("menu-background.png");
    const bool built_in = !runtime::App::instance() || runtime::App::instance()->resources().pack_of(whole).isEmpty();
    const QSizeF covering = QSizeF(BACKDROP_READY_SIZE).scaled(QSizeF(box), Qt::KeepAspectRatioByExpanding);
    if (built_in && covering.width() <= BACKDROP_READY_SIZE.width() + 0.5
        && covering.height() <= BACKDROP_READY_SIZE.height() + 0.5)
        return native_ui::KIT + BACKDROP_READY + QStringLiteral(".png");
    return whole;
}

native_ui::Texture _backdrop_for(QSize box)
{
    if (const native_ui::Texture picture = native_ui::texture(_backdrop_path_for(box)))
        return picture;
    return native_ui::texture(native_ui::KIT + QStringLiteral("menu-background.png"));
}

// `picture` covering `size` with its aspect kept, centred.
void _draw_covering(QPainter& painter, const QImage& picture, QSize size)
{
    const QSizeF scaled = QSizeF(picture.size()).scaled(QSizeF(size), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(
        QRectF(QPointF((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled), picture);
}

void _offer_glass_backdrop(Backdrop* backdrop, Shade* shade)
{
    const std::shared_ptr<DrawnAhead> glass_backdrop = std::exchange(_glass_backdrop_ahead(), nullptr);
    if (!glass_backdrop)
        return;
    aero::offer_backdrop(aero::BackdropOffer{
        {backdrop, shade},
        glass_backdrop->size,
        [backdrop = QPointer<Backdrop>(backdrop), shade = QPointer<Shade>(shade)] {
            return backdrop && shade && backdrop->shows_picture_drawn_ahead() && shade->shows_picture_drawn_ahead();
        },
        [picture = glass_backdrop->picture] { return picture->take(); },
    });
}

} // namespace

void draw_backdrop_ahead(QSize size, qreal ratio)
{
    if (size.isEmpty() || !runtime::App::instance())
        return;
    // The picture is read here (it may come from a pack); decoding and
    // drawing need nothing shared.
    const QString path = _backdrop_path_for((QSizeF(size) * ratio).toSize());
    if (std::optional<QByteArray> bytes = runtime::App::instance()->resources().read(path)) {
        // Covering the whole size, a picture without alpha is opaque all over;
        // one that does not decode, or has alpha (a pack's), is left to the
        // layer itself.
        _start_ahead(
            _backdrop_ahead(), size, ratio, true,
            [bytes = std::move(*bytes), format = QFileInfo(path).suffix().toLatin1(), size](QPainter& painter) {
                QImage picture;
                if (!picture.loadFromData(bytes, format.constData()) || picture.hasAlphaChannel())
                    return false;
                _draw_covering(painter, picture, size);
                return true;
            });
    }
    _start_ahead(_shade_ahead(), size, ratio, false, [size](QPainter& painter) {
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), Shade::picture());
        return true;
    });
    // The panes' backdrop, drawn from the layers' pictures as the glass
    // draws it from the layers themselves: the opaque backdrop hides the
    // window's colour, the vignette goes over it. The glass draws its
    // backdrop at one pixel per logical pixel, so only at a ratio of 1 are
    // the layers' pictures those very pixels.
    _glass_backdrop_ahead() = nullptr;
    if (ratio != 1.0 || !_backdrop_ahead() || _backdrop_ahead()->size != size)
        return;
    auto glass_backdrop = std::make_shared<DrawnAhead>();
    glass_backdrop->size = size;
    glass_backdrop->picture = native_ui::start_first_comer<QImage>(
        [under = _backdrop_ahead()->picture, over = _shade_ahead()->picture, size] {
            const QImage backdrop = under->take();
            const QImage shade = over->take();
            if (backdrop.isNull() || backdrop.hasAlphaChannel() || shade.isNull())
                return QImage();
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(0xff000000u);
            QPainter painter(&image);
            painter.drawImage(0, 0, backdrop);
            painter.drawImage(0, 0, shade);
            return image;
        });
    _glass_backdrop_ahead() = glass_backdrop;
}

bool Backdrop::shows_picture_drawn_ahead() const
{
    return _drawn_ahead && !_scaled.isNull();
}

void Backdrop::paintEvent(QPaintEvent*)
{
    _keep_drawn(_scaled, _drawn_ahead, this, _backdrop_ahead(), [this](QPainter& painter) {
        if (const native_ui::Texture picture = _backdrop_for((QSizeF(size()) * devicePixelRatioF()).toSize()))
            _draw_covering(painter, *picture, size());
    });
    QPainter(this).drawPixmap(0, 0, _scaled);
}

Shade::Shade(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool Shade::shows_picture_drawn_ahead() const
{
    return _drawn_ahead && !_stretched.isNull();
}

QImage Shade::picture()
{
    static const QImage made = [] {
        constexpr int SIDE = 128;
        QImage image(SIDE, SIDE, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QPointF start(0.5 * SIDE, 0.42 * SIDE);
        const QPointF end(1.15 * SIDE, 1.1 * SIDE);
        QRadialGradient gradient(start, QLineF(start, end).length());
        gradient.setColorAt(0.0, QColor(0, 0, 0, 0));
        gradient.setColorAt(0.55, QColor::fromRgbF(0, 0, 0, 0.18f));
        gradient.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0.72f));
        QPainter painter(&image);
        painter.fillRect(image.rect(), gradient);
        return image;
    }();
    return made;
}

void Shade::paintEvent(QPaintEvent*)
{
    _keep_drawn(_stretched, _drawn_ahead, this, _shade_ahead(),
                [this](QPainter& painter) { painter.drawImage(QRectF(rect()), picture()); });
    QPainter(this).drawPixmap(0, 0, _stretched);
}

FittedPicture::FittedPicture(Source source, QWidget* parent) : QWidget(parent), _source(std::move(source)) {}

void FittedPicture::paintEvent(QPaintEvent*)
{
    const QSize box = (QSizeF(size()) * devicePixelRatioF()).toSize();
    if (box != _picture_for) {
        _picture = _source ? _source(box) : QImage();
        _picture_for = box;
    }
    if (_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF fitted = QSizeF(_picture.size()).scaled(size(), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
                      _picture);
}

void FittedPicture::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    Q_EMIT pressed();
}

void FittedPicture::wheelEvent(QWheelEvent* event)
{
    event->accept();
    Q_EMIT pressed();
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

QString ElidedLabel::shown_text() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    // Fully transparent text is not drawn at all (its outline included).
    if (palette().color(foregroundRole()).alpha() == 0)
        return;
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown_text(),
                          foregroundRole());
}

} // namespace window
