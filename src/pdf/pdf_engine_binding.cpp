/*
 * Makes document references and, when destroyed, closes the documents they hold, tracking them
 * through QPointers so that a reference its parent has already deleted reads as null.
 */
#include "pdf/pdf_engine_binding.h"

#include "pdf/pdf_document.h"

#include <poppler-version.h>

#include <stdexcept>

PdfEngineBinding::~PdfEngineBinding()
{
    closeAll();
}

QCoro::Task<> PdfEngineBinding::init()
{
    if (_initialized)
        co_return;
    const QString version = Poppler::Version::string();
    if (version.isEmpty())
        throw std::runtime_error("PDF engine did not report a version");
    // Both are set only after the check, so a throw leaves init() free to be tried again.
    _version = version;
    _initialized = true;
    co_return;
}

PdfDocumentRef *PdfEngineBinding::createDocumentRef(const QString &filePath,
                                                    PdfDocumentRef::PasswordProvider passwordProvider, QObject *parent)
{
    // Forgets deleted references, so the list does not grow with each file opened.
    _refs.removeAll(QPointer<PdfDocumentRef>());
    auto *ref = new PdfDocumentRef(filePath, std::move(passwordProvider), parent);
    _refs.append(ref);
    return ref;
}

void PdfEngineBinding::closeAll()
{
    for (const QPointer<PdfDocumentRef> &ref : std::as_const(_refs))
        if (ref && ref->document())
            ref->document()->close();
    _refs.clear();
}
