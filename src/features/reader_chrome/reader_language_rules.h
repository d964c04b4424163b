#pragma once

#include <QString>

#include <optional>

class EpubV2Resolver;

// The reader's rules about a book's language: which values name a language at
// all, which mean Japanese, Chinese and traditional Chinese, the language smart
// selection works in and whether it may run, and the text samples language
// detection sees. Holds only the book row's `language` column (none before the
// book is loaded); the EPUB reader screen builds one from its state on demand.
class ReaderLanguageRules
{
public:
    // Samples are cut to this many UTF-16 code units.
    static constexpr int kMaxSampleChars = 4000;
    // A reading sample stops growing at this many non-whitespace characters.
    static constexpr int kReadingSampleChars = 160;
    // A chapter with this many words decides the book language; detection sees
    // at most this many words.
    static constexpr int kDecidingWords = 1000;

    explicit ReaderLanguageRules(std::optional<QString> bookLanguage = std::nullopt)
        : _bookLanguage(std::move(bookLanguage))
    {
    }

    // Not null, not blank, not a placeholder such as "und" or "unknown".
    static bool isConcreteLanguageValue(const std::optional<QString> &value);

    // The book's language as a reader code, or none.
    std::optional<QString> effectiveBookLanguage() const;
    // The override, else the book row's value, else the book's reader code;
    // only concrete values count.
    std::optional<QString> effectiveSmartSelectionLanguage(const std::optional<QString> &override = std::nullopt) const;

    // A value that is not concrete stands for the book's language.
    bool isJapaneseLanguage(const std::optional<QString> &value) const;
    bool isChineseLanguage(const std::optional<QString> &value) const;
    bool isTraditionalChineseLanguage(const std::optional<QString> &value) const;
    // A language written right to left (Arabic, Hebrew, Persian, Urdu, ...):
    // its books are never laid out in vertical columns. The value may be a
    // code ("ar", "ara", "ar-EG") or a name in English or in the language
    // itself ("Arabic", "العربية"), as a book's own metadata may give it.
    bool isRightToLeftLanguage(const std::optional<QString> &value) const;

    // A known language other than traditional Chinese (whose word analysis
    // the app lacks).
    bool supportsSmartSelection(const std::optional<QString> &override = std::nullopt) const;
    bool isSmartSelectionAllowed(bool smartSelectionEnabled) const;
    bool requiresJapaneseTokenizerForSmartSelection(const std::optional<QString> &language = std::nullopt) const;

    // Trimmed, then at most kMaxSampleChars code units.
    static QString limitTextByCharacters(const QString &text);
    // The first kDecidingWords runs of non-whitespace, joined by single spaces.
    static QString firstWords(const QString &text);
    static int countWords(const QString &text, int stopAt = -1);

    // The text from a reading position on, across chapters, until it holds
    // kReadingSampleChars non-whitespace characters (or kMaxSampleChars).
    // chapter: the position's chapter, else the current one; a chapter
    // outside the spine starts at the first chapter's beginning.
    static std::optional<QString> readingSample(EpubV2Resolver *resolver, const std::optional<QString> &chapter,
                                                int firstParagraph);
    // The reader code of the first chapter with kDecidingWords words, else of
    // the first chapter with any text; none for an empty book.
    static std::optional<QString> detectBookLanguageCode(EpubV2Resolver *resolver);
    // The detector's answer for a text as a reader code.
    static std::optional<QString> detectCode(const QString &text);

private:
    std::optional<QString> _resolveForTest(const std::optional<QString> &value) const;

    std::optional<QString> _bookLanguage;
};
