// A program that links the launcher's core and nothing else, so the link
// libraries the core brings along can be checked (check_links.sh).
#include "launcher/package.h"

int main(int argc, char** argv)
{
    return argc > 2 && package::newer(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])) ? 1 : 0;
}
