/*
 * Makes an empty page that can be found by its name.
 */
#include "placeholders.h"

#include <QWidget>

namespace window {

QWidget* placeholder_page(const char* name)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

} // namespace window
