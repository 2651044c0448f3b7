/*
 * Shows a widget inside a graphics scene so that it can be laid out at one size and drawn at
 * another. The view owns the scene, and a proxy item in it holds the widget. Construction,
 * resizing and a new content scale all end in `_refit()`, which recomputes the fit and applies it
 * to proxy, scene and transform.
 */
#include "scaled_view.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>

namespace runtime {

ScaledView::ScaledView(QWidget* content, const ContentScale& scale, QWidget* parent)
    : QGraphicsView(parent), _scale(scale)
{
    setObjectName(QStringLiteral("ScaledView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundBrush(Qt::black);
    setAlignment(Qt::AlignCenter);
    setScene(new QGraphicsScene(this));
    // A widget must be top-level to be embedded in a scene.
    content->setParent(nullptr);
    _proxy = scene()->addWidget(content);
    _refit();
}

ScaledView::~ScaledView() = default;

QWidget* ScaledView::content() const
{
    return _proxy ? _proxy->widget() : nullptr;
}

QWidget* ScaledView::take_content()
{
    QWidget* widget = content();
    // Detaching passes ownership to the caller; otherwise the proxy would delete the widget along
    // with the scene.
    if (widget)
        _proxy->setWidget(nullptr);
    return widget;
}

void ScaledView::set_content_scale(const ContentScale& scale)
{
    _scale = scale;
    _refit();
}

void ScaledView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    _refit();
}

void ScaledView::_refit()
{
    _fit = _scale.fit(viewport()->size());
    _proxy->setGeometry(QRectF(QPointF(0, 0), _fit.logical));
    scene()->setSceneRect(QRectF(QPointF(0, 0), _fit.logical));
    // Viewport stretching: the widget is drawn at its logical size, then the
    // picture is scaled; canvas stretching draws it at the window's size.
    if (_scale.stretch == ContentScale::Stretch::Viewport)
        _proxy->setCacheMode(QGraphicsItem::ItemCoordinateCache, _fit.logical.toSize());
    else
        _proxy->setCacheMode(QGraphicsItem::NoCache);
    // scale() multiplies onto the current transform, so without the reset a factor of 2 followed
    // by 1.5 would draw at 3.
    resetTransform();
    scale(_fit.scale, _fit.scale);
}

} // namespace runtime
