/*
 * Chooses a reader screen by format and hands it back as a raw pointer with no parent passed in;
 * an empty or unknown format gets the EPUB reader rather than null.
 */
#include "features/reader/presentation/screens/reader_screen_factory.h"

#include "features/reader/presentation/screens/epub_reader.h"
#include "features/pdf_reader/pdf_reader_screen.h"

QWidget *createReaderScreen(WindowServices &context, const QString &filePath, const QString &bookUuid,
                            const QString &format, bool isInOwnWindow)
{
    // Stored formats are compared without case: "PDF" is a PDF.
    if (format.compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0)
        return new PdfReaderScreen(context, filePath, bookUuid, isInOwnWindow);
    return new EPUBReader(context, filePath, bookUuid, isInOwnWindow);
}
