/*
 * Shows a list of slides as a page: a picture with its reflection, a caption column, two arrows
 * and a row of dots. The arrows, the dots, a swipe on the photo, the timer and a changed list all
 * lead to _show_slide(), which wraps the index, restarts the timer and fills the widgets. The list
 * comes from the shell's info document through _apply_slides(), with the built-in slides when it
 * holds none. Two steps run each frame: _frame_started() copies a new photo to the reflection, and
 * _frame_finished() counts the time until the next slide. Both do nothing visible until
 * _announcements_page() has built the widgets.
 */
#include "carousel.h"

#include "accessibility.h"
#include "effects.h"
#include "outside_text.h"
#include "shell.h"

#include "launcher/api.h"
#include "launcher/settings.h"
#include "runtime/app.h"
#include "runtime/resources.h"
#include "style/glass.h"
#include "style/native_ui.h"
#include "style/theme.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace window {

namespace {

const QString ANNOUNCEMENTS = QStringLiteral("announcements");

// Works on a copy, so the shared theme colours passed in stay as they are.
QColor _with_alpha(QColor colour, float alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

void _set_colour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

void _set_pixel_size(QWidget* widget, int size, QFont font)
{
    font.setPixelSize(size);
    widget->setFont(font);
}

// The photo's frame, drawn by the picture column behind its child `Frame`
// so that the frame's shadow can fall outside the frame itself.
std::shared_ptr<native_ui::StyleBox> _frame_box()
{
    auto box = native_ui::StyleBox::flat(QColor(0, 0, 0, 153), 6, QMargins(2, 2, 2, 2));
    // The border is 2 pixels wide, and so are the margins of `Frame` in _picture_column(), which
    // keep the photo from covering it. Change the two together.
    box->set_border(_with_alpha(native_ui::CYAN, 0.75f), 2);
    box->set_shadow(QColor(0, 0, 0, 140), 10, QPoint(0, 4));
    return box;
}

class PictureColumn : public QWidget {
public:
    explicit PictureColumn(QWidget* parent) : QWidget(parent), _box(_frame_box()) {}
    QWidget* frame = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The frame is made after its column and handed over through the public field, so there
        // may be none yet.
        if (!frame)
            return;
        QPainter painter(this);
        _box->draw(&painter, QRectF(frame->geometry()));
    }

private:
    std::shared_ptr<native_ui::StyleBox> _box;
};

// One dot of the row under the text: gold and wide for the shown slide.
class Dot : public QWidget {
public:
    Dot(bool current, std::function<void()> pressed, QWidget* parent)
        : QWidget(parent), _current(current), _pressed(std::move(pressed))
    {
        setFixedSize(current ? 30 : 12, 12);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_current ? native_ui::GOLD : _with_alpha(native_ui::CYAN, 0.45f));
        // A radius of 6 is half the height of 12: the small dot becomes a circle and the one 30
        // wide a bar with round ends.
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        // The press leads through _show_slide() to _show_dots(), which takes this very dot out of
        // its row. Nothing here may follow the call that relies on the dot still being in place.
        if (_pressed)
            _pressed();
    }

private:
    bool _current;
    std::function<void()> _pressed;
};

// A thin bar filled with one colour.
class Rule : public QWidget {
public:
    explicit Rule(QWidget* parent) : QWidget(parent) { setFixedHeight(2); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), _with_alpha(native_ui::CYAN, 0.45f)); }
};

// Uses the same keys as a slide from the server, so the display code reads built-in slides, news
// items and server slides alike.
QJsonObject _slide(const QString& title, const QString& caption, const QString& image, const QJsonValue& at)
{
    return QJsonObject{{QStringLiteral("title"), title},
                       {QStringLiteral("caption"), caption},
                       {QStringLiteral("image"), image},
                       {QStringLiteral("at"), at}};
}

QString _compact(const QJsonArray& list)
{
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

} // namespace

// The list must hold at least one slide: _show_picture() and _builtin_image() take the first
// without asking, and the slide index is divided by the count.
const QJsonArray& builtin_slides()
{
    static const QJsonArray slides{_slide(
        QStringLiteral("Welcome to Velmora"),
        QStringLiteral("Sign in with Discord at the top right of the window to play online. Download the game and "
                       "keep it up to date from here, and find your friends list and messages here too."),
        RESOURCE_PREFIX + QStringLiteral("launcher/slides/classic_arena.jpg"), 0)};
    return slides;
}

QJsonArray slides_of(const QJsonObject& info)
{
    // The server's slides go first and news items fill the places left, up to MAX_SLIDES together.
    // Entries that are not objects are skipped and take no place.
    QJsonArray result;
    for (const QJsonValue& slide : info.value(QStringLiteral("slides")).toArray()) {
        if (result.size() == MAX_SLIDES)
            break;
        if (slide.isObject())
            result.append(slide);
    }
    for (const QJsonValue& item : info.value(QStringLiteral("news")).toArray()) {
        if (result.size() == MAX_SLIDES)
            break;
        if (!item.isObject())
            continue;
        const QJsonObject news = item.toObject();
        // A missing text becomes an empty string and a missing time 0, for which slide_date()
        // gives no date.
        result.append(
            _slide(news.value(QStringLiteral("title")).toString(), news.value(QStringLiteral("body")).toString(),
                   news.value(QStringLiteral("image")).toString(), news.value(QStringLiteral("at")).toDouble(0)));
    }
    return result.isEmpty() ? builtin_slides() : result;
}

QString slide_date(const QJsonValue& at)
{
    // Cut toward zero; a value out of the range of dates counts as none.
    const double value = std::trunc(at.toDouble(0));
    // The negated test also turns away a value that is not a number. The upper bound must be
    // checked before the conversion, since a double beyond the range of qint64 has no defined
    // result.
    if (!(value > 0) || value > double(LAST_DATED_MS))
        return {};
    const auto milliseconds = qint64(value);
    // The date is taken in UTC, so every player sees the same day for an item. For example,
    // 86400000 ms is 86400 s, which reads "1970-01-02".
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(milliseconds / 1000, QTimeZone::utc());
    return instant.isValid() ? instant.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

int wrapped_index(int index, int count)
{
    if (count <= 0)
        return 0;
    // In C++ the remainder takes the sign of the left side. Going back from the first of 5 slides
    // gives -1 % 5 = -1, and adding 5 gives 4, the last slide; going on from the last gives 5 % 5
    // = 0.
    const int rest = index % count;
    return rest < 0 ? rest + count : rest;
}

int swipe_step(QPointF delta)
{
    // The movement must be longer than the minimum and more sideways than up or down; an exact
    // diagonal counts as no swipe. Moving to the left pulls the next slide in, so a negative x
    // gives 1.
    const qreal across = std::abs(delta.x());
    if (across <= SWIPE_MIN_PIXELS || across <= std::abs(delta.y()))
        return 0;
    return delta.x() < 0 ? 1 : -1;
}

// `cover` fills the box and cuts what sticks out, and `whole` is set only when that would cut too
// much. A 1600 x 900 picture in an 800 x 600 box covers it at about 1067 x 600, so 800 / 1067 =
// 0.75 of the width is kept. If COVER_MAY_CUT is below 0.25, `whole` is set to 800 x 450, placed
// 75 from the top.
PicturePlacement picture_placement(const QSizeF& picture, const QSizeF& box)
{
    PicturePlacement placed;
    if (picture.isEmpty() || box.isEmpty())
        return placed;
    // For a size larger than the box the offset is negative, so the same amount is cut from both
    // sides.
    const auto centred = [&box](const QSizeF& size) {
        return QRectF(QPointF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2), size);
    };
    const QSizeF covering = picture.scaled(box, Qt::KeepAspectRatioByExpanding);
    placed.cover = centred(covering);
    // Only one side sticks out when the picture covers the box; the other ratio is 1, so the
    // smaller one is the share that stays visible.
    const qreal kept = std::min(box.width() / covering.width(), box.height() / covering.height());
    if (kept < 1 - COVER_MAY_CUT)
        placed.whole = centred(picture.scaled(box, Qt::KeepAspectRatio));
    return placed;
}

CoverPicture::CoverPicture(QWidget* parent) : QWidget(parent) {}

void CoverPicture::set_picture(const QImage& picture)
{
    _picture = picture;
    update();
}

void CoverPicture::paintEvent(QPaintEvent*)
{
    if (_picture.isNull() || width() < 1 || height() < 1)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    // Worked out anew at each paint, so a resized widget needs no extra step to fit its picture.
    const PicturePlacement placed = picture_placement(QSizeF(_picture.size()), QSizeF(size()));
    painter.drawImage(placed.whole ? *placed.whole : placed.cover, _picture);
}

Carousel::Carousel(Shell& shell, QObject* parent) : QObject(parent), slides(builtin_slides()), _shell(shell)
{
    // The api is looked up at each request, not when the carousel is made. With none, `done` is
    // never called and the picture that _show_picture() put up first stays.
    fetch_image = [this](const QString& url, const QObject* context, std::function<void(const QImage&)> done) {
        if (_shell.api)
            _shell.api->image(url, context, std::move(done));
    };
}

// The page is returned without a parent, so whoever places it takes it over.
QWidget* Carousel::_announcements_page()
{
    auto* page = new QWidget;
    _page = page;
    // The filter lets eventFilter() follow the pointer over the page, which holds the slides
    // still.
    page->installEventFilter(this);
    page->setObjectName(QStringLiteral("Announcements"));
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(_arrow(page, -1), 0, Qt::AlignVCenter);

    QWidget* content = aero::glass(page, 18, 16.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.6f},
                                   QStringLiteral("SlideWindow"));
    // The widget that sits in the page's layout is the parent of `content`, so the name and the
    // stretch go to that parent.
    accessibility::name_group(content->parentWidget(), QStringLiteral("News"));
    layout->setStretchFactor(content->parentWidget(), 1);
    auto* row = new QWidget(content);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(22);
    // The stretch factors give the picture 19 parts of 29, about two thirds of the width, and the
    // caption the rest.
    row_layout->addWidget(_picture_column(row), 19);
    row_layout->addWidget(_caption_column(row), 10);
    content->layout()->addWidget(row);

    layout->addWidget(_arrow(page, 1), 0, Qt::AlignVCenter);
    // Must come last: _show_slide() writes to the title, the text, the date, the dots and the
    // photo without asking whether they exist once `_page` is set.
    _show_slide(0);
    return page;
}

QWidget* Carousel::_arrow(QWidget* parent, int direction)
{
    const bool next = direction > 0;
    QPushButton* button = _shell._button(
        nullptr, next ? QStringLiteral(">") : QStringLiteral("<"),
        [this, direction] {
            _shell._sound(Sound::CardMove);
            // The index is read when the button is pressed, so the step starts from the slide
            // shown then. It may go one past either end, which _show_slide() wraps.
            _show_slide(slide_index + direction);
        },
        next ? QStringLiteral("Next") : QStringLiteral("Previous"));
    // The caption is only an angle bracket, which says nothing when read aloud.
    button->setAccessibleName(next ? QStringLiteral("Next news") : QStringLiteral("Previous news"));
    button->setParent(parent);
    button->setMinimumSize(54, 110);
    button->setToolTip(next ? QStringLiteral("Next") : QStringLiteral("Previous"));
    _set_pixel_size(button, 40, native_ui::heading());
    return button;
}

QWidget* Carousel::_picture_column(QWidget* parent)
{
    auto* column = new PictureColumn(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);

    auto* frame = new QWidget(column);
    frame->setObjectName(QStringLiteral("Frame"));
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(2, 2, 2, 2);
    _photo = new CoverPicture(frame);
    _photo->setObjectName(QStringLiteral("Photo"));
    // Without this attribute Qt sends the photo no touch events, and the touch cases in
    // _photo_input() would not be reached.
    _photo->setAttribute(Qt::WA_AcceptTouchEvents);
    _photo->installEventFilter(this);
    frame_layout->addWidget(_photo);
    column->frame = frame;

    // Starts without a picture; _frame_started() gives it the photo's.
    _reflection = new effects::ReflectionPicture(column);
    _reflection->setObjectName(QStringLiteral("Reflection"));
    layout->addWidget(frame, 52);
    layout->addWidget(_reflection, 10);
    return column;
}

QWidget* Carousel::_caption_column(QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("Caption"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    _date = new QLabel(column);
    _date->setObjectName(QStringLiteral("Date"));
    _date->setTextFormat(Qt::PlainText);
    _set_pixel_size(_date, 17, _date->font());
    _set_colour(_date, QPalette::WindowText, native_ui::CYAN);
    layout->addWidget(_date);

    // A word longer than the column breaks rather than widening the column
    // over the picture.
    _title = new WrappingLabel(QString(), column);
    _title->setObjectName(QStringLiteral("Title"));
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _set_pixel_size(_title, 30, native_ui::heading());
    _set_colour(_title, QPalette::WindowText, native_ui::GOLD);
    layout->addWidget(_title);

    layout->addWidget(new Rule(column));

    _text = new QPlainTextEdit(column);
    _text->setObjectName(QStringLiteral("Text"));
    _text->setAccessibleName(QStringLiteral("News text"));
    _text->setReadOnly(true);
    _text->setFrameShape(QFrame::NoFrame);
    // The arrow keys turn the slides; the text scrolls with the wheel.
    _text->setFocusPolicy(Qt::NoFocus);
    // Drawn as bare text on the glass, not as an input field.
    _text->setProperty("look_kind", QStringLiteral("scroll_area"));
    // Both this fill and the Base colour below must go, or the text would stand on an opaque field
    // instead of the glass.
    _text->viewport()->setAutoFillBackground(false);
    _set_colour(_text, QPalette::Base, Qt::transparent);
    _set_pixel_size(_text, 20, native_ui::body());
    _set_colour(_text, QPalette::Text, Qt::white);
    layout->addWidget(_text, 1);

    _dots = new QWidget(column);
    _dots->setObjectName(QStringLiteral("Dots"));
    auto* dots_layout = new QHBoxLayout(_dots);
    dots_layout->setContentsMargins(0, 0, 0, 0);
    dots_layout->setSpacing(10);
    dots_layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(_dots);
    return column;
}

void Carousel::_show_slide(int index)
{
    if (slides.isEmpty())
        return;
    slide_index = wrapped_index(index, int(slides.size()));
    // Restarting the time here gives a slide turned to by hand its full stay, the same as one the
    // timer brought.
    slide_timer = 0.0;
    const QJsonObject slide = slides.at(slide_index).toObject();
    // Before the page is built, or after it is gone, only the index and the time change.
    if (!_page)
        return;
    // The texts may come from the server and be of any length, so they are cut before they reach
    // the layout.
    _title->setText(bounded(slide.value(QStringLiteral("title")).toString(), LINE_MAX_CHARS));
    _text->setPlainText(bounded(slide.value(QStringLiteral("caption")).toString(), TEXT_MAX_CHARS));
    const QString date = slide_date(slide.value(QStringLiteral("at")));
    _date->setText(date);
    // Hiding an empty date gives its row to the title instead of leaving a gap.
    _date->setVisible(!date.isEmpty());
    _show_dots();
    _show_picture(slide.value(QStringLiteral("image")).toString());
}

void Carousel::_show_dots()
{
    // A dot may be the one whose press is running: take it out now, free it later.
    for (QWidget* dot : _dots->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        dot->hide();
        // Without a parent the dot also leaves the layout, so old and new dots never share the
        // row, and the next call does not find it again.
        dot->setParent(nullptr);
        dot->deleteLater();
    }
    if (slides.size() < 2)
        return;
    // Each dot keeps its position, not its slide. That holds because a new list goes through
    // _show_slide(), which builds the whole row again.
    for (int i = 0; i < slides.size(); ++i) {
        auto* dot = new Dot(
            i == slide_index,
            [this, i] {
                _shell._sound(Sound::CardMove);
                _show_slide(i);
            },
            _dots);
        const QString title = slides.at(i).toObject().value(QStringLiteral("title")).toString();
        set_plain_tool_tip(dot, title);
        dot->setAccessibleName(bounded(title, LINE_MAX_CHARS));
        _dots->layout()->addWidget(dot);
    }
}

void Carousel::_show_picture(const QString& image)
{
    if (image.startsWith(RESOURCE_PREFIX)) {
        _photo->set_picture(_resource_picture(image));
        return;
    }
    // The prefix is 8 characters long, so "builtin:classic_arena" leaves "classic_arena", which
    // _builtin_image() looks up by file name.
    if (image.startsWith(QLatin1String("builtin:"))) {
        _photo->set_picture(_resource_picture(_builtin_image(image.mid(8))));
        return;
    }
    const QJsonArray& builtin = builtin_slides();
    // Anything else that is not https, such as an empty text or a file path, is never loaded; a
    // built-in picture takes its place. The remainder keeps the index inside the built-in list,
    // which may be shorter than the one shown.
    if (!image.startsWith(QLatin1String("https://"))) {
        const QJsonObject fallback = builtin.at(slide_index % int(builtin.size())).toObject();
        _photo->set_picture(_resource_picture(fallback.value(QStringLiteral("image")).toString()));
        return;
    }
    // Put up before the request, so the previous slide's picture does not stand beside the new
    // text while loading, and something remains if the request brings nothing.
    _photo->set_picture(_resource_picture(builtin.at(0).toObject().value(QStringLiteral("image")).toString()));
    const int asked_at = slide_index;
    fetch_image(image, _photo, [this, asked_at, image](const QImage& picture) {
        // Dropped when the carousel moved on meanwhile, or when a new list
        // put another picture at that position.
        if (picture.isNull() || slide_index != asked_at || slide_index >= slides.size()
            || slides.at(slide_index).toObject().value(QStringLiteral("image")).toString() != image)
            return;
        _photo->set_picture(picture);
    });
}

QImage Carousel::_resource_picture(const QString& path) const
{
    // Only the application's resources: a path from the server never
    // reaches the file system. Decoded once: the slides come round again.
    const native_ui::Texture picture = native_ui::resource_texture(runtime::Resources::normalized(path));
    // A path with no picture gives a null image, for which CoverPicture paints nothing.
    return picture ? *picture : QImage();
}

QString Carousel::_builtin_image(const QString& key)
{
    const QJsonArray& builtin = builtin_slides();
    for (const QJsonValue& slide : builtin) {
        const QString image = slide.toObject().value(QStringLiteral("image")).toString();
        // The key is the file name without its folder and last extension. An unknown key falls
        // through to the first built-in picture.
        if (QFileInfo(image).completeBaseName() == key)
            return image;
    }
    return builtin.at(0).toObject().value(QStringLiteral("image")).toString();
}

void Carousel::_apply_slides()
{
    const QJsonArray fresh = slides_of(_shell.info);
    // The lists are compared as text, so an info document that brings the same slides again leaves
    // the reader on the current one instead of jumping back to the first.
    if (_compact(fresh) == _compact(slides))
        return;
    slides = fresh;
    _show_slide(0);
}

void Carousel::_frame_started(double)
{
    // Copies of a QImage share one cache key, so this compares two numbers each frame and hands
    // over a picture only when it changed. A download that arrives late is picked up the same way.
    if (_reflection && _photo && _reflection->picture().cacheKey() != _photo->picture().cacheKey())
        _reflection->set_picture(_photo->picture());
}

void Carousel::_frame_finished(double delta)
{
    // These early returns leave `slide_timer` as it is, so after another page, a notice or the
    // pointer has held the slides, the count goes on from where it stopped.
    if (_shell.page != ANNOUNCEMENTS || slides.size() < 2 || _shell.notice)
        return;
    // The pointer over the page holds the slides. The page's enter and
    // leave events say where it is: asking the display would cost a round
    // trip each frame, and a Wayland compositor does not answer at all.
    if (_pointer_inside)
        return;
    const double seconds = settings::get_value(QStringLiteral("slide_seconds")).toDouble();
    // A setting of 0, a negative one or one that is not a number turns the automatic change off.
    if (!(seconds > 0))
        return;
    slide_timer += delta;
    // With a setting of 8 and frames of 0.016 s, the slide turns after about 500 frames.
    if (slide_timer >= seconds)
        _show_slide(slide_index + 1);
}

bool Carousel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _photo)
        return _photo_input(event);
    if (watched == _page) {
        if (event->type() == QEvent::Enter)
            _pointer_inside = true;
        else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
            _pointer_inside = false;
    }
    // The page's events are only watched, so they go on to the page as usual.
    return false;
}

// Mouse and touch both end in one press or release point, and the code after the switch treats
// them alike. Returning true keeps the event from the photo itself.
bool Carousel::_photo_input(QEvent* event)
{
    std::optional<QPointF> pressed_at;
    std::optional<QPointF> released_at;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        (event->type() == QEvent::MouseButtonPress ? pressed_at : released_at) = mouse->position();
        break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty())
            return false;
        (event->type() == QEvent::TouchBegin ? pressed_at : released_at) = touch->points().constFirst().position();
        // Qt sends the rest of a touch only to a widget that accepted its beginning, so without
        // this the end of the swipe would not arrive. An accepted touch is also not repeated as
        // mouse events, which would turn the slide twice.
        event->accept();
        break;
    }
    case QEvent::TouchUpdate:
        event->accept();
        return true;
    default:
        return false;
    }
    if (pressed_at) {
        swipe_from = pressed_at;
        return true;
    }
    // A release with no press remembered is taken in but turns nothing.
    if (!swipe_from)
        return true;
    // A release point is set here, because a press returned above and the other cases left the
    // switch. Both points are in the photo's own coordinates.
    const QPointF delta = *released_at - *swipe_from;
    // Cleared before the turn, so each press counts for one release at most.
    swipe_from.reset();
    // A step of 0 is a tap or a movement too short or too steep, and the slide stays.
    if (const int step = swipe_step(delta)) {
        _shell._sound(Sound::CardMove);
        _show_slide(slide_index + step);
    }
    return true;
}

} // namespace window
