/*
 * Boils each reflowed block down to one short line, keeps a book's lines in a UTF-8 text file and
 * shows how two lists of lines differ. The lines are built by linesOf through lineOf and wordsOf,
 * and each begins with its page number, which byPage relies on to sort them back into pages. What
 * write puts down, read takes up again without the comment lines. Nothing is kept between calls.
 */
#include "reflow_record.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <utility>

// The ranges take in CJK punctuation and full-width forms, so such a mark counts as a word too.
// Hangul syllables (from 0xAC00) lie outside them: Korean is split at its spaces.
bool ReflowRecord::isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

QStringList ReflowRecord::wordsOf(const QString &text)
{
    QStringList words;
    QString word;
    // By code point, not QChar: a character above 0xFFFF is a surrogate pair in a QString and
    // would match no range as two halves.
    for (const char32_t c : text.toUcs4()) {
        // Either kind ends the word being gathered: "ab 漢字c" gives "ab", "漢", "字", "c". The space
        // test also covers U+3000, which isCjk alone would make a word.
        if (QChar::isSpace(c) || isCjk(c)) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
            if (!QChar::isSpace(c))
                words.append(QString::fromUcs4(&c, 1));
            continue;
        }
        word.append(QString::fromUcs4(&c, 1));
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QString ReflowRecord::lineOf(int pageNumber, const QString &blockText)
{
    const QStringList words = wordsOf(blockText);
    const QString head = QString::number(pageNumber) + QStringLiteral(" | ") + QString::number(words.size())
        + QStringLiteral(" | ");
    // Up to six words the first and last three would meet or overlap, so all are shown. Seven
    // become words 1 to 3, the ellipsis and words 5 to 7.
    if (words.size() <= 6)
        return head + words.join(QLatin1Char(' '));
    return head + words.mid(0, 3).join(QLatin1Char(' ')) + QStringLiteral(" … ")
        + words.mid(words.size() - 3).join(QLatin1Char(' '));
}

QStringList ReflowRecord::linesOf(int pageNumber, const QList<PdfReflowBlock> &blocks)
{
    QStringList lines;
    for (const PdfReflowBlock &block : blocks)
        lines.append(lineOf(pageNumber, block.text));
    // Keeps a page without blocks in the record, so that it differs from a page that is absent.
    if (lines.isEmpty())
        lines.append(QString::number(pageNumber) + QStringLiteral(" | -"));
    return lines;
}

QString ReflowRecord::pathFor(const QString &bookFile)
{
    return QStringLiteral(QUORVEL_SOURCE_DIR "/tests/pdf_text/records/") + QFileInfo(bookFile).completeBaseName()
        + QStringLiteral(".txt");
}

QMap<int, QStringList> ReflowRecord::byPage(const QStringList &lines)
{
    QMap<int, QStringList> pages;
    // The text before the first space is the page: "12 | 57 | …" goes under 12. Lines keep their
    // order within a page.
    for (const QString &line : lines)
        pages[line.section(QLatin1Char(' '), 0, 0).toInt()].append(line);
    return pages;
}

std::optional<QMap<int, QStringList>> ReflowRecord::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('#')))
            lines.append(line);
    return byPage(lines);
}

bool ReflowRecord::write(const QString &path, const QString &bookFile, const QStringList &lines)
{
    // Writes to a temporary file that replaces the old record only on commit, so a failed write
    // leaves that record whole and commit returns false.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("# How reflow reads %1: one line a block (page | words | first and last three "
                                        "words).\n# Written by QUORVEL_RECORD=1 test_pdf_text "
                                        "--gtest_filter=PdfWholeBooks.ReflowReadsEveryPageAsRecorded\n")
                             .arg(QFileInfo(bookFile).fileName())
        + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    file.write(text.toUtf8());
    return file.commit();
}

QString ReflowRecord::difference(const QStringList &recorded, const QStringList &now)
{
    // The longest common subsequence, table from the ends: a page has a few
    // dozen blocks at most.
    const qsizetype n = recorded.size();
    const qsizetype m = now.size();
    // common[i][j] is the most lines that recorded from i on and now from j on can share in order.
    // The extra row and column of zeros stand for an exhausted list.
    QList<QList<int>> common(n + 1, QList<int>(m + 1, 0));
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            common[i][j] = recorded[i] == now[j] ? common[i + 1][j + 1] + 1
                                                 : std::max(common[i + 1][j], common[i][j + 1]);
    QStringList out;
    qsizetype i = 0;
    qsizetype j = 0;
    // Walks the table from the front, keeping shared lines. On a tie the recorded line goes first:
    // A B against A C gives A, then "- B", then "+ C".
    while (i < n || j < m) {
        if (i < n && j < m && recorded[i] == now[j]) {
            out.append(QStringLiteral("    ") + recorded[i++]);
            ++j;
        } else if (j < m && (i == n || common[i][j + 1] > common[i + 1][j])) {
            out.append(QStringLiteral("  + ") + now[j++]);
        } else {
            out.append(QStringLiteral("  - ") + recorded[i++]);
        }
    }
    return out.join(QLatin1Char('\n'));
}
