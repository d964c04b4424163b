#include "language/speech/japanese_speech_text.h"

#include "language/language_detector.h"
#include "language/local_text_analyser_impl.h"
#include "language/speech/character_readings.h"
#include "language/speech/japanese_number_readings.h"
#include "epub/reader_utils.h"

#include <QPointer>

#include <algorithm>

namespace {

// --- characters ----------------------------------------------------------------------------
// espeak-ng's Japanese voice reads kana, ASCII and the common marks; it
// spells anything else out by its name or code ("Chinese letter",
// "Japanese letter", "letter 3005"), so none of that may reach it.

bool isKanji(char32_t u)
{
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xF900 && u <= 0xFAFF)
           || ReaderUtils::isSupplementaryIdeograph(u);
}

// The iteration marks: 々 〻 repeat a kanji, ゝ ヽ a kana, ゞ ヾ voiced.
bool isKanjiRepeat(char32_t u)
{
    return u == 0x3005 || u == 0x303B;
}

bool isKanaRepeat(char32_t u)
{
    return u == 0x309D || u == 0x309E || u == 0x30FD || u == 0x30FE;
}

// Kana the voice reads; the small ヵ ヶ (read か) and the marks are not.
bool isKana(char32_t u)
{
    return (u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30F4) || u == 0x30FC;
}

// Characters that are read only by a reading: kanji, the iteration marks,
// 〆, 〇 and the small ヵ ヶ.
bool needsReading(char32_t u)
{
    return isKanji(u) || isKanjiRepeat(u) || isKanaRepeat(u) || u == 0x3006 || u == 0x3007 || u == 0x30F5
           || u == 0x30F6;
}

bool holdsCharacterNeedingReading(QStringView text)
{
    for (const char32_t u : text.toUcs4())
        if (needsReading(u))
            return true;
    return false;
}

// A reading the voice can say: kana only.
bool isSayable(QStringView reading)
{
    if (reading.isEmpty())
        return false;
    for (const char32_t u : reading.toUcs4())
        if (!isKana(u))
            return false;
    return true;
}

QString toKatakana(QStringView text)
{
    QString out = text.toString();
    for (QChar &c : out)
        if (c.unicode() >= 0x3041 && c.unicode() <= 0x3096)
            c = QChar(c.unicode() + 0x60);
    return out;
}

// The voiced form of a kana (か → が), for ゞ; the kana itself without one.
QChar voiced(QChar kana)
{
    const char16_t u = kana.unicode();
    const char16_t hiragana = u >= 0x30A1 ? char16_t(u - 0x60) : u;
    // In both scripts the voiced kana follows its plain one.
    return QStringView(u"かきくけこさしすせそたちつてとはひふへほ").contains(QChar(hiragana)) ? QChar(u + 1) : kana;
}

bool isWideDigit(QChar c)
{
    return c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19;
}

bool isWideLetter(QChar c)
{
    return (c.unicode() >= 0xFF21 && c.unicode() <= 0xFF3A) || (c.unicode() >= 0xFF41 && c.unicode() <= 0xFF5A);
}

// A written character as the voice should get it: full-width digits and
// letters as ASCII ones (the voice skips the digits and spells the letters
// by their codes), the middle dot between names as a space (it would be
// "Japanese letter").
QChar forTheVoice(QChar c)
{
    if (isWideDigit(c) || isWideLetter(c))
        return QChar(c.unicode() - 0xFF10 + u'0');
    if (c == u'・')
        return QChar(u' ');
    return c;
}

// A written part as is, but with the characters forTheVoice changes
// rewritten, each run of them a part of its own.
void appendWritten(SpokenText &out, const QString &part)
{
    qsizetype cursor = 0;
    while (cursor < part.size()) {
        qsizetype end = cursor;
        const bool changed = forTheVoice(part.at(cursor)) != part.at(cursor);
        while (end < part.size() && (forTheVoice(part.at(end)) != part.at(end)) == changed)
            ++end;
        const QString run = part.mid(cursor, end - cursor);
        if (!changed) {
            out.append(run, run);
        } else {
            QString spoken = run;
            for (QChar &c : spoken)
                c = forTheVoice(c);
            out.append(run, spoken);
        }
        cursor = end;
    }
}

// --- readings of words ---------------------------------------------------------------------

char32_t characterAt(const QString &text, qsizetype at)
{
    return QStringView(text).mid(at).toUcs4().value(0);
}

// The reading without the kana it ends with where the text goes on with
// those same kana: okurigana written out after a kanji whose reading holds
// them already (己れ, オノレ before れ, is オノ). At least one kana is kept.
QString withoutOkurigana(const QString &reading, const QString &text, qsizetype after)
{
    for (qsizetype length = reading.size() - 1; length > 0; --length) {
        if (after + length > text.size())
            continue;
        const QStringView following = QStringView(text).mid(after, length);
        if (std::all_of(following.cbegin(), following.cend(), [](QChar c) { return isKana(c.unicode()); })
            && reading.endsWith(toKatakana(following)))
            return reading.left(reading.size() - length);
    }
    return reading;
}

// How many kana at the end of the reading the hiragana written after it
// stand for where they go on as a verb's ending: all but the last the
// same kana, the last another (驚 オドロキ before ろく, ロキ); 0 where
// they do not. At least one kana of the reading is kept.
qsizetype conjugatedTail(const QString &reading, const QString &text, qsizetype after)
{
    for (qsizetype length = reading.size() - 1; length >= 2; --length) {
        if (after + length > text.size())
            continue;
        const QStringView following = QStringView(text).mid(after, length);
        const bool hiragana = std::all_of(following.cbegin(), following.cend(),
                                          [](QChar c) { return c >= u'ぁ' && c <= u'ゖ'; });
        if (hiragana && reading.mid(reading.size() - length, length - 1) == toKatakana(following.first(length - 1))
            && toKatakana(following.last(1)) != reading.right(1))
            return length;
    }
    return 0;
}

// [from, to) of text read character by character, where no word's
// reading covers it, each character a part of its own: kana as written, an
// iteration mark as what it repeats, a kanji by its own reading from the
// dictionary, before okurigana by its kun reading (掩う オオう) without
// the kana it ends in, before a particle as a word of its own (嚴が ゲンが),
// alone as the word it is short for (及 オヨビ).
// A character no source can read is left out rather than spelled out.
void appendCharacterReadings(SpokenText &out, const QString &text, qsizetype from, qsizetype to)
{
    QString lastKanji;
    qsizetype at = from;
    while (at < to) {
        const char32_t u = characterAt(text, at);
        const qsizetype width = QChar::requiresSurrogates(u) ? 2 : 1;
        const QString written = text.mid(at, width);
        const QChar previous = at > 0 ? text.at(at - 1) : QChar();
        if (isKana(u)) {
            appendWritten(out, written);
        } else if (isKanjiRepeat(u)) {
            // 々 at the start of the part repeats the kanji before it, across
            // marks between them (時。々 after a split sentence).
            for (qsizetype before = at - 1; lastKanji.isEmpty() && before >= 0 && !isKana(text.at(before).unicode());
                 --before) {
                if (text.at(before).isLowSurrogate() && before > 0)
                    --before;
                if (isKanji(characterAt(text, before)))
                    lastKanji = CharacterReadings::of(characterAt(text, before));
            }
            out.append(written, lastKanji);
        } else if (isKanaRepeat(u)) {
            out.append(written, isKana(previous.unicode()) ? QString((u == 0x309E || u == 0x30FE) ? voiced(previous) : previous)
                                                           : QString());
        } else if (needsReading(u)) {
            const qsizetype next = at + width;
            const QChar following = next < text.size() ? text.at(next) : QChar();
            const bool beforeOkurigana = following >= u'ぁ' && following <= u'ゖ' &&
                                         !QStringView(u"をがにはのへとでもや").contains(following);
            // A kanji no word reads, at either end of what no word reads and
            // without kana after it, is an adverb or conjunction written
            // without its kana (機械及附属品, 機|械及 オヨビ); at the start, a
            // numeral after it starts a number of its own (凡廿五六丁 オヨソ).
            const bool alone = next == to
                               || (at == from && QStringView(u"〇一二三四五六七八九十百千万廿卅").contains(following));
            const QString asWord = alone && !isKana(following.unicode()) ? CharacterReadings::asWord(u) : QString();
            // Kana that look like a particle may still be the okurigana the
            // reading ends in (描が of 描がき, エガ, is エ).
            lastKanji = !asWord.isEmpty() ? asWord
                        : withoutOkurigana(beforeOkurigana ? CharacterReadings::beforeKana(u) : CharacterReadings::of(u),
                                           text, next);
            out.append(written, lastKanji);
        } else {
            appendWritten(out, written);
        }
        at += width;
    }
}

// The parts of a word with their readings: the surface cut into runs of
// kana and of other characters, the reading (katakana) matched against
// it: 腋の下 ワキノシタ gives 腋 ワキ, の ノ, 下 シタ. Offsets are in the
// surface; empty when the surface's kana cannot be found in the reading.
struct PartReading
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString reading;
};

bool matchParts(const QList<PartReading> &runs, const QList<bool> &kana, int index, QStringView reading,
                QList<PartReading> &out)
{
    if (index == runs.size())
        return reading.isEmpty();
    const PartReading &run = runs[index];
    if (kana[index]) {
        if (!reading.startsWith(run.reading))
            return false;
        out.append(run);
        if (matchParts(runs, kana, index + 1, reading.mid(run.reading.size()), out))
            return true;
        out.removeLast();
        return false;
    }
    // Each run of other characters takes at least one kana of the reading.
    for (qsizetype length = 1; length <= reading.size(); ++length) {
        out.append(PartReading{run.start, run.end, reading.left(length).toString()});
        if (matchParts(runs, kana, index + 1, reading.mid(length), out))
            return true;
        out.removeLast();
    }
    return false;
}

QList<PartReading> alignReading(QStringView surface, QStringView reading)
{
    QList<PartReading> runs;
    QList<bool> kana;
    qsizetype at = 0;
    while (at < surface.size()) {
        const bool isKanaRun = isKana(surface.at(at).unicode());
        qsizetype end = at;
        while (end < surface.size() && isKana(surface.at(end).unicode()) == isKanaRun)
            ++end;
        runs.append(PartReading{at, end, isKanaRun ? toKatakana(surface.mid(at, end - at)) : QString()});
        kana.append(isKanaRun);
        at = end;
    }
    QList<PartReading> out;
    if (!matchParts(runs, kana, 0, toKatakana(reading), out))
        return {};
    return out;
}

// The part [from, to) of a token that a ruby cuts: the rest of the word
// keeps the analyser's reading, part by part. Where the ruby cuts through
// a run of kanji, the ruby's reading is taken off the run's reading (絵具
// えのぐ of 絵具箱 エノグバコ leaves 箱 バコ); where that fails, or the
// reading does not fit the word, the characters are read one by one.
void appendPartOfToken(SpokenText &out, const QString &text, const AnalyzedToken &token, qsizetype from,
                       qsizetype to, const QList<TextReading> &rubies)
{
    const QString part = text.mid(from, to - from);
    if (!holdsCharacterNeedingReading(part)) {
        appendWritten(out, part);
        return;
    }
    const QStringView surface = QStringView(text).mid(token.start, token.end - token.start);
    const QList<PartReading> parts = isSayable(token.reading) ? alignReading(surface, token.reading) : QList<PartReading>{};
    if (parts.isEmpty()) {
        appendCharacterReadings(out, text, from, to);
        return;
    }
    for (const PartReading &p : parts) {
        const qsizetype start = token.start + p.start;
        const qsizetype end = token.start + p.end;
        const qsizetype clipStart = std::max(start, from);
        const qsizetype clipEnd = std::min(end, to);
        if (clipStart >= clipEnd)
            continue;
        const QString piece = text.mid(clipStart, clipEnd - clipStart);
        if (!holdsCharacterNeedingReading(piece)) {
            appendWritten(out, piece);
            continue;
        }
        if (clipStart == start && clipEnd == end) {
            out.append(piece, p.reading);
            continue;
        }
        QString rest;
        for (const TextReading &ruby : rubies) {
            const QString given = toKatakana(ruby.reading);
            if (ruby.start == start && ruby.end == clipStart && p.reading.startsWith(given))
                rest = p.reading.mid(given.size());
            else if (ruby.start == clipEnd && ruby.end == end && p.reading.endsWith(given))
                rest = p.reading.left(p.reading.size() - given.size());
        }
        if (isSayable(rest))
            out.append(piece, rest);
        else
            appendCharacterReadings(out, text, clipStart, clipEnd);
    }
}

bool isUnread(const QString &text, const AnalyzedToken &token)
{
    return holdsCharacterNeedingReading(QStringView(text).mid(token.start, token.end - token.start))
           && !isSayable(token.reading);
}

bool isKanjiOnly(QStringView text)
{
    const QList<uint> characters = text.toUcs4();
    return !characters.isEmpty()
           && std::all_of(characters.cbegin(), characters.cend(), [](uint u) { return isKanji(u) || isKanjiRepeat(u); });
}

// An adjective's stem in kanji alone (苦 ニガ, 遠 トオ) goes on only with
// its ending: directly before a noun in kanji it is the analyser piecing
// together a word it does not know (苦|沙弥 of 苦沙弥, 遠|州 of 遠州).
bool isMisreadStem(const QString &text, const AnalyzedToken &token, const AnalyzedToken &next)
{
    return token.partOfSpeech.startsWith(QStringLiteral("形容詞")) && next.start == token.end
           && next.partOfSpeech.startsWith(QStringLiteral("名詞"))
           && isKanjiOnly(QStringView(text).mid(token.start, token.end - token.start))
           && isKanjiOnly(QStringView(text).mid(next.start, next.end - next.start));
}

bool isGivenName(const QString &text, const AnalyzedToken &token)
{
    return token.partOfSpeech.startsWith(QStringLiteral("名詞"))
           && token.subcategory.startsWith(QStringLiteral("固有名詞,人名,名"))
           && isKanjiOnly(QStringView(text).mid(token.start, token.end - token.start));
}

// A kanji alone read by the sound it has in compounds (苦 ク, 愚 グ) is the
// analyser cutting the first kanji off a compound it does not know: before
// two or more kanji it cannot read (愚|陀仏, 貧|交行), or before a given
// name it pieces together from the rest (苦|沙弥 サヤ). A suffix ends the
// word before it (写真|機|械及), a single kanji after it may be a word
// without its okurigana (気|違), and a kanji that is a word of its own
// sounds different alone (兄 アニ, 父 チチ before 太郎, 清) and keeps the
// name's reading.
bool isCutOffKanji(const QString &text, const AnalyzedToken &token, const AnalyzedToken &next)
{
    const QList<uint> characters = QStringView(text).mid(token.start, token.end - token.start).toUcs4();
    if (characters.size() != 1 || !isKanji(characters.first()) || next.start != token.end
        || !token.partOfSpeech.startsWith(QStringLiteral("名詞"))
        || token.reading != CharacterReadings::inCompound(characters.first()))
        return false;
    const bool unreadCompound = isUnread(text, next) && !token.subcategory.startsWith(QStringLiteral("接尾"))
                                && QStringView(text).mid(next.start, next.end - next.start).toUcs4().size() >= 2;
    return unreadCompound
           || (isGivenName(text, next) && token.reading != CharacterReadings::of(characters.first()));
}

// The index of the last token of the run from tokens[first] that the
// analyser could not read as words (tokens without a reading, a misread
// stem with its noun, a kanji cut off the run), all inside [.., to); -1 when
// tokens[first] starts none.
qsizetype unreadRunEnd(const QString &text, const QList<AnalyzedToken> &tokens, qsizetype first, int to)
{
    qsizetype last = -1;
    qsizetype i = first;
    while (i < tokens.size() && tokens[i].end <= to && (i == first || tokens[i].start == tokens[i - 1].end)) {
        if (isUnread(text, tokens[i])) {
            last = i++;
        } else if (i + 1 < tokens.size() && tokens[i + 1].end <= to
                   && (isMisreadStem(text, tokens[i], tokens[i + 1]) || isCutOffKanji(text, tokens[i], tokens[i + 1]))) {
            last = ++i;
            ++i;
        } else {
            break;
        }
    }
    return last;
}

// [from, to), a compound of two or more kanji the analyser cannot read,
// read by each kanji's on reading (迷亭 メイテイ, 落雲 ラクウン, 苦沙弥
// クサミ), each kanji a part of its own; 々 repeats the one before it.
// False, with nothing written, where the text is not such a compound: a
// kanji in it has no on reading it takes in compounds (此 of 此岬), it holds
// a numeral (凡廿, read with its number), or it follows a kanji, the end of
// a word the analyser cut it from (機|械及 of 機械及附属品), unless it starts
// with a kanji the analyser read as a word of its own (主人|苦|沙弥).
bool appendCompoundReadings(SpokenText &out, const QString &text, qsizetype from, qsizetype to, bool startsWithWord)
{
    const QStringView compound = QStringView(text).mid(from, to - from);
    const QList<uint> characters = compound.toUcs4();
    const bool afterKanji = !startsWithWord && from > 0 && (isKanji(text.at(from - 1).unicode())
                                         || (from > 1 && text.at(from - 1).isLowSurrogate()
                                             && isKanji(characterAt(text, from - 2))));
    const bool holdsNumeral = std::any_of(compound.cbegin(), compound.cend(), [](QChar c) {
        return QStringView(u"〇一二三四五六七八九十百千万廿卅").contains(c);
    });
    if (characters.size() < 2 || !isKanjiOnly(compound) || isKanjiRepeat(characters.first()) || afterKanji
        || holdsNumeral)
        return false;
    QStringList readings;
    for (const uint u : characters) {
        readings.append(isKanjiRepeat(u) ? readings.last() : CharacterReadings::inCompound(u));
        if (readings.last().isEmpty())
            return false;
    }
    qsizetype at = from;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const qsizetype width = QChar::requiresSurrogates(characters[i]) ? 2 : 1;
        out.append(text.mid(at, width), readings[i]);
        at += width;
    }
    return true;
}

// A whole token: by its reading where it holds a character that needs one.
// A word ending in a kanji whose reading ends in the kana written after it
// (己 オノレ before れ, 湯煙 ユケムリ before り, 見返 ミカエ before える,
// 昔 ムカシ before し, 先 サキ before き) does not say them twice; other
// words after it are words of their own (私 ワタシ before しか, 灰 ハイ
// before いろ, 今 イマ before また, 花 ハナ before なら, 無視 ムシ before した).
void appendToken(SpokenText &out, const QString &text, const AnalyzedToken &token, const AnalyzedToken *next)
{
    const QString surface = text.mid(token.start, token.end - token.start);
    if (!holdsCharacterNeedingReading(surface)) {
        appendWritten(out, surface);
    } else if (isSayable(token.reading)) {
        const QList<uint> characters = surface.toUcs4();
        const bool kanjiAlone = characters.size() == 1 && isKanji(characters.first());
        // The analyser takes such kana for an auxiliary (己|れ, 湯煙|り), or
        // reads an adjective or a verb's stem with them (鋭 スルド before
        // どく, 見返 ミカエ before える), or, after a kanji alone, for a verb
        // (昔|し, 昔|しから: a noun of several kanji before する is its own word).
        const bool inflecting = token.partOfSpeech.startsWith(QStringLiteral("形容詞"))
                                || token.partOfSpeech.startsWith(QStringLiteral("動詞"));
        const bool auxiliaryNext = next && next->partOfSpeech.startsWith(QStringLiteral("助動詞"))
                                   && next->baseForm != QStringLiteral("だ") && next->baseForm != QStringLiteral("です");
        // After a kanji alone the kana may begin a verb: する (昔|し), or one
        // whose rest is a particle (昔|しから, 昔し|から); not a verb of its
        // own (灰|いろ).
        const auto restIsParticle = [&] {
            const qsizetype said = token.reading.size() - withoutOkurigana(token.reading, text, token.end).size();
            const QStringView rest = QStringView(next->surface).mid(said);
            return rest == u"から" || rest == u"より" || rest == u"まで";
        };
        const bool verbAfterKanjiAlone = kanjiAlone && next && next->partOfSpeech.startsWith(QStringLiteral("動詞"))
                                         && (next->baseForm == QStringLiteral("する") || restIsParticle());
        // Or it takes them for a name written in kana (先|きの, キノ).
        const bool kanaNameNext = next && next->subcategory.startsWith(QStringLiteral("固有名詞"))
                                  && std::all_of(next->surface.cbegin(), next->surface.cend(),
                                                 [](QChar c) { return isKana(c.unicode()); });
        const bool okuriganaNext = next && next->start == token.end && isKanji(characters.last())
                                   && !next->partOfSpeech.startsWith(QStringLiteral("助詞"))
                                   && (inflecting || auxiliaryNext || verbAfterKanjiAlone || kanaNameNext);
        // A kanji alone it takes for a name (驚 オドロキ, a place) before the
        // ending of the verb it is the stem of (驚|ろ|く): the kana written
        // after it stand for the reading's tail, which it cuts into pieces
        // that are no word (ろ), unlike a word that begins there (林|やはり).
        const qsizetype conjugated = kanjiAlone && token.partOfSpeech.startsWith(QStringLiteral("名詞"))
                                             && token.subcategory.startsWith(QStringLiteral("固有名詞")) && next
                                             && next->start == token.end
                                             && !next->partOfSpeech.startsWith(QStringLiteral("助詞"))
                                         ? conjugatedTail(token.reading, text, token.end)
                                         : 0;
        if (conjugated > 0 && next->end < token.end + conjugated)
            out.append(surface, token.reading.left(token.reading.size() - conjugated));
        else
            out.append(surface, okuriganaNext ? withoutOkurigana(token.reading, text, token.end) : token.reading);
    } else {
        appendCharacterReadings(out, text, token.start, token.end);
    }
}

// [from, to) of text: the tokens in it rewritten, the part inside it of a
// token that a ruby cuts too; text between tokens as written. Neighbouring
// tokens without a reading are one run: a compound of kanji read by their
// on readings where each has one, else character by character.
void appendAnalysed(SpokenText &out, const QString &text, const QList<AnalyzedToken> &tokens,
                    const QList<TextReading> &rubies, int from, int to)
{
    int cursor = from;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const AnalyzedToken &token = tokens[i];
        if (token.start > token.end || token.end <= cursor || token.start >= to)
            continue;
        const int start = std::max(token.start, cursor);
        const int end = std::min(token.end, to);
        appendWritten(out, text.mid(cursor, start - cursor));
        const AnalyzedToken *next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
        if (start == token.start && end == token.end) {
            const qsizetype last = unreadRunEnd(text, tokens, i, to);
            // Kana after it that are no particle, auxiliary or する make it a
            // verb's or an adjective's stem (俯向|い), read by kun readings.
            const AnalyzedToken *after = last >= 0 && last + 1 < tokens.size() ? &tokens[last + 1] : nullptr;
            const bool beforeOkurigana = after && after->start == tokens[last].end && !after->surface.isEmpty()
                                         && isKana(after->surface.at(0).unicode())
                                         && !after->partOfSpeech.startsWith(QStringLiteral("助"))
                                         && after->baseForm != QStringLiteral("する");
            const bool startsWithWord = last > i && isCutOffKanji(text, token, tokens[i + 1]);
            if (last >= 0 && !beforeOkurigana
                && appendCompoundReadings(out, text, token.start, tokens[last].end, startsWithWord)) {
                cursor = tokens[last].end;
                i = last;
                continue;
            }
        }
        if (start == token.start && end == token.end && isUnread(text, token)) {
            int runEnd = token.end;
            while (i + 1 < tokens.size() && tokens[i + 1].start == runEnd && tokens[i + 1].end <= to
                   && isUnread(text, tokens[i + 1]))
                runEnd = tokens[++i].end;
            appendCharacterReadings(out, text, start, runEnd);
            cursor = runEnd;
            continue;
        }
        if (start == token.start && end == token.end)
            appendToken(out, text, token, next);
        else
            appendPartOfToken(out, text, token, start, end, rubies);
        cursor = end;
    }
    appendWritten(out, text.mid(cursor, to - cursor));
}

// The readings that fit the text, in order and not overlapping. A ruby
// that is itself in kanji (a gloss: 呎 over 尺, 銘々 over 名) is no reading
// to speak: the base is read instead.
QList<TextReading> usableReadings(const QString &text, QList<TextReading> readings)
{
    std::stable_sort(readings.begin(), readings.end(),
                     [](const TextReading &a, const TextReading &b) { return a.start < b.start; });
    QList<TextReading> usable;
    int cursor = 0;
    for (const TextReading &reading : std::as_const(readings)) {
        if (reading.start < cursor || reading.start >= reading.end || reading.end > text.size()
            || reading.reading.trimmed().isEmpty() || holdsCharacterNeedingReading(reading.reading))
            continue;
        usable.append(reading);
        cursor = reading.end;
    }
    return usable;
}

// The readings without those the book gives for the same word elsewhere
// where the analysis has the word: one token over exactly its text, with a
// reading, or a token that holds more than the word (a longer word). Only
// where the analysis splits the word up or cannot read it is the book's
// word taken. A number keeps its reading as a number: a ruby over 十分
// (enough) says nothing of 一時十分, 二三十分 or 五分ばかり elsewhere. A word of one
// kanji whose reading ends in the kana written after it says them once
// (閃 ひらめ before めき).
QList<TextReading> knownElsewhereOnly(const QString &text, const QList<AnalyzedToken> &tokens,
                                      const QList<TextReading> &numbers, const QList<TextReading> &readings)
{
    QList<TextReading> out;
    for (const TextReading &reading : readings) {
        if (!reading.givenElsewhere) {
            out.append(reading);
            continue;
        }
        const bool known = std::any_of(tokens.cbegin(), tokens.cend(), [&](const AnalyzedToken &token) {
            const bool crosses = (token.start < reading.start && token.end > reading.start)
                                 || (token.start < reading.end && token.end > reading.end);
            const bool exact = token.start == reading.start && token.end == reading.end;
            return crosses || (exact && isSayable(token.reading)
                               && holdsCharacterNeedingReading(QStringView(text).mid(token.start, token.end - token.start)));
        });
        // 十分 of 二三十分 is the end of a longer number.
        const auto numeralAt = [&text](qsizetype at) {
            return at >= 0 && at < text.size() && QStringView(u"〇一二三四五六七八九十百千万廿卅").contains(text.at(at));
        };
        const bool aNumber = std::any_of(numbers.cbegin(), numbers.cend(), [&reading](const TextReading &number) {
            return number.start < reading.end && reading.start < number.end;
        }) || (numeralAt(reading.start) && numeralAt(reading.start - 1))
                             // An ordinal (第一) is read as one: the book's
                             // ruby over one of them (だいち) is no reading
                             // of the others. A numeral in a word (一重 ひとえ,
                             // 一面) still takes the book's ruby.
                             || (reading.start + 1 < reading.end && text.at(reading.start) == QChar(u'第')
                                 && numeralAt(reading.start + 1));
        // Without an analysis a word is only one standing apart from other kanji.
        const auto kanjiAt = [&text](qsizetype at) {
            return at >= 0 && at < text.size() && isKanji(text.at(at).unicode());
        };
        const bool apart = !tokens.isEmpty() || (!kanjiAt(reading.start - 1) && !kanjiAt(reading.end));
        if (known || aNumber || !apart)
            continue;
        TextReading taken = reading;
        const auto next = std::find_if(tokens.cbegin(), tokens.cend(),
                                       [&reading](const AnalyzedToken &token) { return token.start == reading.end; });
        if (QStringView(text).mid(reading.start, reading.end - reading.start).toUcs4().size() == 1 && next != tokens.cend()
            && !next->partOfSpeech.startsWith(QStringLiteral("助詞")))
            taken.reading = reading.reading.left(withoutOkurigana(toKatakana(reading.reading), text, reading.end).size());
        out.append(taken);
    }
    return out;
}

// The classical 出づ (抜け出でた, 出でん: いで) that the analyser takes for
// the modern 出る (デ) with a second でる after it: its 出 is イ, and the で
// written after it is said as written.
QList<AnalyzedToken> withClassicalForms(QList<AnalyzedToken> tokens)
{
    for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
        AnalyzedToken &token = tokens[i];
        const AnalyzedToken &next = tokens[i + 1];
        if (token.partOfSpeech == u"動詞" && token.surface.endsWith(u'出') && token.reading.endsWith(u'デ')
            && next.start == token.end && next.surface.startsWith(u'で') && next.partOfSpeech == u"動詞"
            && next.baseForm == u"でる")
            token.reading = token.reading.chopped(1) + u'イ';
    }
    return tokens;
}

} // namespace

SpokenText JapaneseSpeechText::replaceKanji(const QString &text, const QList<AnalyzedToken> &analysed,
                                            const QList<TextReading> &readings)
{
    const QList<AnalyzedToken> tokens = withClassicalForms(analysed);
    // The book's readings, and the numbers none of them touches, in text order.
    const QList<TextReading> numbers = JapaneseNumberReadings::of(text, tokens);
    const QList<TextReading> rubies = usableReadings(text, knownElsewhereOnly(text, tokens, numbers, readings));
    QList<TextReading> all = rubies;
    for (const TextReading &number : numbers) {
        const bool touched = std::any_of(rubies.cbegin(), rubies.cend(), [&number](const TextReading &ruby) {
            return ruby.start < number.end && number.start < ruby.end;
        });
        if (!touched)
            all.append(number);
    }
    std::stable_sort(all.begin(), all.end(), [](const TextReading &a, const TextReading &b) { return a.start < b.start; });
    SpokenText out;
    int cursor = 0;
    for (const TextReading &reading : std::as_const(all)) {
        appendAnalysed(out, text, tokens, rubies, cursor, reading.start);
        out.append(text.mid(reading.start, reading.end - reading.start), reading.reading);
        cursor = reading.end;
    }
    appendAnalysed(out, text, tokens, rubies, cursor, int(text.size()));
    return out;
}

QCoro::Task<SpokenText> JapaneseSpeechText::forLocale(LocalTextAnalyserImpl *analyser, QString text, QString locale,
                                                      QList<TextReading> readings)
{
    if (!locale.toLower().startsWith(QLatin1String("ja")))
        co_return SpokenText(text);
    if (!analyser || !holdsCharacterNeedingReading(text))
        co_return replaceKanji(text, {}, readings);
    const QList<LanguageSegment> segments{
        LanguageSegment{DetectedLanguage::japanese, 0, int(text.size()), text}};
    QList<SegmentAnalysisResult> results;
    try {
        // The first sentence of a read-aloud often comes while the reader's
        // preload is still readying the tokenizer: wait rather than speak
        // its kanji.
        QPointer<LocalTextAnalyserImpl> alive(analyser);
        co_await analyser->waitForJapaneseTokenizer();
        if (!alive)
            co_return replaceKanji(text, {}, readings);
        results = co_await analyser->analyzeSegments(segments);
    } catch (const std::exception &) {
        co_return replaceKanji(text, {}, readings);
    }
    if (results.size() != 1 || !results.first().error.isEmpty())
        co_return replaceKanji(text, {}, readings);
    co_return replaceKanji(text, results.first().tokens, readings);
}
