#include "test_hook.h"

// A build without the test hook: nothing listens, whatever the environment says.
namespace runtime::test_hook {

bool built_in()
{
    return false;
}

std::unique_ptr<QObject> start(const QString&, QString* error)
{
    *error = QStringLiteral("This build has no test hook.");
    return nullptr;
}

std::unique_ptr<QObject> start_from_environment(QString* error)
{
    if (qEnvironmentVariableIsEmpty(ENVIRONMENT))
        return nullptr;
    return start({}, error);
}

} // namespace runtime::test_hook
