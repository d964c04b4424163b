#pragma once

#include "features/reader/presentation/screens/book_page.h"

// The PDF reader screen.
class PdfReaderScreen : public BookPage
{
    Q_OBJECT
public:
    PdfReaderScreen(WindowServices &context, const QString &filePath, const QString &bookUuid, bool isInOwnWindow,
                    QWidget *parent = nullptr);
};
