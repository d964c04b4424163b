#pragma once

#include "features/reader/presentation/screens/book_page.h"

// The EPUB reader screen (EPUB files and Aozora-style HTML books). Once its
// book has loaded, or failed to, it tells the other windows "onBookOpened"
// so that the library stops showing the book as being opened.
class EPUBReader : public BookPage
{
    Q_OBJECT
public:
    EPUBReader(WindowContext &context, const QString &filePath, const QString &bookUuid, bool isInOwnWindow,
               const QString &format = QStringLiteral("epub"), QWidget *parent = nullptr);
};
