/*
 * Turns scene and script files into live objects. A Loader reads bytes from the resources, parses
 * them into a variant map, checks the members it uses and looks up the named factory or behaviour.
 * The resulting SceneFile or Script holds its own copy of that function, so a name must be
 * registered before a file that uses it is loaded. A Node takes its behaviour from its script and
 * passes tree entry and exit on to it.
 */
#include "nodes.h"

#include "resources.h"

#include <QCborMap>
#include <QCborValue>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace runtime {

namespace {

const QString FACTORY = QStringLiteral("factory");
const QString NAME = QStringLiteral("name");
const QString PROPERTIES = QStringLiteral("properties");
const QString BEHAVIOUR = QStringLiteral("behaviour");
const QString VARIABLES = QStringLiteral("variables");

QString _suffix(const QString& path)
{
    return QFileInfo(Resources::normalized(path)).suffix();
}

std::optional<QVariantMap> _json_record(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object().toVariantMap();
}

std::optional<QVariantMap> _cbor_record(const QByteArray& bytes)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    return value.toMap().toVariantMap();
}

// A record's optional member of one type: the fallback when absent, none
// when present with another type.
template <typename T> std::optional<T> _member(const QVariantMap& record, const QString& key, QMetaType::Type type)
{
    const auto it = record.find(key);
    // Absence gives an engaged optional holding an empty value, so callers reject a record only
    // for a wrong type: {"name": 5} fails, while a record without "name" gets an empty name.
    if (it == record.end())
        return T{};
    if (it->typeId() != type)
        return std::nullopt;
    return it->value<T>();
}

} // namespace

Behaviour::~Behaviour() = default;
void Behaviour::ready(Node&) {}
void Behaviour::exit_tree(Node&) {}

Script::Script(QString path, QString behaviour, QVariantMap variables, BehaviourFactory factory)
    : _path(std::move(path)), _behaviour(std::move(behaviour)), _variables(std::move(variables)),
      _factory(std::move(factory))
{}

std::unique_ptr<Node> Script::instance() const
{
    auto node = std::make_unique<Node>();
    // shared_from_this() needs this Script to be owned by a shared_ptr already; otherwise it
    // throws std::bad_weak_ptr. The node shares ownership, so the script outlives its replacement
    // in the loader's cache.
    node->set_script(shared_from_this());
    for (auto it = _variables.cbegin(); it != _variables.cend(); ++it)
        node->setProperty(it.key().toUtf8().constData(), it.value());
    return node;
}

Node::Node(QObject* parent) : QObject(parent) {}

Node::~Node() = default;

void Node::set_script(std::shared_ptr<const Script> script)
{
    // The old behaviour goes while its script is still held, and gets no exit_tree() call. The
    // ready request is left alone: a script given to a node that has already been ready waits for
    // request_ready() and the next entry.
    _behaviour.reset();
    _script = std::move(script);
    if (_script)
        _behaviour = _script->make_behaviour();
}

void Node::enter_tree()
{
    _inside_tree = true;
    if (!_ready_requested)
        return;
    // Cleared before the step runs, so a request_ready() made inside ready() survives and applies
    // to the next entry. Entering twice leaves the ready count at 1; with a request between the
    // entries it reaches 2.
    _ready_requested = false;
    ++_ready_count;
    if (_behaviour)
        _behaviour->ready(*this);
    Q_EMIT became_ready();
}

void Node::exit_tree()
{
    // Leaving twice, or without having entered, must not run the behaviour's step.
    if (!_inside_tree)
        return;
    _inside_tree = false;
    if (_behaviour)
        _behaviour->exit_tree(*this);
}

SceneFile::SceneFile(QString path, QString factory_name, QString name, QVariantMap properties, NodeFactory factory)
    : _path(std::move(path)), _factory_name(std::move(factory_name)), _name(std::move(name)),
      _properties(std::move(properties)), _factory(std::move(factory))
{}

QObject* SceneFile::instance(App& app) const
{
    QObject* object = _factory(app);
    if (!object)
        return nullptr;
    // An empty name keeps whatever name the factory gave. Properties are set after the name, so an
    // "objectName" among them wins.
    if (!_name.isEmpty())
        object->setObjectName(_name);
    for (auto it = _properties.cbegin(); it != _properties.cend(); ++it)
        object->setProperty(it.key().toUtf8().constData(), it.value());
    return object;
}

Loader::Loader(Resources& resources) : _resources(resources) {}

void Loader::register_factory(const QString& name, NodeFactory factory)
{
    _factories.insert(name, std::move(factory));
}

void Loader::register_behaviour(const QString& name, BehaviourFactory factory)
{
    // Scripts already loaded, cached ones included, keep their copy of the earlier factory; the
    // new one counts only for files read later.
    _behaviours.insert(name, std::move(factory));
}

bool Loader::is_scene_path(const QString& path)
{
    const QString suffix = _suffix(path);
    return suffix == QLatin1String(SCENE_TEXT_SUFFIX) || suffix == QLatin1String(SCENE_COMPACT_SUFFIX);
}

std::shared_ptr<const SceneFile> Loader::load_scene(const QString& path) const
{
    if (!is_scene_path(path))
        return nullptr;
    const std::optional<QByteArray> bytes = _resources.read(path);
    if (!bytes)
        return nullptr;
    const std::optional<QVariantMap> record = _suffix(path) == QLatin1String(SCENE_TEXT_SUFFIX) ? _json_record(*bytes)
                                                                                                : _cbor_record(*bytes);
    if (!record)
        return nullptr;
    const auto factory = _member<QString>(*record, FACTORY, QMetaType::QString);
    const auto name = _member<QString>(*record, NAME, QMetaType::QString);
    const auto properties = _member<QVariantMap>(*record, PROPERTIES, QMetaType::QVariantMap);
    if (!factory || !name || !properties || !_factories.contains(*factory))
        return nullptr;
    return std::make_shared<SceneFile>(Resources::normalized(path), *factory, *name, *properties,
                                       _factories.value(*factory));
}

std::shared_ptr<const Script> Loader::load_script(const QString& path)
{
    const QString key = Resources::normalized(path);
    const auto cached = _scripts.constFind(key);
    if (cached != _scripts.cend())
        return *cached;
    std::shared_ptr<const Script> script = load_script_fresh(path);
    // Failures are not stored, so a file that appears later, or a behaviour registered later, is
    // found by the next call.
    if (script)
        _scripts.insert(key, script);
    return script;
}

std::shared_ptr<const Script> Loader::load_script_fresh(const QString& path) const
{
    const std::optional<QByteArray> bytes = _resources.read(path);
    if (!bytes)
        return nullptr;
    const std::optional<QVariantMap> record = _json_record(*bytes);
    if (!record)
        return nullptr;
    const auto behaviour = _member<QString>(*record, BEHAVIOUR, QMetaType::QString);
    const auto variables = _member<QVariantMap>(*record, VARIABLES, QMetaType::QVariantMap);
    if (!behaviour || !variables || !_behaviours.contains(*behaviour))
        return nullptr;
    return std::make_shared<const Script>(Resources::normalized(path), *behaviour, *variables,
                                          _behaviours.value(*behaviour));
}

void Loader::take_over_path(const QString& path, std::shared_ptr<const Script> script)
{
    // Nodes that carry the earlier script keep it. A null script is stored too, and load_script()
    // then answers null without reading the file.
    _scripts.insert(Resources::normalized(path), std::move(script));
}

} // namespace runtime
