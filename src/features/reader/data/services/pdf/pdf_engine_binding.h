#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The PDF engine behind the PDF reader (poppler). Initialising it checks that
// the engine library answers before any window can open a PDF.
class PdfEngineBinding
{
public:
    QCoro::Task<> init();

    bool isInitialized() const { return _initialized; }
    // The engine's version, e.g. "22.12.0"; empty before init().
    QString engineVersion() const { return _version; }

private:
    bool _initialized = false;
    QString _version;
};
