/*
 * Fits a scene into a window and keeps the ordered list of global nodes below the root. The list
 * holds guarded pointers, so a node deleted elsewhere leaves a null entry; lookups skip those, and
 * adding, removing and moving clear them out before they touch the order. Freeing an object and
 * changing the scene only queue a call on the app's frame clock, bound to the object or to the
 * tree, so the code that asked can finish first.
 */
#include "tree.h"

#include "app.h"
#include "frame_clock.h"
#include "nodes.h"

#include <algorithm>

namespace runtime {

ContentScale::Fit ContentScale::fit(const QSize& window) const
{
    // At least 1 pixel each way, so that the scale stays above zero where the logical size is
    // divided by it.
    const double width = qMax(1, window.width());
    const double height = qMax(1, window.height());
    if (stretch == Stretch::Disabled || base.width() <= 0 || base.height() <= 0)
        return {QRectF(0, 0, width, height), QSizeF(width, height), 1.0};

    const double base_width = base.width();
    const double base_height = base.height();
    const double by_width = width / base_width;
    const double by_height = height / base_height;
    // Wider than the base shape: height limits; taller: width limits.
    const bool wider = by_width > by_height;
    // For base 1280x720 in a 1920x1200 window the ratios are 1.5 and 1.667, so the scale is 1.5
    // and the window is not wider. Keep shows 1920x1080 with bars of 60; Expand and KeepWidth
    // raise the logical height to 800 and fill the window; KeepHeight stays at 1280x720 with bars.
    double scale = qMin(by_width, by_height);
    QSizeF logical(base_width, base_height);
    switch (aspect) {
    case Aspect::Keep:
        break;
    case Aspect::Expand:
        logical = QSizeF(width / scale, height / scale);
        break;
    case Aspect::KeepWidth:
        if (!wider) {
            scale = by_width;
            logical.setHeight(height / scale);
        }
        break;
    case Aspect::KeepHeight:
        if (wider) {
            scale = by_height;
            logical.setWidth(width / scale);
        }
        break;
    }
    const QSizeF shown(logical.width() * scale, logical.height() * scale);
    const QRectF viewport(QPointF((width - shown.width()) / 2, (height - shown.height()) / 2), shown);
    return {viewport, logical, scale};
}

Tree::Tree(App& app, QObject* parent) : QObject(parent), _app(app) {}

Tree::~Tree()
{
    // Nodes leave here, while the tree's members still exist: the QObject base deletes the
    // children only after those are gone.
    for (const QPointer<QObject>& child : std::as_const(_children)) {
        if (auto* node = qobject_cast<Node*>(child.data()))
            node->exit_tree();
    }
}

QList<QObject*> Tree::global_nodes() const
{
    QList<QObject*> nodes;
    for (const QPointer<QObject>& child : _children) {
        if (child)
            nodes << child.data();
    }
    return nodes;
}

QObject* Tree::find_child(const QString& name) const
{
    for (const QPointer<QObject>& child : _children) {
        if (child && child->objectName() == name)
            return child.data();
    }
    return nullptr;
}

int Tree::index_of(const QObject* node) const
{
    const QList<QObject*> nodes = global_nodes();
    return int(nodes.indexOf(node));
}

void Tree::add_child(QObject* node)
{
    if (!node || index_of(node) >= 0)
        return;
    _children.removeAll(QPointer<QObject>());
    // Parent and list entry are in place before enter_tree runs, so the node can be found in the
    // tree from there.
    node->setParent(this);
    _children.append(node);
    if (auto* scripted = qobject_cast<Node*>(node))
        scripted->enter_tree();
}

void Tree::remove_child(QObject* node)
{
    const int index = index_of(node);
    if (index < 0)
        return;
    // The index counts live nodes only, so null entries must go before it is used: in [null, A,
    // B], B has index 1, which would otherwise remove A.
    _children.removeAll(QPointer<QObject>());
    _children.removeAt(index);
    node->setParent(nullptr);
    if (auto* scripted = qobject_cast<Node*>(node))
        scripted->exit_tree();
}

void Tree::move_child(QObject* node, int index)
{
    const int from = index_of(node);
    if (from < 0)
        return;
    _children.removeAll(QPointer<QObject>());
    _children.move(from, std::clamp(index, 0, int(_children.size()) - 1));
}

void Tree::free_at_end_of_frame(QObject* object)
{
    // Owned by the root meanwhile (though no child in its order), so that it
    // goes with the root should no frame end before; the call is bound to the
    // object itself, so one freed earlier by someone else is skipped.
    if (index_of(object) < 0)
        object->setParent(this);
    _app.clock().defer(object, [object] { delete object; });
}

void Tree::set_content_scale(const ContentScale& scale)
{
    if (scale == _content_scale)
        return;
    _content_scale = scale;
    Q_EMIT content_scale_changed();
}

bool Tree::change_scene_to_file(const QString& path)
{
    if (!_scene_changer)
        return false;
    _app.clock().defer(this, [this, path] { _scene_changer(path, nullptr); });
    return true;
}

bool Tree::change_scene_to_built(const QString& path, std::unique_ptr<QObject> root)
{
    if (!_scene_changer)
        return false;
    // Shared, as the deferred call is copied; the root goes with the last copy
    // unless the changer took it.
    const auto held = std::make_shared<std::unique_ptr<QObject>>(std::move(root));
    // The root is released only into a changer that is still set; otherwise the last copy of the
    // holder deletes it.
    _app.clock().defer(this, [this, path, held] {
        if (_scene_changer)
            _scene_changer(path, held->release());
    });
    return true;
}

} // namespace runtime
