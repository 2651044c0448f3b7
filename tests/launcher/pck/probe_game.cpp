// A small game module for the runner tests: what its objects saw is kept in
// their properties, for the tests to read.
//
//   factory "probe/start"   the start scene: a label showing the session
//                           variables it found and the version setting
//   factory "probe/node"    a plain global node
//   behaviour "probe/state" records, at each ready step, the values its node
//                           had then
//   behaviour "probe/other" does nothing (a second script)

#include "runtime/app.h"
#include "runtime/app_settings.h"
#include "runtime/modules.h"
#include "runtime/nodes.h"

#include <QLabel>

namespace {

class StateBehaviour : public runtime::Behaviour {
public:
    void ready(runtime::Node& node) override
    {
        const QString seen = QStringLiteral("score=%1 label=%2")
                                 .arg(node.property("score").toString(), node.property("label").toString());
        node.setProperty("readies", node.property("readies").toStringList() << seen);
    }
};

QWidget* make_start(runtime::App& app)
{
    auto* label = new QLabel();
    label->setObjectName(QStringLiteral("ProbeStart"));
    label->setText(QStringLiteral("name=%1 session=%2 version=%3")
                       .arg(qEnvironmentVariable("VELMORA_LAUNCHER_NAME"),
                            qEnvironmentVariable("VELMORA_LAUNCHER_SESSION"),
                            app.settings().value(runtime::AppSettings::VERSION).toString()));
    return label;
}

void register_probe(runtime::App& app)
{
    runtime::Loader& loader = app.loader();
    loader.register_factory(QStringLiteral("probe/start"), make_start);
    loader.register_factory(QStringLiteral("probe/node"), [](runtime::App&) { return new runtime::Node(); });
    loader.register_behaviour(QStringLiteral("probe/state"), [] { return std::make_unique<StateBehaviour>(); });
    loader.register_behaviour(QStringLiteral("probe/other"), [] { return std::make_unique<runtime::Behaviour>(); });
}

} // namespace

VELMORA_MODULE("probe", register_probe)
