/*
 * Gathers the kana readings a book prints over its kanji words and finds those words again in
 * plain text. Chapters are walked in reading order, each paragraph's ruby is filtered and stored
 * by its base, and the finished table then adds readings to sentences, leaving alone what has ruby
 * of its own. Gather all chapters before looking words up, because a later chapter can still
 * cancel a word by reading it differently.
 */
#include "language/speech/book_ruby_readings.h"

#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "epub/reader_utils.h"
#include "language/speech/epub_tts_extractor.h"

#include <QFuture>
#include <QPointer>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

bool isBaseKanji(char32_t u)
{
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xF900 && u <= 0xFAFF)
           || ReaderUtils::isSupplementaryIdeograph(u);
}

// A base of kanji only (々 repeating one of them counts).
bool isKanjiWord(const QString &base)
{
    // Counted in code points, so that an ideograph outside the basic plane is tested whole and not
    // as two surrogates. The first character must be a kanji, as a leading 々 has nothing to
    // repeat.
    const QList<uint> characters = base.toUcs4();
    return !characters.isEmpty() && isBaseKanji(characters.first())
           && std::all_of(characters.cbegin(), characters.cend(), [](uint u) { return isBaseKanji(u) || u == 0x3005; });
}

bool isKanaReading(const QString &reading)
{
    return !reading.isEmpty() && std::all_of(reading.cbegin(), reading.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30FA) || u == 0x30FC;
    });
}

// Readings compare in one script: ひらがな and カタカナ give the same word.
QString inKatakana(const QString &reading)
{
    // The two kana blocks run in parallel 0x60 apart: か U+304B becomes カ U+30AB.
    QString out = reading;
    for (QChar &c : out)
        if (c.unicode() >= 0x3041 && c.unicode() <= 0x3096)
            c = QChar(c.unicode() + 0x60);
    return out;
}

} // namespace

QCoro::Task<BookRubyReadings> BookRubyReadings::ofBook(EpubV2Resolver *resolver)
{
    BookRubyReadings readings;
    // The reader may close while a chapter is parsed.
    const QPointer<EpubV2Resolver> alive(resolver);
    if (!alive)
        co_return readings;
    const QStringList spine = resolver->spine();
    for (const QString &path : spine) {
        if (!alive)
            break;
        try {
            std::shared_ptr<const EpubNode> root;
            if (resolver->isChapterCached(path)) {
                root = resolver->getChapter(path);
            } else {
                QFuture<std::shared_ptr<const EpubNode>> parse = resolver->getChapterAsync(path);
                // The resolver may be gone when this resumes, so the loop tests it again before
                // the next use; the tree itself is held by root.
                root = co_await parse;
            }
            if (root)
                readings.addChapter(*root, path);
        } catch (const std::exception &) {
            // A chapter that cannot be read gives no readings.
        }
    }
    co_return readings;
}

void BookRubyReadings::addChapter(const EpubNode &root, const QString &chapterPath)
{
    for (const EpubTtsExtractor::_TtsParagraph &paragraph :
         EpubTtsExtractor::_collectParagraphs(root, chapterPath, false)) {
        for (const TextReading &ruby : paragraph.readings)
            _add(paragraph.text.mid(ruby.start, ruby.end - ruby.start), ruby.reading.trimmed());
    }
}

void BookRubyReadings::_add(const QString &base, const QString &reading)
{
    if (!isKanjiWord(base) || !isKanaReading(reading))
        return;
    // A base is new, known with one reading, or known with an empty one. The empty entry stays for
    // good, so a third ruby cannot bring a cancelled word back.
    const auto found = _readings.constFind(base);
    if (found == _readings.cend()) {
        _readings.insert(base, reading);
        _longest = std::max(_longest, base.size());
    } else if (!found->isEmpty() && inKatakana(*found) != inKatakana(reading)) {
        _readings.insert(base, QString());
    }
}

bool BookRubyReadings::isEmpty() const
{
    return _readings.isEmpty();
}

QList<TextReading> BookRubyReadings::readingsIn(const QString &text, const QList<TextReading> &rubies) const
{
    QList<TextReading> out;
    if (_readings.isEmpty())
        return out;
    const auto underRuby = [&rubies](qsizetype start, qsizetype end) {
        return std::any_of(rubies.cbegin(), rubies.cend(), [&](const TextReading &ruby) {
            // Both ranges exclude their end: ruby over [2,4) blocks a word at [3,5) but not one at
            // [4,6).
            return ruby.start < end && start < ruby.end;
        });
    };
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype matched = 0;
        for (qsizetype length = std::min(_longest, text.size() - at); length > 0 && !matched; --length) {
            // Empty for an unknown word and for a cancelled one alike; either way the next shorter
            // length is tried.
            const QString reading = _readings.value(text.mid(at, length));
            if (!reading.isEmpty() && !underRuby(at, at + length)) {
                out.append(TextReading{int(at), int(at + length), reading, true});
                matched = length;
            }
        }
        at += matched ? matched : 1;
    }
    return out;
}

void BookRubyReadings::addTo(QList<TtsSentence> &sentences) const
{
    if (_readings.isEmpty())
        return;
    // Running this twice adds nothing new, since the readings of the first run then count as ruby
    // and block their places.
    for (TtsSentence &sentence : sentences)
        sentence.readings += readingsIn(sentence.text, sentence.readings);
}
