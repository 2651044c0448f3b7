// velmora-assetgen <output folder> <heading font file> [<icon sizes>]
//
// Paints the launcher's built-in pictures and synthesises its menu sounds;
// with icon sizes ("16,32,..."), also the desktop icon at each size.
// Every run writes the same bytes: nothing depends on the time or on chance.
#include "paint.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QList<int> icon_sizes;
    bool sizes_valid = true;
    for (const QString& size : args.value(3).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        icon_sizes << size.toInt();
        sizes_valid = sizes_valid && icon_sizes.last() > 0 && icon_sizes.last() <= 1024;
    }
    if (args.size() < 3 || args.size() > 4 || !sizes_valid) {
        std::fprintf(stderr, "usage: velmora-assetgen <output folder> <heading font file> [<icon sizes>]\n");
        return 2;
    }
    const QString root = args.at(1);
    make_kit_pictures(root);
    make_aero_pictures(root);
    make_shop_pictures(root);
    make_scenes(root, args.at(2));
    make_desktop_icons(root, args.at(2), icon_sizes);
    make_sounds(root);
    return 0;
}
