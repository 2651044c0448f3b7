// velmora-assetgen <output folder> <heading font file>
//
// Paints the launcher's built-in pictures and synthesises its menu sounds.
// Every run writes the same bytes: nothing depends on the time or on chance.
#include "paint.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: velmora-assetgen <output folder> <heading font file>\n");
        return 2;
    }
    const QString root = args.at(1);
    make_kit_pictures(root);
    make_aero_pictures(root);
    make_shop_pictures(root);
    make_scenes(root, args.at(2));
    make_sounds(root);
    return 0;
}
