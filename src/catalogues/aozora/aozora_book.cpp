/*
 * Turns a work's author names into one line of text.
 */
#include "catalogues/aozora/aozora_book.h"

QString AozoraBook::authorLabel() const
{
    if (authors.isEmpty())
        return QStringLiteral("Unknown author");
    return authors.join(QStringLiteral(" / "));
}
