#pragma once

#include "runtime_export.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace runtime {

class App;

// How the scene shown in the main window is fitted to it. The scene is laid
// out for `base` (or more, by `aspect`) and drawn scaled to the window:
// CanvasItems scales the drawing itself, Viewport draws the scene at its
// logical size and scales the picture, Disabled lays the scene out at the
// window's own size.
struct VELMORA_RUNTIME_EXPORT ContentScale {
    enum class Stretch { Disabled, CanvasItems, Viewport };
    // Keep: the base aspect ratio, with bars. Expand: the base size fits and
    // the scene shows more in the longer direction. KeepWidth / KeepHeight:
    // the base width (height) stays and the other grows; bars otherwise.
    enum class Aspect { Keep, Expand, KeepWidth, KeepHeight };

    QSize base{1280, 720};
    Stretch stretch = Stretch::Disabled;
    Aspect aspect = Aspect::Keep;

    // Where the scene goes in a window of `window` pixels: the rectangle it
    // covers, the logical size it is laid out at, and the scale between them.
    struct Fit {
        QRectF viewport;
        QSizeF logical;
        double scale = 1.0;
    };
    Fit fit(const QSize& window) const;

    bool operator==(const ContentScale& other) const = default;
};

// The running object tree: below its root, the root window, sit the global
// nodes in an order, beside the current main scene (which the scenes keep).
// A global node is a long-lived object that other code finds by name. The
// root owns its global nodes; Nodes among them are told when they enter and
// leave the tree.
class VELMORA_RUNTIME_EXPORT Tree : public QObject {
    Q_OBJECT
public:
    explicit Tree(App& app, QObject* parent = nullptr);
    ~Tree() override;

    // The application the tree runs in (its resources, settings, input map).
    App& app() const { return _app; }

    // Global nodes, in order.
    QList<QObject*> global_nodes() const;
    int child_count() const { return int(_children.size()); }
    // The global node called `name`, or null.
    QObject* find_child(const QString& name) const;
    // Its position among the global nodes, or -1.
    int index_of(const QObject* node) const;

    // Makes `node` the last global node; the root takes ownership.
    void add_child(QObject* node);
    // Detaches `node` from the root: the caller owns it again.
    void remove_child(QObject* node);
    // Moves a global node to `index` (clamped to the ends).
    void move_child(QObject* node, int index);
    // Deletes `object` at the end of the current frame (or with the root,
    // when that goes first).
    void free_at_end_of_frame(QObject* object);

    const ContentScale& content_scale() const { return _content_scale; }
    void set_content_scale(const ContentScale& scale);

    // Asks for the running main scene to become the scene file at `path` at
    // the end of the current frame. What shows the scene (the window part of
    // the runtime) installs the changer; false when none is installed.
    //
    // The changer gets the scene's root when it was built already (it owns
    // it then), or null to build it from the file itself.
    using SceneChanger = std::function<void(const QString& path, QObject* built)>;
    void set_scene_changer(SceneChanger changer) { _scene_changer = std::move(changer); }
    [[nodiscard]] bool change_scene_to_file(const QString& path);
    // The same with the root already built from the scene file at `path`. The
    // tree holds `root` until the frame ends and frees it when the change
    // cannot happen (no changer, or the tree goes first).
    [[nodiscard]] bool change_scene_to_built(const QString& path, std::unique_ptr<QObject> root);

Q_SIGNALS:
    void content_scale_changed();

private:
    App& _app;
    QList<QPointer<QObject>> _children;
    ContentScale _content_scale;
    SceneChanger _scene_changer;
};

} // namespace runtime
