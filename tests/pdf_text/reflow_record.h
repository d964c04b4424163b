#pragma once

#include "pdf/pdf_reflow_block.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// A committed record of how reflow reads a book: one line a block, its page,
// its word count and its first and last three words ("12 | 57 | It is a …
// of good fortune."); a page without blocks is "12 | -". Short enough to
// review as a diff, close enough to see a block split, merged, reordered or
// losing words. scripts/book-text-diff writes the same lines from the
// tool's blocks, by the same rules.
class ReflowRecord
{
public:
    // A CJK character stands as a word of its own: those scripts put no
    // spaces between words.
    static bool isCjk(char32_t c);
    // Runs of non-space characters, each CJK character alone.
    static QStringList wordsOf(const QString &text);
    static QString lineOf(int pageNumber, const QString &blockText);
    static QStringList linesOf(int pageNumber, const QList<PdfReflowBlock> &blocks);

    // tests/pdf_text/records/<book without .pdf>.txt in the source tree.
    static QString pathFor(const QString &bookFile);
    // The record's lines by page, its comment lines left out; nothing when
    // there is no record.
    static std::optional<QMap<int, QStringList>> read(const QString &path);
    static bool write(const QString &path, const QString &bookFile, const QStringList &lines);
    static QMap<int, QStringList> byPage(const QStringList &lines);
    // The two lists line by line, as a diff shows them: "  " both, "- "
    // recorded only, "+ " read now only.
    static QString difference(const QStringList &recorded, const QStringList &now);
};
