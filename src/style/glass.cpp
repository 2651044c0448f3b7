#include "glass.h"

#include "workers.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace aero {

namespace {

const char* const BACKDROP_PROPERTY = "glass_backdrop";
const char* const CACHE_PROPERTY = "_glass_backdrop_cache";

inline float _smooth(float a, float b, float x)
{
    if (x <= a)
        return 0.0f;
    if (x >= b)
        return 1.0f;
    const float t = (x - a) / (b - a);
    return t * t * (3.0f - 2.0f * t);
}

GlassProgram _build_program()
{
    GlassProgram program;
    for (int j = -3; j <= 3; ++j) {
        for (int i = -3; i <= 3; ++i) {
            const float w = 1.0f / float(1 + i * i + j * j);
            program.weights[j + 3][i + 3] = w;
            program.weight_sum += w;
        }
    }
    return program;
}

// The window's backdrop, drawn from its marked layers when something about
// them changed, and kept until the next change.
// The backdrop picture offered ahead, until a window takes it.
std::shared_ptr<BackdropOffer>& _offered()
{
    static std::shared_ptr<BackdropOffer> offer;
    return offer;
}

class BackdropCache : public QObject {
public:
    explicit BackdropCache(QWidget* window) : QObject(window), _window(window) {}

    void invalidate()
    {
        _dirty = true;
        if (_window)
            _window->update();
    }

    const QImage& image(quint64* generation)
    {
        if (_dirty || _image.size() != _window->size()) {
            _draw();
            _dirty = false;
            ++_generation;
        }
        if (generation)
            *generation = _generation;
        return _image;
    }

private:
    // The marked layers under `widget`, in the order they are drawn.
    void _collect_layers(QWidget* widget, std::vector<QWidget*>& layers) const
    {
        for (QObject* child : widget->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w || w->isWindow() || !w->isVisibleTo(_window))
                continue;
            if (w->property(BACKDROP_PROPERTY).toBool())
                layers.push_back(w);
            else
                _collect_layers(w, layers);
        }
    }

    void _draw()
    {
        std::vector<QWidget*> layers;
        _collect_layers(_window, layers);
        if (QImage offered = _take_offered(layers); !offered.isNull()) {
            _image = std::move(offered);
            return;
        }
        _image = QImage(_window->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        _image.fill(_window->palette().color(QPalette::Window).rgb() | 0xff000000u);
        QPainter painter(&_image);
        for (QWidget* w : layers)
            w->render(&painter, w->mapTo(_window, QPoint(0, 0)), QRegion(), QWidget::DrawChildren);
    }

    // The offered picture, when it was made from these very layers as they
    // are now shown.
    QImage _take_offered(const std::vector<QWidget*>& layers)
    {
        std::shared_ptr<BackdropOffer>& offered = _offered();
        if (offered && (offered->layers.empty() || !offered->layers.front()))
            offered = nullptr; // its layers are gone
        if (!offered || layers.empty() || offered->layers.front() != layers.front())
            return {};
        // The window the offer was made for draws its backdrop: now or never.
        const std::shared_ptr<BackdropOffer> offer = std::exchange(offered, nullptr);
        if (offer->size != _window->size() || offer->layers.size() != layers.size())
            return {};
        for (size_t i = 0; i < layers.size(); ++i) {
            if (offer->layers[i] != layers[i]
                || QRect(layers[i]->mapTo(_window, QPoint(0, 0)), layers[i]->size()) != _window->rect())
                return {};
        }
        if (!offer->unchanged())
            return {};
        QImage image = offer->take();
        if (image.size() != _window->size() || image.format() != QImage::Format_ARGB32_Premultiplied)
            return {};
        return image;
    }

    QPointer<QWidget> _window;
    QImage _image;
    bool _dirty = true;
    quint64 _generation = 0;
};

BackdropCache* _cache_of(QWidget* window);

// Notices backdrop layers that move, resize, show, hide or change their
// stacking, and tells their window's cache.
class LayerWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
        case QEvent::ParentChange:
            backdrop_changed(static_cast<QWidget*>(watched));
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

LayerWatcher* _watcher()
{
    static QPointer<LayerWatcher> watcher;
    if (!watcher)
        watcher = new LayerWatcher(qApp);
    return watcher;
}

BackdropCache* _cache_of(QWidget* window)
{
    auto* cache = static_cast<BackdropCache*>(window->property(CACHE_PROPERTY).value<QObject*>());
    if (!cache) {
        cache = new BackdropCache(window);
        window->setProperty(CACHE_PROPERTY, QVariant::fromValue<QObject*>(cache));
    }
    return cache;
}

// One backdrop pixel as the blur reads it: red, green, blue and an unused
// fourth channel. As a vector, the blur's 49 multiply-adds of a pixel work on
// all channels at once; each channel still sees the same operations in the
// same order as it would alone, so the picture is the same to the bit.
#if defined(__GNUC__) || defined(__clang__)
typedef float Sample __attribute__((vector_size(16)));
#else
struct Sample {
    float c[4];
    float operator[](int k) const { return c[k]; }
    Sample& operator+=(const Sample& other)
    {
        for (int k = 0; k < 4; ++k)
            c[k] += other.c[k];
        return *this;
    }
    Sample operator*(float factor) const
    {
        return Sample{{c[0] * factor, c[1] * factor, c[2] * factor, c[3] * factor}};
    }
};
#endif

// c / 255 for every byte value c, looked up instead of divided.
const std::array<float, 256>& _unit_values()
{
    static const std::array<float, 256> values = [] {
        std::array<float, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[size_t(c)] = float(c) / 255.0f;
        return table;
    }();
    return values;
}

// The blur runs on this many neighbouring pixels together: their sums do
// not wait for each other, so the processor overlaps them, while each one
// still adds its 49 products in the order of the kernel.
constexpr int PIXELS_AT_ONCE = 4;

// The blurred sums of PIXELS_AT_ONCE pixels side by side; `corner` is the
// first pixel's top-left sample (9 px up and left of it) in a plane
// `width` samples wide.
void _blur(const Sample* corner, int width, const GlassProgram& program, Sample (&sums)[PIXELS_AT_ONCE])
{
    static_assert(PIXELS_AT_ONCE == 4);
    // Four named sums, so that they stay in registers.
    Sample s0{0, 0, 0, 0}, s1{0, 0, 0, 0}, s2{0, 0, 0, 0}, s3{0, 0, 0, 0};
    for (int j = 0; j < 7; ++j) {
        const Sample* row = corner + size_t(j) * 3 * size_t(width);
        const float* wr = program.weights[j];
        for (int i = 0; i < 7; ++i) {
            const Sample* tap = row + i * 3;
            const float weight = wr[i];
            s0 += tap[0] * weight;
            s1 += tap[1] * weight;
            s2 += tap[2] * weight;
            s3 += tap[3] * weight;
        }
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

// How far the kernel reaches from a pixel (3 taps 3 px apart).
constexpr int REACH = 9;
// A band computes its rows this many at a time, from a plane of the backdrop
// around them that fits in the processor's cache.
constexpr int ROWS_PER_CHUNK = 32;

// This thread's plane of samples for `rows` pane rows `width` samples wide
// (the rows' backdrop and the reach above and below them), kept from pane to
// pane: a pane's first paint neither waits for fresh memory nor gives it
// back. The blur of a row's last pixels may read a few samples past the
// plane's rows (for pixels it then drops): they exist.
Sample* _plane_for(int rows, int width)
{
    thread_local std::vector<Sample> plane;
    const size_t needed = size_t(rows + 2 * REACH) * size_t(width) + PIXELS_AT_ONCE;
    if (plane.size() < needed)
        plane.resize(needed, Sample{0, 0, 0, 0});
    return plane.data();
}

// Fewer rows than this are not worth a band of their own.
constexpr int ROWS_PER_BAND_AT_LEAST = 24;

} // namespace

const GlassProgram& glass_program()
{
    static const GlassProgram glass_shader = _build_program();
    return glass_shader;
}

float glass_distance(QPointF p, QSizeF size, qreal radius)
{
    const float half_w = float(size.width() / 2.0 - 1.0);
    const float half_h = float(size.height() / 2.0 - 1.0);
    const float r = float(radius);
    const float qx = std::abs(float(p.x() - size.width() / 2.0)) - half_w + r;
    const float qy = std::abs(float(p.y() - size.height() / 2.0)) - half_h + r;
    const float ox = std::max(qx, 0.0f);
    const float oy = std::max(qy, 0.0f);
    const float outside = std::sqrt(ox * ox + oy * oy); // std::hypot is far slower, and no range is at risk here
    return outside + std::min(0.0f, std::max(qx, qy)) - r;
}

float glass_coverage(float d)
{
    return 1.0f - _smooth(-1.0f, 0.5f, d);
}

// One pane picture, computed in bands of rows that any thread may take up:
// the look's workers once start() handed them out, and the thread that
// calls finish() takes what is left instead of waiting for it. The blur is
// by far the costliest drawing the window does and its rows need nothing of
// each other, so a pane takes a fraction of the time on a machine with
// several cores, and the panes of a window can be computed side by side.
class GlassJob {
public:
    GlassJob(const QImage& source, QPoint origin, const GlassEffect& effect)
        : _origin(origin), _effect(effect), _w(effect.size.width()), _h(effect.size.height()),
          _out(std::max(_w, 1), std::max(_h, 1), QImage::Format_ARGB32_Premultiplied)
    {
        if (_w <= 0 || _h <= 0) {
            _out.fill(Qt::transparent);
            return;
        }
        _backdrop = source.format() == QImage::Format_ARGB32_Premultiplied || source.format() == QImage::Format_RGB32
                        ? source
                        : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Taken here, on one thread: the bands then write their own lines.
        _bits = _out.bits();
        _bands = std::clamp(_h / ROWS_PER_BAND_AT_LEAST, 1, native_ui::workers().limit() + 1);
    }

    // Hands the bands to the workers (all but one, which the caller of
    // finish() is there for).
    static void start(const std::shared_ptr<GlassJob>& job)
    {
        native_ui::Workers& workers = native_ui::workers();
        for (int t = 0; t < std::min(job->_bands - 1, workers.limit()); ++t)
            workers.start([job] {
                while (job->_take_band()) {
                }
            });
    }

    // Computes the bands nobody took, waits for those under way, and gives
    // the picture.
    QImage finish()
    {
        while (_take_band()) {
        }
        std::unique_lock lock(_mutex);
        _all_done.wait(lock, [this] { return _finished == _bands; });
        return _out;
    }

private:
    bool _take_band()
    {
        const int band = _next.fetch_add(1);
        if (band >= _bands)
            return false;
        _rows(int(qint64(_h) * band / _bands), int(qint64(_h) * (band + 1) / _bands));
        {
            std::lock_guard lock(_mutex);
            ++_finished;
        }
        _all_done.notify_all();
        return true;
    }

    void _rows(int first, int end) const;

    const QPoint _origin;
    const GlassEffect _effect;
    const int _w;
    const int _h;
    QImage _backdrop;
    QImage _out;
    uchar* _bits = nullptr;
    int _bands = 0;
    std::atomic<int> _next{0};
    std::mutex _mutex;
    std::condition_variable _all_done;
    int _finished = 0;
};

void GlassJob::_rows(int first, int end) const
{
    const GlassProgram& program = glass_program();
    const QImage& backdrop = _backdrop;
    const QPoint origin = _origin;
    const GlassEffect& effect = _effect;
    const int w = _w;
    const int h = _h;
    const int max_x = std::max(0, backdrop.width() - 1);
    const int max_y = std::max(0, backdrop.height() - 1);
    const std::array<float, 256>& unit = _unit_values();
    const int plane_width = w + 2 * REACH;
    // Fills `plane` with the backdrop around pane rows [first, first + rows),
    // 9 px (the reach of the kernel) more on every side; reads past the
    // backdrop's edge clamp.
    const auto fill = [&](Sample* samples, int first_row, int rows) {
        for (int r = 0; r < rows + 2 * REACH; ++r) {
            const int sy = std::clamp(origin.y() + first_row + r - REACH, 0, max_y);
            const auto* line = reinterpret_cast<const QRgb*>(backdrop.constScanLine(sy));
            Sample* out_row = samples + size_t(r) * plane_width;
            for (int x = 0; x < plane_width; ++x) {
                const QRgb c = backdrop.isNull() ? 0 : line[std::clamp(origin.x() + x - REACH, 0, max_x)];
                out_row[x] = Sample{unit[qRed(c)], unit[qGreen(c)], unit[qBlue(c)], 0.0f};
            }
        }
    };

    const auto& tint = effect.tint;
    const float ta = tint.a;
    const float* rim = program.rim;
    const float inverse_sum = 1.0f / program.weight_sum;
    const QSizeF size(w, h);
    uchar* const bits = _bits;
    const qsizetype stride = _out.bytesPerLine();
    Sample* const plane = _plane_for(ROWS_PER_CHUNK, plane_width);
    for (int chunk = first; chunk < end; chunk += ROWS_PER_CHUNK) {
        const int rows = std::min(ROWS_PER_CHUNK, end - chunk);
        fill(plane, chunk, rows);
        for (int y = chunk; y < chunk + rows; ++y) {
            auto* line = reinterpret_cast<QRgb*>(bits + stride * y);
            const float v = (y + 0.5f) / float(h);
            const float sheen = 0.10f * (1.0f - _smooth(0.0f, 0.42f, v));
            const float glow = 0.05f * _smooth(0.7f, 1.0f, v);
            // The plane's row y - chunk is 9 px above pane row y.
            const Sample* row_corner = plane + size_t(y - chunk) * plane_width;
            for (int x0 = 0; x0 < w; x0 += PIXELS_AT_ONCE) {
                Sample sums[PIXELS_AT_ONCE];
                _blur(row_corner + x0, plane_width, program, sums);
                for (int x = x0; x < std::min(w, x0 + PIXELS_AT_ONCE); ++x) {
                    const float d = glass_distance(QPointF(x + 0.5, y + 0.5), size, effect.radius);
                    const float coverage = glass_coverage(d);
                    if (coverage <= 0.0f) {
                        // Every pixel is written by its band: the picture is
                        // not cleared first on the thread that starts the job.
                        line[x] = 0;
                        continue;
                    }
                    const Sample& sum = sums[x - x0];
                    const float br = sum[0] * inverse_sum;
                    const float bg = sum[1] * inverse_sum;
                    const float bb = sum[2] * inverse_sum;
                    float r = br * (1 - ta) + tint.r * ta + sheen + 0.6f * glow;
                    float g = bg * (1 - ta) + tint.g * ta + sheen + 0.9f * glow;
                    float b = bb * (1 - ta) + tint.b * ta + sheen + 1.0f * glow;
                    const float rim_weight = (1.0f - _smooth(0.0f, 1.6f, std::abs(d + 1.0f))) * rim[3];
                    const float inner = 0.10f * (1.0f - _smooth(0.0f, 1.2f, std::abs(d + 3.0f)));
                    r = r + (rim[0] - r) * rim_weight + inner;
                    g = g + (rim[1] - g) * rim_weight + inner;
                    b = b + (rim[2] - b) * rim_weight + inner;
                    const float alpha = coverage * 0.98f;
                    auto byte = [alpha](float c) { return int(std::clamp(c, 0.0f, 1.0f) * alpha * 255.0f + 0.5f); };
                    line[x] = qRgba(byte(r), byte(g), byte(b), int(alpha * 255.0f + 0.5f));
                }
            }
        }
    }
}

QImage render_glass(const QImage& source, QPoint origin, const GlassEffect& effect)
{
    const auto job = std::make_shared<GlassJob>(source, origin, effect);
    GlassJob::start(job);
    return job->finish();
}

GlassPane::GlassPane(const GlassEffect& effect, QWidget* parent) : QWidget(parent), _effect(effect)
{
    setObjectName(QStringLiteral("Glass"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    glass_program();
}

void GlassPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _effect.size = size();
}

GlassPane::~GlassPane() = default;

QRect GlassPane::_rect_in_window() const
{
    return QRect(mapTo(window(), QPoint(0, 0)), _effect.size);
}

bool GlassPane::_picture_is_for(QRect at, quint64 backdrop) const
{
    return !_picture.isNull() && at == _picture_rect && backdrop == _picture_backdrop;
}

void GlassPane::_prepare_window(const QImage& backdrop, quint64 generation)
{
    // Every pane of the window that will need a new picture for this
    // backdrop has it computed from now on, side by side with the others,
    // while the window paints what lies between the panes.
    for (GlassPane* pane : window()->findChildren<GlassPane*>()) {
        if (!pane->isVisibleTo(window()))
            continue;
        const QRect at = pane->_rect_in_window();
        if (pane->_picture_is_for(at, generation)
            || (pane->_prepared && pane->_prepared_rect == at && pane->_prepared_backdrop == generation))
            continue;
        pane->_prepared = std::make_shared<GlassJob>(backdrop, at.topLeft(), pane->_effect);
        pane->_prepared_rect = at;
        pane->_prepared_backdrop = generation;
        GlassJob::start(pane->_prepared);
    }
}

void GlassPane::paintEvent(QPaintEvent*)
{
    const QRect at = _rect_in_window();
    quint64 generation = 0;
    const QImage& backdrop = _cache_of(window())->image(&generation);
    if (!_picture_is_for(at, generation)) {
        _prepare_window(backdrop, generation);
        // A pane drawn while hidden (grabbed on its own) was left out above.
        if (!_prepared || _prepared_rect != at || _prepared_backdrop != generation) {
            _prepared = std::make_shared<GlassJob>(backdrop, at.topLeft(), _effect);
            GlassJob::start(_prepared);
        }
        _picture = _prepared->finish();
        _prepared.reset();
        _picture_rect = at;
        _picture_backdrop = generation;
        ++_renders;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, _picture);
}

QWidget* glass(QWidget* parent, int padding, qreal radius, native_ui::Tint tint, const QString& node_name)
{
    auto* panel = new QWidget(parent);
    if (!node_name.isEmpty())
        panel->setObjectName(node_name);
    auto* stack = new QStackedLayout(panel);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);

    GlassEffect effect;
    effect.tint = tint;
    effect.radius = radius;
    auto* pane = new GlassPane(effect, panel);
    stack->addWidget(pane);

    auto* margin = new QWidget(panel);
    auto* inner = new QVBoxLayout(margin);
    inner->setContentsMargins(padding, padding, padding, padding);
    inner->setSpacing(0);
    stack->addWidget(margin);
    stack->setCurrentWidget(margin); // over the pane
    if (parent && parent->layout())
        parent->layout()->addWidget(panel);
    return margin;
}

void mark_backdrop(QWidget* layer)
{
    if (!layer->property(BACKDROP_PROPERTY).toBool()) {
        layer->setProperty(BACKDROP_PROPERTY, true);
        layer->installEventFilter(_watcher());
    }
    backdrop_changed(layer);
}

void backdrop_changed(QWidget* widget)
{
    _cache_of(widget->window())->invalidate();
}

void offer_backdrop(BackdropOffer offer)
{
    _offered() = std::make_shared<BackdropOffer>(std::move(offer));
}

QImage backdrop_of(QWidget* window, quint64* generation)
{
    return _cache_of(window->window())->image(generation);
}

} // namespace aero
