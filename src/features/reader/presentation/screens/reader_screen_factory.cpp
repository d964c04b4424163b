#include "features/reader/presentation/screens/reader_screen_factory.h"

#include "features/reader/presentation/screens/epub_reader.h"
#include "features/reader/presentation/screens/pdf_reader_screen.h"

QWidget *createReaderScreen(WindowContext &context, const QString &filePath, const QString &bookUuid,
                            const QString &format, bool isInOwnWindow)
{
    if (format == QStringLiteral("pdf"))
        return new PdfReaderScreen(context, filePath, bookUuid, isInOwnWindow);
    return new EPUBReader(context, filePath, bookUuid, isInOwnWindow, format);
}
