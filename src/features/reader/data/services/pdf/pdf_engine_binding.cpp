/*
 * Asks poppler for its version once and keeps it; an empty answer throws and leaves the binding
 * uninitialised, so init() can be repeated.
 */
#include "features/reader/data/services/pdf/pdf_engine_binding.h"

#include <poppler-version.h>

#include <stdexcept>

QCoro::Task<> PdfEngineBinding::init()
{
    if (_initialized)
        co_return;
    const QString version = Poppler::Version::string();
    if (version.isEmpty())
        throw std::runtime_error("PDF engine did not report a version");
    _version = version;
    _initialized = true;
    co_return;
}
