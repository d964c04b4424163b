/*
 * Answers questions about a book's language and picks the text that language detection looks at.
 * The four language tests share one path: _resolveForTest takes a concrete argument or falls back
 * to the book's own value and lower-cases it, then each test compares the result with its lists
 * or, for text direction, asks QLocale. The smart selection rules build on those tests. The
 * sampling functions are static and need no book language; they read chapters through the resolver
 * in spine order, and a chapter that throws is logged and skipped so that it cannot stop the
 * search.
 */
#include "features/reader_chrome/reader_language_rules.h"

#include "core/utils/log_categories.h"
#include "language/language_detector.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/book_language_dialog.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <exception>

namespace {

// The language a stored value names, by code or by name (English or the
// language's own, any case); C when it names none.
QLocale::Language languageOfValue(const QString &value)
{
    // Codes are tried first. QLocale yields the C locale for text it cannot parse as a locale
    // name, so a C result sends the value on to the name table.
    const QLocale byCode(value);
    if (byCode.language() != QLocale::C)
        return byCode.language();
    // Built once, on the first value that is not a code, and kept for later calls. Keys are
    // lower-cased, so the lookup below has to lower-case its value too.
    static const QHash<QString, QLocale::Language> byName = [] {
        QHash<QString, QLocale::Language> names;
        for (int l = QLocale::C + 1; l <= QLocale::LastLanguage; ++l) {
            const auto language = QLocale::Language(l);
            names.insert(QLocale::languageToString(language).toLower(), language);
            const QLocale locale(language);
            // QLocale falls back to a different locale when it has no data for a language; without
            // the equality check that locale's native name would be filed under the wrong
            // language.
            if (locale.language() == language && !locale.nativeLanguageName().isEmpty())
                names.insert(locale.nativeLanguageName().toLower(), language);
        }
        return names;
    }();
    return byName.value(value.trimmed().toLower(), QLocale::C);
}

int nonWhitespaceCount(const QString &text)
{
    int count = 0;
    for (const QChar c : text)
        if (!c.isSpace())
            ++count;
    return count;
}

} // namespace

// Trimming and lower-casing come before the comparison, so " Unknown " is rejected just like
// "unknown".
bool ReaderLanguageRules::isConcreteLanguageValue(const std::optional<QString> &value)
{
    if (!value)
        return false;
    static const QStringList placeholders = {QStringLiteral("n/a"),  QStringLiteral("na"),  QStringLiteral("none"),
                                             QStringLiteral("null"), QStringLiteral("und"), QStringLiteral("undefined"),
                                             QStringLiteral("unknown")};
    const QString v = value->trimmed().toLower();
    return !v.isEmpty() && !placeholders.contains(v);
}

std::optional<QString> ReaderLanguageRules::effectiveBookLanguage() const
{
    return BookLanguageDialog::normalizeReaderLanguageCode(_bookLanguage);
}

std::optional<QString> ReaderLanguageRules::effectiveSmartSelectionLanguage(const std::optional<QString> &override) const
{
    // Only the outer spaces are removed and the case is kept. With an override of "und" and a book
    // value of " ja ", the override is passed over and the answer is "ja".
    if (isConcreteLanguageValue(override))
        return override->trimmed();
    if (isConcreteLanguageValue(_bookLanguage))
        return _bookLanguage->trimmed();
    const std::optional<QString> effective = effectiveBookLanguage();
    if (isConcreteLanguageValue(effective))
        return effective;
    return std::nullopt;
}

// Gives the tests a trimmed, lower-case value, which is why their lists hold lower-case entries
// only. A value that is not concrete is passed on as an override, where it is rejected again and
// the book's language takes over: "und" on a book marked "JA" resolves to "ja".
std::optional<QString> ReaderLanguageRules::_resolveForTest(const std::optional<QString> &value) const
{
    const std::optional<QString> resolved =
        isConcreteLanguageValue(value) ? std::optional<QString>(value->trimmed()) : effectiveSmartSelectionLanguage(value);
    if (!resolved)
        return std::nullopt;
    return resolved->toLower().trimmed();
}

bool ReaderLanguageRules::isJapaneseLanguage(const std::optional<QString> &value) const
{
    const std::optional<QString> v = _resolveForTest(value);
    if (!v)
        return false;
    static const QStringList exact = {QStringLiteral("ja"), QStringLiteral("ja-jp"), QStringLiteral("jp"),
                                      QStringLiteral("jpn"), QStringLiteral("japanese"), QStringLiteral("日本語")};
    return exact.contains(*v) || v->contains(QStringLiteral("japanese"));
}

bool ReaderLanguageRules::isRightToLeftLanguage(const std::optional<QString> &value) const
{
    const std::optional<QString> v = _resolveForTest(value);
    if (!v)
        return false;
    // A value that names no known language counts as not right-to-left. "Arabic" is no locale
    // code, but the name table finds it and QLocale then supplies the direction.
    const QLocale::Language language = languageOfValue(*v);
    return language != QLocale::C && QLocale(language).textDirection() == Qt::RightToLeft;
}

bool ReaderLanguageRules::isChineseLanguage(const std::optional<QString> &value) const
{
    const std::optional<QString> v = _resolveForTest(value);
    if (!v)
        return false;
    static const QStringList exact = {
        QStringLiteral("zh"),      QStringLiteral("zh-cn"),   QStringLiteral("zh_cn"),   QStringLiteral("zh-hans"),
        QStringLiteral("zh_hans"), QStringLiteral("zh-hant"), QStringLiteral("zh_hant"), QStringLiteral("zh-tw"),
        QStringLiteral("zh_tw"),   QStringLiteral("zh-hk"),   QStringLiteral("zh_hk"),   QStringLiteral("cn"),
        QStringLiteral("chi"),     QStringLiteral("zho"),     QStringLiteral("chinese"), QStringLiteral("中文")};
    return exact.contains(*v) || v->contains(QStringLiteral("chinese"));
}

bool ReaderLanguageRules::isTraditionalChineseLanguage(const std::optional<QString> &value) const
{
    std::optional<QString> v = _resolveForTest(value);
    if (!v)
        return false;
    // Joins both separator styles before the comparison, so the list needs only hyphens: "zh_TW"
    // arrives as "zh_tw" and matches "zh-tw". Longer tags such as "zh-hant-hk" are caught by the
    // "hant" test.
    v->replace(QLatin1Char('_'), QLatin1Char('-'));
    static const QStringList exact = {QStringLiteral("zh-tw"), QStringLiteral("zh-hk"), QStringLiteral("zh-mo"),
                                      QStringLiteral("繁體中文"), QStringLiteral("正體中文")};
    return exact.contains(*v) || v->contains(QStringLiteral("hant")) || v->contains(QStringLiteral("traditional"));
}

bool ReaderLanguageRules::supportsSmartSelection(const std::optional<QString> &override) const
{
    const std::optional<QString> language = effectiveSmartSelectionLanguage(override);
    if (!language)
        return false;
    // The value is already concrete here, so the test judges it and not the book's: an override of
    // "zh-TW" gives false even on an English book.
    return !isTraditionalChineseLanguage(language);
}

bool ReaderLanguageRules::isSmartSelectionAllowed(bool smartSelectionEnabled) const
{
    return smartSelectionEnabled && supportsSmartSelection(_bookLanguage);
}

bool ReaderLanguageRules::requiresJapaneseTokenizerForSmartSelection(const std::optional<QString> &language) const
{
    if (language)
        return isJapaneseLanguage(language);
    return isJapaneseLanguage(effectiveSmartSelectionLanguage());
}

QString ReaderLanguageRules::limitTextByCharacters(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.size() <= kMaxSampleChars ? trimmed : trimmed.left(kMaxSampleChars);
}

// Counts runs of non-whitespace, so a Japanese sentence without spaces is one word. The scan ends
// as soon as word number stopAt begins; the default of -1 is never reached, and the whole text is
// counted.
int ReaderLanguageRules::countWords(const QString &text, int stopAt)
{
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            if (++words == stopAt)
                return words;
        }
    }
    return words;
}

QString ReaderLanguageRules::firstWords(const QString &text)
{
    QStringList words;
    qsizetype start = -1;
    // Runs one step past the end and treats that position as a space, which closes a last word
    // with nothing after it. For "ab c", "ab" is added at index 2 and "c" at index 4, the text's
    // size. The size check must stay first, since at() may not be called there.
    for (qsizetype i = 0; i <= text.size() && words.size() < kDecidingWords; ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space && start >= 0) {
            words.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return words.join(QLatin1Char(' '));
}

std::optional<QString> ReaderLanguageRules::detectCode(const QString &text)
{
    return BookLanguageDialog::detectedLanguageToReaderCode(LanguageDetector::detectLanguage(text));
}

std::optional<QString> ReaderLanguageRules::readingSample(EpubV2Resolver *resolver,
                                                          const std::optional<QString> &chapter, int firstParagraph)
{
    if (!resolver || resolver->spine().isEmpty())
        return std::nullopt;
    const QStringList &spine = resolver->spine();
    qsizetype index = chapter ? spine.indexOf(*chapter) : -1;
    // The paragraph number belongs to the chapter that was not found, so it is reset together with
    // the index; otherwise the start of the first chapter would be skipped.
    if (index < 0) {
        index = 0;
        firstParagraph = 0;
    }
    QString sample;
    for (qsizetype i = index; i < spine.size(); ++i) {
        QList<QPair<int, QString>> paragraphs;
        try {
            paragraphs = resolver->getChapterParagraphPlainTexts(spine.at(i));
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Skipping chapter for the language sample: ") +
                                                 QString::fromUtf8(e.what());
            continue;
        }
        // The sample has to follow reading order, so paragraphs are sorted by number here; entries
        // with the same number keep the order the resolver gave them.
        std::stable_sort(paragraphs.begin(), paragraphs.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[number, raw] : paragraphs) {
            // The starting paragraph applies to the first chapter read only; later chapters are
            // taken from their beginning.
            if (i == index && number < firstParagraph)
                continue;
            const QString text = raw.trimmed();
            if (text.isEmpty())
                continue;
            if (!sample.isEmpty())
                sample += QLatin1Char(' ');
            sample += text;
            // The check comes after a whole paragraph is added, so a sample may exceed the
            // minimum: paragraphs of 100 and 90 non-whitespace characters stop it at 190. The size
            // limit also ends a sample that is mostly whitespace.
            if (nonWhitespaceCount(sample) >= kReadingSampleChars || sample.size() >= kMaxSampleChars)
                return limitTextByCharacters(sample);
        }
    }
    // Reached when the spine ends before the sample is full; a shorter text is still returned, and
    // only a blank one gives none.
    if (sample.trimmed().isEmpty())
        return std::nullopt;
    return limitTextByCharacters(sample);
}

std::optional<QString> ReaderLanguageRules::detectBookLanguageCode(EpubV2Resolver *resolver)
{
    if (!resolver)
        return std::nullopt;
    // Kept as the fallback for a book in which no chapter is long enough to decide.
    std::optional<QString> firstText;
    for (const QString &path : resolver->spine()) {
        QString text;
        try {
            const std::shared_ptr<const EpubNode> root = resolver->getChapter(path);
            if (!root)
                continue;
            for (const auto &segment : EpubV2Resolver::_collectTextSegments(*root))
                text += segment.second;
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Skipping chapter for the language guess: ") +
                                                 QString::fromUtf8(e.what());
            continue;
        }
        text = text.trimmed();
        if (text.isEmpty())
            continue;
        if (!firstText)
            firstText = text;
        // With chapters of 0, 40 and 1200 words, the empty one is skipped, the second is
        // remembered and the third decides with its first 1000 words. Its result is final: if
        // detection yields no code, later chapters are not tried.
        if (countWords(text, kDecidingWords) >= kDecidingWords)
            return detectCode(firstWords(text));
    }
    if (!firstText)
        return std::nullopt;
    return detectCode(firstWords(*firstText));
}
