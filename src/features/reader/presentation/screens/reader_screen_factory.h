#pragma once

#include <QString>

class QWidget;
class WindowServices;

// The reader screen for a book format: the PDF reader for "pdf", the EPUB
// reader for every other format ("epub", "aozora", ...).
QWidget *createReaderScreen(WindowServices &context, const QString &filePath, const QString &bookUuid,
                            const QString &format, bool isInOwnWindow);
