#pragma once

#include <QString>

// A 300-page text PDF (A5, 40 lines a page), written once per run into a
// temporary folder; its path.
QString longTextPdf();

// A 234-page novel-like PDF (A5, running prose in paragraphs, about 2,300
// characters a page) in which "Elizabeth" occurs 635 times, written once per
// run into a temporary folder; its path.
QString novelPdf();
