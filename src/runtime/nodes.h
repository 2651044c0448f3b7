#pragma once

#include "runtime_export.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace runtime {

class App;
class Node;
class Resources;

// The code of a script, registered by a module under a behaviour name. One
// instance lives in each node that carries the script.
class VELMORA_RUNTIME_EXPORT Behaviour {
public:
    virtual ~Behaviour();
    // The node entered the tree for the first time, or again after
    // Node::request_ready().
    virtual void ready(Node& node);
    // The node is leaving the tree (detached from the root, or freed there).
    virtual void exit_tree(Node& node);
};
using BehaviourFactory = std::function<std::unique_ptr<Behaviour>()>;

// Builds the object a scene file names, without a parent. A scene that
// shows something is a QWidget; a global node without a picture is a Node.
using NodeFactory = std::function<QObject*(App& app)>;

// A script: a resource naming a behaviour, with the script variables it
// declares and their initial values. The text form, a JSON object:
//   {"behaviour": "demo/launch_info", "variables": {"player": "", "score": 0}}
class VELMORA_RUNTIME_EXPORT Script : public std::enable_shared_from_this<Script> {
public:
    Script(QString path, QString behaviour, QVariantMap variables, BehaviourFactory factory);

    const QString& path() const { return _path; }
    const QString& behaviour_name() const { return _behaviour; }
    // Declared script variables and their initial values.
    const QVariantMap& variables() const { return _variables; }

    // A fresh instance: a new node carrying this script, its variables at
    // their initial values. It is in no tree and has not been ready.
    std::unique_ptr<Node> instance() const;
    std::unique_ptr<Behaviour> make_behaviour() const { return _factory(); }

private:
    QString _path;
    QString _behaviour;
    QVariantMap _variables;
    BehaviourFactory _factory;
};

// An object of the running tree that can carry a script. Its name is its
// objectName; its script variables are its (dynamic) properties.
//
// Its behaviour's ready step runs when the node enters the tree for the
// first time; after request_ready() it runs again at the next entry.
class VELMORA_RUNTIME_EXPORT Node : public QObject {
    Q_OBJECT
public:
    explicit Node(QObject* parent = nullptr);
    ~Node() override;

    const std::shared_ptr<const Script>& script() const { return _script; }
    // Gives the node `script` (null removes it): a new behaviour of it
    // replaces the old one. Properties are left as they are.
    void set_script(std::shared_ptr<const Script> script);
    Behaviour* behaviour() const { return _behaviour.get(); }

    void request_ready() { _ready_requested = true; }
    bool inside_tree() const { return _inside_tree; }
    // How often the ready step ran.
    int ready_count() const { return _ready_count; }

    // Called by the tree as the node enters and leaves it.
    void enter_tree();
    void exit_tree();

Q_SIGNALS:
    void became_ready();

private:
    std::shared_ptr<const Script> _script;
    std::unique_ptr<Behaviour> _behaviour;
    bool _inside_tree = false;
    bool _ready_requested = true; // the first entry always runs it
    int _ready_count = 0;
};

// A scene file: a resource describing an object to build, by the factory a
// module registered and the properties to give it:
//   {"factory": "demo/start", "name": "Start", "properties": {"title": "Hello"}}
// The same content is read from JSON text (SCENE_TEXT_SUFFIX) or, more
// compactly, from CBOR (SCENE_COMPACT_SUFFIX).
class VELMORA_RUNTIME_EXPORT SceneFile {
public:
    SceneFile(QString path, QString factory_name, QString name, QVariantMap properties, NodeFactory factory);

    const QString& path() const { return _path; }
    const QString& factory_name() const { return _factory_name; }
    const QVariantMap& properties() const { return _properties; }

    // A new object built by the factory, named and with the properties set;
    // null when the factory makes none.
    QObject* instance(App& app) const;

private:
    QString _path;
    QString _factory_name;
    QString _name;
    QVariantMap _properties;
    NodeFactory _factory;
};

inline constexpr const char* SCENE_TEXT_SUFFIX = "vscn";
inline constexpr const char* SCENE_COMPACT_SUFFIX = "vscb";

// Factories and behaviours that modules register, and the loading of scene
// files and scripts from the application resources with a cache of scripts.
class VELMORA_RUNTIME_EXPORT Loader {
public:
    explicit Loader(Resources& resources);

    // A later registration of a name replaces the earlier one.
    void register_factory(const QString& name, NodeFactory factory);
    void register_behaviour(const QString& name, BehaviourFactory factory);
    bool has_factory(const QString& name) const { return _factories.contains(name); }
    bool has_behaviour(const QString& name) const { return _behaviours.contains(name); }

    // Whether `path` names a scene file by its extension (either form).
    static bool is_scene_path(const QString& path);

    // Reads the scene file at `path`: null when it is missing, malformed or
    // names a factory no module registered.
    [[nodiscard]] std::shared_ptr<const SceneFile> load_scene(const QString& path) const;

    // The script at `path`, from the cache when loaded before. Null when it
    // is missing, malformed or names an unregistered behaviour.
    [[nodiscard]] std::shared_ptr<const Script> load_script(const QString& path);
    // The script at `path` read anew, bypassing (and leaving) the cache.
    [[nodiscard]] std::shared_ptr<const Script> load_script_fresh(const QString& path) const;
    // From now on load_script(path) answers `script`.
    void take_over_path(const QString& path, std::shared_ptr<const Script> script);

private:
    Resources& _resources;
    QHash<QString, NodeFactory> _factories;
    QHash<QString, BehaviourFactory> _behaviours;
    QHash<QString, std::shared_ptr<const Script>> _scripts; // by normalized path
};

} // namespace runtime
