/*
 * Builds the PDF reading screen by handing its arguments to BookPage with the fixed string "pdf"
 * between them.
 */
#include "features/reader/presentation/screens/pdf_reader_screen.h"

PdfReaderScreen::PdfReaderScreen(WindowServices &context, const QString &filePath, const QString &bookUuid,
                                 bool isInOwnWindow, QWidget *parent)
    : BookPage(context, filePath, bookUuid, QStringLiteral("pdf"), isInOwnWindow, parent)
{
    setObjectName(QStringLiteral("PdfReaderScreen"));
}
