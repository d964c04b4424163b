#pragma once

#include <QString>

// A 300-page text PDF (A5, 40 lines a page), written once per run into a
// temporary folder; its path.
QString longTextPdf();
