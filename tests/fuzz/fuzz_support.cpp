#include "fuzz_support.h"

#include <QCoreApplication>

namespace fuzz {

void ensure_app()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "velmora-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

} // namespace fuzz
