#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "pdf/pdf_document_ref.h"

class QObject;

// The PDF engine behind the PDF reader (poppler). Initialising it checks that
// the engine library answers before any window can open a PDF. It makes the
// window's PDF document references and, when the window's context goes,
// closes the documents still open, so their threads are drained before the
// rest of the window is torn down.
class PdfEngineBinding
{
public:
    PdfEngineBinding() = default;
    ~PdfEngineBinding();
    PdfEngineBinding(const PdfEngineBinding &) = delete;
    PdfEngineBinding &operator=(const PdfEngineBinding &) = delete;

    QCoro::Task<> init();

    bool isInitialized() const { return _initialized; }
    // The engine's version, e.g. "22.12.0"; empty before init().
    QString engineVersion() const { return _version; }

    // A reference to a PDF file, owned by parent (not opened yet).
    PdfDocumentRef *createDocumentRef(const QString &filePath, PdfDocumentRef::PasswordProvider passwordProvider,
                                      QObject *parent);
    // Closes every open document of the window: pending loads and renders
    // answer nothing.
    void closeAll();

private:
    bool _initialized = false;
    QString _version;
    QList<QPointer<PdfDocumentRef>> _refs;
};
