#pragma once

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QEvent;
class QLabel;
class QPlainTextEdit;

namespace effects {
class ReflectionPicture;
}

namespace window {

class Shell;

// The prefix of a picture path in the application resources, as the
// server writes it in a slide's `image`.
inline const QString RESOURCE_PREFIX = QStringLiteral("qrc:/");
inline constexpr int SWIPE_MIN_PIXELS = 70;

// At most this many slides are shown (the first of the document's): as
// many dots as the row under the text holds at the window's first size.
inline constexpr int MAX_SLIDES = 16;
// The last instant a date is shown for: the end of the year 9999 (ms since
// the epoch). A later `at` is no date anyone published.
inline constexpr qint64 LAST_DATED_MS = 253402300799999;

// The one built-in slide: the welcome, shown until the server publishes
// slides or news.
const QJsonArray& builtin_slides();

// The slides of a launcher info document: its `slides` records as they
// are, then its `news` records as slides, the first MAX_SLIDES of them; the
// built-in slides when that gives nothing.
QJsonArray slides_of(const QJsonObject& info);
// The calendar date (UTC, YYYY-MM-DD) of a slide's `at`, or "" for none
// (also for an `at` past LAST_DATED_MS).
QString slide_date(const QJsonValue& at);
// The position `index` shows in a list of `count` slides (wrapping both ways).
int wrapped_index(int index, int count);
// -1 (previous), +1 (next) or 0 for a press-to-release movement on the photo.
int swipe_step(QPointF delta);

// Where a slide picture of `picture` size goes in a box of `box` size: it
// covers the box with its aspect kept (`cover`, the overflow cut off). When
// covering would cut away more than COVER_MAY_CUT of the picture's width or
// height (a logo in a wide frame), it is drawn whole instead, fitted and
// centred (`whole`) on the frame's own dark fill.
struct PicturePlacement {
    QRectF cover;
    std::optional<QRectF> whole;
};
inline constexpr qreal COVER_MAY_CUT = 0.4;
PicturePlacement picture_placement(const QSizeF& picture, const QSizeF& box);

// A picture placed by picture_placement.
class CoverPicture : public QWidget {
    Q_OBJECT
public:
    explicit CoverPicture(QWidget* parent = nullptr);
    void set_picture(const QImage& picture);
    const QImage& picture() const { return _picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage _picture;
};

// The announcements page: the slides of the info document with their
// pictures, dates, titles and texts, moved by the arrows, the dots,
// swipes on the photo, the keys and the controller (through the input
// part) and by the timed advance of the frame step.
class Carousel : public QObject {
    Q_OBJECT
public:
    explicit Carousel(Shell& shell, QObject* parent = nullptr);

    // Fetches an "https://" picture; the image cache by default (tests
    // point it at their own server).
    std::function<void(const QString& url, const QObject* context, std::function<void(const QImage&)> done)>
        fetch_image;

    QJsonArray slides;
    int slide_index = 0;
    double slide_timer = 0.0;
    std::optional<QPointF> swipe_from;

    // Builds the page once; the frame takes it as "announcements".
    QWidget* _announcements_page();
    void _show_slide(int index);
    // The built-in picture path named `key` (its file name without folder
    // and extension), or the first built-in picture.
    static QString _builtin_image(const QString& key);
    // Rebuilds the slides from the shell's info document; the carousel stays
    // where it is when nothing at all changed.
    void _apply_slides();
    // The reflection follows the photo's picture (one frame late).
    void _frame_started(double delta);
    // The timed advance.
    void _frame_finished(double delta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _arrow(QWidget* parent, int direction);
    QWidget* _picture_column(QWidget* parent);
    QWidget* _caption_column(QWidget* parent);
    void _show_dots();
    void _show_picture(const QString& image);
    QImage _resource_picture(const QString& path) const;
    bool _photo_input(QEvent* event);

    Shell& _shell;
    // The pointer is over the page (or one of its children), as the page's
    // enter and leave events say: the slides hold while it is.
    bool _pointer_inside = false;
    QWidget* _page = nullptr;
    CoverPicture* _photo = nullptr;
    effects::ReflectionPicture* _reflection = nullptr;
    QLabel* _date = nullptr;
    QLabel* _title = nullptr;
    QPlainTextEdit* _text = nullptr;
    QWidget* _dots = nullptr;
};

} // namespace window
