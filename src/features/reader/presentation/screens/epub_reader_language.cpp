// The reader screen's book-language rules: smart selection, the text samples
// language detection sees, and the language immersive reading asks for.

#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "language/dictionary/dictionary_manager.h"
#include "reader_stores/reader_settings_manager.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/reader_immersive_language.h"
#include "features/reader_chrome/reader_language_rules.h"
#include "features/reader_chrome/book_language_dialog.h"

#include <QPointer>
#include <QTimer>

#include <exception>

namespace {

// Builds the rules anew from the book's current row for the call at hand, so a language just
// written to _book counts at once. No book and a book without a language look the same to the
// rules: both hand over an empty value.
ReaderLanguageRules rulesOf(const std::optional<Book> &book)
{
    return ReaderLanguageRules(book ? book->language : std::nullopt);
}

} // namespace

bool EPUBReader::_isConcreteLanguageValue(const std::optional<QString> &value)
{
    return ReaderLanguageRules::isConcreteLanguageValue(value);
}

std::optional<QString> EPUBReader::_effectiveBookLanguage() const
{
    // Without a book there is no language to report, so the rules are not asked at all; the smart
    // selection wrappers below do ask them, with an empty language.
    if (!_book)
        return std::nullopt;
    return rulesOf(_book).effectiveBookLanguage();
}

std::optional<QString> EPUBReader::_effectiveSmartSelectionLanguage(const std::optional<QString> &override) const
{
    return rulesOf(_book).effectiveSmartSelectionLanguage(override);
}

bool EPUBReader::_isJapaneseLanguage(const std::optional<QString> &value) const
{
    return rulesOf(_book).isJapaneseLanguage(value);
}

bool EPUBReader::_isChineseLanguage(const std::optional<QString> &value) const
{
    return rulesOf(_book).isChineseLanguage(value);
}

bool EPUBReader::_isTraditionalChineseLanguage(const std::optional<QString> &value) const
{
    return rulesOf(_book).isTraditionalChineseLanguage(value);
}

// The engine's own suggestion, corrected for right-to-left books: a detected vertical mode becomes
// horizontal, while horizontal or no answer passes through unchanged.
std::optional<QString> EPUBReader::_detectedWritingMode() const
{
    if (!_resolver)
        return std::nullopt;
    std::optional<QString> mode = _resolver->detectDefaultWritingMode();
    if (mode == ReaderSettingsManager::kVertical && rulesOf(_book).isRightToLeftLanguage(std::nullopt))
        return ReaderSettingsManager::kHorizontal;
    return mode;
}

// Vertical columns would stand a right-to-left book's letters one under
// another, unjoined, and its settings sheet offers no way back: a vertical
// mode stored for it earlier or set from outside falls back to horizontal.
// The change waits for the next turn: callers may be inside the settings
// store's own change, which saves the mode after it tells.
bool EPUBReader::_keepRightToLeftBookHorizontal()
{
    // The same test runs twice, now and in the later turn, because the mode or the book's language
    // may have changed in between.
    const auto verticalRightToLeft = [this] {
        return _isVerticalMode() && rulesOf(_book).isRightToLeftLanguage(std::nullopt);
    };
    if (!verticalRightToLeft())
        return false;
    // The reader is the timer's context object, so the call is dropped if the reader is destroyed
    // before the next turn.
    QTimer::singleShot(0, this, [this, verticalRightToLeft] {
        if (verticalRightToLeft())
            _context.readerSettingsManager().setWritingMode(ReaderSettingsManager::kHorizontal,
                                                            ReaderSettingsManager::IfNotSaved::applyForThisRun);
    });
    // True means that a change was scheduled; the stored mode is still vertical when the caller
    // gets this answer.
    return true;
}

bool EPUBReader::_supportsSmartSelection(const std::optional<QString> &override) const
{
    return rulesOf(_book).supportsSmartSelection(override);
}

bool EPUBReader::isSmartSelectionAllowed() const
{
    // The user's switch is read from the settings store at the time of the call, so there is no
    // copy here to keep in step.
    return rulesOf(_book).isSmartSelectionAllowed(_context.readerSettingsManager().smartSelectionEnabled());
}

bool EPUBReader::_requiresJapaneseTokenizerForSmartSelection(const std::optional<QString> &language) const
{
    return rulesOf(_book).requiresJapaneseTokenizerForSmartSelection(language);
}

QCoro::Task<bool> EPUBReader::_ensureJapaneseTokenizerForSmartSelection()
{
    QCoro::Task<bool> ensuring = _context.dictionaryManager().ensureJapaneseTokenizerInitialized();
    co_return co_await ensuring;
}

QString EPUBReader::_limitTextByCharacters(const QString &text)
{
    return ReaderLanguageRules::limitTextByCharacters(text);
}

QString EPUBReader::_firstWords(const QString &text)
{
    return ReaderLanguageRules::firstWords(text);
}

std::optional<QString> EPUBReader::_getCurrentReadingLanguageSample() const
{
    if (!_resolver)
        return std::nullopt;
    // A resolved location gives both the chapter and the place in it where the sample starts.
    // Without one, the last recorded chapter is sampled from 0, and that chapter may itself be
    // empty.
    const auto location = _resolveCurrentReadingLocation();
    const std::optional<QString> chapter = location ? std::optional<QString>(location->first) : _currentChapterPath;
    return ReaderLanguageRules::readingSample(_resolver.get(), chapter, location ? location->second : 0);
}

std::optional<QString> EPUBReader::_detectCurrentReadingLanguageCode() const
{
    const std::optional<QString> sample = _getCurrentReadingLanguageSample();
    if (!sample)
        return std::nullopt;
    return ReaderLanguageRules::detectCode(*sample);
}

std::optional<QString> EPUBReader::_detectBookLanguageCode() const
{
    return ReaderLanguageRules::detectBookLanguageCode(_resolver.get());
}

QCoro::Task<std::optional<QString>> EPUBReader::_resolveImmersiveLanguage()
{
    // The reader can be closed while the task below is suspended. Both lambdas therefore hold this
    // guarded pointer instead of a bare this, and test it before they touch a member.
    QPointer<EPUBReader> self(this);
    auto detect = [self]() -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        // The passage being read has the first say; the book as a whole is examined when that
        // sample is absent or gives no code.
        std::optional<QString> suggestion = self->_detectCurrentReadingLanguageCode();
        if (!suggestion)
            suggestion = self->_detectBookLanguageCode();
        co_return suggestion;
    };
    auto save = [self](QString code) -> QCoro::Task<> {
        if (!self)
            co_return;
        QCoro::Task<> saving = self->_saveBookLanguage(code);
        co_await saving;
    };
    // A copy, so a row reload that replaces _book during the wait does not change the value the
    // resolution started with.
    const std::optional<QString> bookLanguage = _book ? _book->language : std::nullopt;
    QCoro::Task<std::optional<QString>> resolving =
        resolveReaderImmersiveLanguage(this, _context, bookLanguage, detect, save);
    co_return co_await resolving;
}

// Stores the code in the book's row, then loads the reader settings again, since the default
// writing mode depends on the language. An exception ends in the log and does not reach whoever
// awaits the task.
QCoro::Task<> EPUBReader::_saveBookLanguage(QString code)
{
    if (!_book)
        co_return;
    QPointer<EPUBReader> self(this);
    try {
        // The returned row has to replace _book before the mode is detected: _detectedWritingMode
        // reads the language from _book, and with the old row a book just marked as right-to-left
        // could still be given vertical columns.
        _book = writeReaderBookLanguage(_context.database(), *_book, code);
        std::optional<QString> detectedWritingMode;
        if (_resolver)
            detectedWritingMode = _detectedWritingMode();
        // A local copy stays valid through the suspension even if _book is replaced or the reader
        // goes away.
        const QString uuid = _book->uuid;
        QCoro::Task<> loading = _context.readerSettingsManager().loadBook(uuid, detectedWritingMode);
        co_await loading;
        // The settings just loaded may hold a vertical mode stored before the language was known.
        if (self)
            _keepRightToLeftBookHorizontal();
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to save immersive language: ") +
                                                 QString::fromUtf8(e.what());
    }
}
