/*
 * Runs pdftotext on a book and compares its reading of a page with reflow's blocks. The output is
 * cut into pages at form feeds, into blocks at blank lines and into lines of normalised words. The
 * comparison puts reflow's text through the same normalisation, flattens it into one list of
 * words, and checks first the word counts, then each line, then the order of the blocks. The
 * result is one line of text, empty when nothing differs.
 */
#include "poppler_text_flow.h"

#include "reflow_record.h"

#include <QHash>
#include <QProcess>

#include <algorithm>
#include <utility>

// Two kinds of failure are kept apart: a tool that does not start or runs out of time gives
// nullopt and fills error, which must not be null, while an abnormal or non-zero exit gives an
// empty list and leaves error alone.
std::optional<QList<PopplerTextFlow::Page>> PopplerTextFlow::read(const QString &path, const QString &password,
                                                                  QString *error)
{
    QStringList arguments{QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (!password.isEmpty())
        arguments << QStringLiteral("-upw") << password;
    // The dash sends the text to standard output, where it is read below.
    arguments << path << QStringLiteral("-");
    QProcess process;
    process.start(QStringLiteral("pdftotext"), arguments);
    if (!process.waitForStarted(30000)) {
        *error = QStringLiteral("pdftotext does not start: ") + process.errorString();
        return std::nullopt;
    }
    process.closeWriteChannel();
    // QProcess gathers the output while it waits, so all of it can be read afterwards; on a
    // timeout its destructor kills the tool.
    if (!process.waitForFinished(120000)) {
        *error = QStringLiteral("pdftotext does not finish on ") + path;
        return std::nullopt;
    }
    QList<Page> pages;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return pages;
    // "a\fb\f" splits into "a", "b" and an empty piece. Even empty output splits into one piece,
    // so removeLast has something to take.
    QStringList texts = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\f'));
    // Each page ends with a form feed: the last piece is what follows the last.
    texts.removeLast();
    for (const QString &text : texts)
        pages.append(pageOf(text));
    return pages;
}

PopplerTextFlow::Page PopplerTextFlow::pageOf(const QString &text)
{
    Page page;
    QList<QStringList> block;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QStringList words = wordsOf(line);
        // A line of punctuation only is not blank: it adds no words but does not end the block
        // either. Several blank lines in a row add no empty block, so each stored block has a line
        // and each line a word, which the comparison relies on.
        if (line.trimmed().isEmpty()) {
            if (!block.isEmpty())
                page.blocks.append(std::exchange(block, {}));
        } else if (!words.isEmpty()) {
            block.append(words);
        }
    }
    // The last block may have no blank line after it.
    if (!block.isEmpty())
        page.blocks.append(block);
    return page;
}

QStringList PopplerTextFlow::wordsOf(const QString &text)
{
    QStringList words;
    QString word;
    // Does nothing when no word is open, so it can be called at every space and CJK character
    // without adding empty words.
    const auto end = [&] {
        if (!word.isEmpty())
            words.append(std::exchange(word, QString()));
    };
    // Going by code points keeps a character outside the basic plane whole instead of as two
    // surrogates.
    for (const char32_t c : text.normalized(QString::NormalizationForm_KC).toUcs4()) {
        // Marks are kept so that an accent with no composed form stays with its letter.
        const bool kept = QChar::isLetterOrNumber(c) || QChar::isMark(c);
        if (QChar::isSpace(c)) {
            end();
        } else if (ReflowRecord::isCjk(c)) {
            // Closes a Latin word that runs straight into CJK text, which has no space between
            // them.
            end();
            if (kept)
                words.append(QString::fromUcs4(&c, 1));
        } else if (kept) {
            word.append(QString::fromUcs4(&c, 1));
        }
    }
    end();
    return words;
}

namespace {

QString firstWords(const QStringList &words)
{
    return QLatin1Char('"') + words.mid(0, 4).join(QLatin1Char(' ')) + (words.size() > 4 ? QStringLiteral(" …\"") : QStringLiteral("\""));
}

QString someOf(const QStringList &words)
{
    return words.mid(0, 6).join(QLatin1Char(' ')) + (words.size() > 6 ? QStringLiteral(" …") : QString())
        + QStringLiteral(" (") + QString::number(words.size()) + QLatin1Char(')');
}

} // namespace

QString PopplerTextFlow::deviation(const Page &poppler, const QList<PdfReflowBlock> &blocks)
{
    QStringList reflow;
    for (const PdfReflowBlock &block : blocks)
        reflow += wordsOf(block.text);
    // Poppler's words count up and reflow's down: two copies against one leave +1, a lost word;
    // one against two leaves -1, an extra one.
    QHash<QString, int> balance;
    for (const QList<QStringList> &block : poppler.blocks)
        for (const QStringList &line : block)
            for (const QString &word : line)
                ++balance[word];
    for (const QString &word : reflow)
        --balance[word];
    QStringList lost;
    QStringList extra;
    for (auto it = balance.cbegin(); it != balance.cend(); ++it)
        for (int k = 0; k < std::abs(it.value()); ++k)
            (it.value() > 0 ? lost : extra).append(it.key());
    // The hash has no fixed order; sorting keeps the message the same from run to run.
    std::sort(lost.begin(), lost.end());
    std::sort(extra.begin(), extra.end());
    QStringList faults;
    if (!lost.isEmpty())
        faults.append(QStringLiteral("not in reflow: ") + someOf(lost));
    if (!extra.isEmpty())
        faults.append(QStringLiteral("more in reflow: ") + someOf(extra));

    // Each line of two words or more where reflow reads it whole. Only a
    // line that stands once in either text places its block: a repeated
    // line ("Chapter 1", a formula's "x ∈ X") could be either copy.
    QHash<QString, QList<int>> positions;
    // Positions are added in rising order, so the search below returns the earliest match. Block
    // borders are gone from this list, so a line may match across two reflow blocks.
    for (qsizetype i = 0; i < reflow.size(); ++i)
        positions[reflow[i]].append(int(i));
    const auto wholeAt = [&](const QStringList &line, int from) {
        for (const int start : positions.value(line.constFirst()))
            if (start >= from && start + line.size() <= reflow.size()
                && std::equal(line.cbegin(), line.cend(), reflow.cbegin() + start))
                return start;
        return -1;
    };
    QHash<QStringList, int> lineCounts;
    for (const QList<QStringList> &block : poppler.blocks)
        for (const QStringList &line : block)
            ++lineCounts[line];
    QList<QList<int>> placed; // per block, where its lines stand in reflow
    QStringList broken;
    for (const QList<QStringList> &block : poppler.blocks) {
        QList<int> at;
        for (const QStringList &line : block) {
            // A single word cannot be read broken, and its loss already shows in the counts.
            if (line.size() < 2)
                continue;
            const int start = wholeAt(line, 0);
            if (start < 0)
                broken.append(firstWords(line));
            else if (lineCounts.value(line) == 1 && wholeAt(line, start + 1) < 0)
                at.append(start);
        }
        // Added even when empty, so that placed keeps the same indexes as poppler's blocks.
        placed.append(at);
    }
    if (!broken.isEmpty())
        faults.append(QString::number(broken.size()) + QStringLiteral(" lines not read whole, first ")
                      + broken.constFirst());
    for (qsizetype a = 0; a < placed.size(); ++a)
        for (qsizetype b = a + 1; b < placed.size(); ++b) {
            QList<std::pair<int, bool>> both;
            for (const int at : placed[a])
                both.append({at, false});
            for (const int at : placed[b])
                both.append({at, true});
            // Sorted by position, the flags show which block is being read. Lines at 0 and 10
            // against 20 and 30 change once, one block after the other; 0 and 20 against 10 change
            // twice, which is a fault.
            std::sort(both.begin(), both.end());
            int turns = 0;
            for (qsizetype k = 1; k < both.size(); ++k)
                turns += both[k].second != both[k - 1].second;
            if (turns > 1) {
                faults.append(QStringLiteral("reads by turns the blocks ")
                              + firstWords(poppler.blocks[a].constFirst()) + QStringLiteral(" and ")
                              + firstWords(poppler.blocks[b].constFirst()));
                a = placed.size(); // one such pair tells
                break;
            }
        }
    return faults.join(QStringLiteral("; "));
}
