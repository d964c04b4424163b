// The metadata panel's state: the book it shows, the one field being
// edited, the writes of the edited columns, tags, rating, publish date and
// language values, the file check and the collections.
#include "features/book_library/presentation/widgets/metadata_panel.h"

#include "services/window_services.h"
#include "core/config/app_language_support.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/utils/log_categories.h"
#include "features/book_library/presentation/book_actions.h"
#include "features/book_library/presentation/widgets/book_cover.h"
#include "features/book_library/presentation/widgets/collection_autocomplete_field.h"
#include "features/book_library/presentation/widgets/reading_track_section.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Blank text becomes a null column instead of an empty string: "  " gives none, " Orwell " gives
// "Orwell". The writes below rely on it to clear a column the user emptied.
std::optional<QString> trimmedOrNull(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Takes the day in the value's own time zone, without a conversion to local time, unlike
// addedToLibraryText. A missing or invalid time gives none.
std::optional<QDate> dateOf(const std::optional<QDateTime> &value)
{
    if (!value || !value->isValid())
        return std::nullopt;
    return value->date();
}

} // namespace

// --- values --------------------------------------------------------------------------------

QStringList MetadataPanel::_parseTags(const QString &text)
{
    // "Sci-Fi, sci-fi,, History" gives Sci-Fi and History: the second spelling is a duplicate and
    // the piece between the two commas is empty.
    QStringList tags;
    QSet<QString> seen;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString tag = piece.trimmed();
        if (tag.isEmpty())
            continue;
        // The lower-case form serves the comparison alone; the list keeps the tag as it was typed.
        const QString key = tag.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        tags << tag;
    }
    return tags;
}

// QDate has no year 0, so its years before 1 move up by one to give an unbroken count: -1 becomes
// 0, -100 becomes -99, 2024 stays. An invalid date, whose year is 0, would come out as 1, so
// callers check validity first.
int MetadataPanel::astronomicalYear(const QDate &date)
{
    return date.year() > 0 ? date.year() : date.year() + 1;
}

QDate MetadataPanel::dateFromAstronomical(int year, int month, int day)
{
    // The inverse of astronomicalYear: 0 goes back to QDate's -1 and -99 to -100. Passing 0
    // straight to QDate would give an invalid date.
    return QDate(year > 0 ? year : year - 1, month, day);
}

QString MetadataPanel::_formatPublishDateInput(const std::optional<QDate> &date)
{
    if (!date || !date->isValid())
        return {};
    const int year = astronomicalYear(*date);
    const QString monthDay =
        QStringLiteral("-%1-%2").arg(date->month(), 2, 10, QLatin1Char('0')).arg(date->day(), 2, 10, QLatin1Char('0'));
    if (year >= 1)
        return QString::number(year) + monthDay;
    // For QDate's year -100 the astronomical year is -99 and 1 - (-99) gives BC100. The year is
    // not padded, and _parsePublishDateInput reads years of one to six digits, so such text can be
    // read back.
    return QStringLiteral("BC") + QString::number(1 - year) + monthDay;
}

std::optional<QDate> MetadataPanel::_parsePublishDateInput(const QString &text)
{
    QString input = text.trimmed();
    // Spaces go from the inside as well, and case does not matter: "bc 100 - 1 - 1" is read as
    // BC100-1-1.
    input.remove(QRegularExpression(QStringLiteral("\\s")));
    input = input.toUpper();
    if (input.isEmpty())
        return std::nullopt;
    bool bc = false;
    if (input.startsWith(QLatin1String("BC"))) {
        bc = true;
        input = input.mid(2);
    }
    // The digit limits also keep the numbers within an int, so the toInt calls below cannot
    // overflow.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,6})-(\\d{1,2})-(\\d{1,2})$"));
    const QRegularExpressionMatch match = pattern.match(input);
    if (!match.hasMatch())
        return std::nullopt;
    const int number = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    // Neither era has a year 0, so "0-1-1" and "BC0-1-1" are refused. The upper limit of the day
    // depends on the month and is left to the calendar check below.
    if (number == 0 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    // BC100 becomes -99 here, and dateFromAstronomical turns that into QDate's year -100.
    const int year = bc ? 1 - number : number;
    // Only a real calendar day: 2023-02-30 is no date.
    const QDate date = dateFromAstronomical(year, month, day);
    if (!date.isValid() || astronomicalYear(date) != year || date.month() != month || date.day() != day)
        return std::nullopt;
    return date;
}

QString MetadataPanel::_normalizeLanguageCode(const QString &value)
{
    const QString trimmed = value.trimmed();
    // Blank input ends here, so normalizeFilterCode is not asked to make a code out of nothing.
    if (trimmed.isEmpty())
        return {};
    return AppLanguageSupport::normalizeFilterCode(trimmed);
}

QString MetadataPanel::_languageDisplayLabel(const QString &value)
{
    const QString normalized = _normalizeLanguageCode(value);
    for (const LanguageOption &option : languageOptions()) {
        if (option.code == normalized)
            return option.name;
    }
    // A language outside the drop-down still shows, as the text the row holds.
    return value.trimmed();
}

// The file-size text of the book menu without its space.
QString MetadataPanel::_formatProgressSize(qint64 bytes)
{
    return bookFileSizeText(bytes).remove(QLatin1Char(' '));
}

// A running or failed transfer outranks the stored flag: "failed" with isSynced true is still
// "failed". A transient "synced" counts like the flag, and then the file decides: present gives
// "synced", absent "cloud_only". Anything else is "local_only", whether the file exists or not.
QString MetadataPanel::syncStateFor(const QString &transientState, bool isSynced, bool fileExists)
{
    if (transientState == u"syncing")
        return QStringLiteral("syncing");
    if (transientState == u"failed")
        return QStringLiteral("failed");
    if (isSynced || transientState == u"synced")
        return fileExists ? QStringLiteral("synced") : QStringLiteral("cloud_only");
    return QStringLiteral("local_only");
}

// No progress pair gives the general text, not an empty one. The pair is bytes received and bytes
// in total; a total of 0 or less means the size is not known, and the received amount stands
// alone.
QString MetadataPanel::downloadOverlayText(const std::optional<std::pair<qint64, qint64>> &progress)
{
    if (!progress)
        return QStringLiteral("Downloading...");
    if (progress->second > 0)
        return _formatProgressSize(progress->first) + QLatin1Char('/') + _formatProgressSize(progress->second);
    return _formatProgressSize(progress->first);
}

QString MetadataPanel::addedToLibraryText(const std::optional<QDateTime> &createdAt)
{
    if (!createdAt || !createdAt->isValid())
        return QStringLiteral("—");
    // The conversion comes before the date is taken: 23:30 UTC on the 4th is already the 5th for a
    // reader two hours ahead.
    const QDate day = createdAt->toLocalTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

// --- the book ------------------------------------------------------------------------------

void MetadataPanel::setBook(const std::optional<Book> &book)
{
    const bool hadBook = _book.has_value();
    // True as well when the panel goes from no book to one, or back. The ids are compared only
    // when both books exist, since the first test settles the other cases.
    const bool idChanged = hadBook != book.has_value() || (hadBook && _book->id != book->id);
    const bool rowChanged = idChanged || (hadBook && !(*_book == *book));
    const bool pathChanged = idChanged || (hadBook && _book->filePath != book->filePath);
    // An equal row ends here, so a host that answers bookUpdated by handing the same row back
    // starts no second round of refreshes.
    if (!rowChanged)
        return;
    // An edit still open belongs to the book shown so far: it is saved for
    // that book before another one takes its place.
    if (idChanged && hadBook && _editingField) {
        // While this is set, a failed write hands the typed text to the notice. Opening the field
        // again would leave the old book's text in an input that now belongs to the next book.
        _switchingBook = true;
        _finishEditing();
        _switchingBook = false;
    }
    if (!book)
        _editingField.reset();
    // Set before the fields are filled, because _updateFields and the file check read _book, and
    // after the open edit was finished, because _save writes to whichever book is set.
    _book = book;
    if (!_book) {
        _refresh();
        return;
    }
    if (!hadBook)
        _initFields();
    else
        _updateFields();
    _cover->setBook(*_book);
    _readingTrack->setBookUuid(_book->uuid);
    // The file is checked again only when the path may differ; an edited title, for example,
    // leaves the known answer in place.
    if (pathChanged)
        _queueFileExistenceLoad();
    // Collecting the names reads every book of the user, so a mere change of the row does not
    // repeat it.
    if (idChanged)
        _loadCollections();
    _refresh();
}

void MetadataPanel::_initFields()
{
    _updateFields();
}

// Fills every text from the row; the tag input is cleared. The field being
// edited keeps its editing state and the text typed so far (a row written
// elsewhere, such as the reading progress, must not wipe it).
void MetadataPanel::_updateFields()
{
    if (!_book)
        return;
    const Book &book = *_book;
    // _editingField is empty when nothing is edited, and an empty optional equals no key, so then
    // every field is filled.
    const auto editing = [this](const QString &key) { return _editingField == key; };
    if (!editing(kTitle))
        _titleController->setText(book.title);
    if (!editing(kAuthor))
        _authorController->setText(book.author.value_or(QString()));
    if (!editing(kPublisher))
        _publisherController->setText(book.publisher.value_or(QString()));
    if (!editing(kLanguage))
        _languageController = book.language.value_or(QString());
    // setPlainText resets the cursor and the undo history, so it is skipped when the text is
    // already the same.
    if (!editing(kDescription) && _descriptionController->toPlainText() != book.description.value_or(QString()))
        _descriptionController->setPlainText(book.description.value_or(QString()));
    if (!editing(kCollection))
        _collectionController->setText(book.collection.value_or(QString()));
    // The date follows the row even while its field is edited: the typed text lives in the input
    // until _finishPublishDateEditing reads it, and a text that is no date falls back to this
    // value.
    _publishDate = dateOf(book.publishDate);
    if (!editing(kPublishDate))
        _publishDateController->setText(_formatPublishDateInput(_publishDate));
    _tagsController = book.tags.value_or(QString());
    if (!editing(kTags))
        _tagInputController->clear();
    // The chips are rebuilt even while tags are edited, since added tags are stored at once; what
    // is still being typed stays in the input.
    _syncTagListFromController();
    _cover->setBook(book);
    _refreshTexts();
    _refreshRating();
}

void MetadataPanel::_syncTagListFromController()
{
    _tagList = _parseTags(_tagsController);
}

// The way back from the list to the comma text that the writes read. It stores nothing itself:
// callers change _tagList first, call this, and then write with _persistTags or go on in _save.
void MetadataPanel::_commitTagList()
{
    _tagsController = _tagList.join(QStringLiteral(", "));
    _refreshTagChips();
    _refreshEditors();
}

void MetadataPanel::_queueFileExistenceLoad()
{
    if (!_book)
        return;
    const QString path = _book->filePath;
    // A path without a cached answer counts as missing until the check started below has its
    // result.
    const bool cached = _context.cachedFileExistence().cachedExists(path).value_or(false);
    // Raising the number makes every check still running out of date, including one for a former
    // path.
    const int number = ++_fileCheckNumber;
    if (cached != _fileExists) {
        _fileExists = cached;
        _refreshDynamic();
    }
    // Nobody waits for the task; the coroutine runs on after this handle is gone and applies its
    // result itself.
    auto check = _checkFileExistence(number, path);
}

// The path is taken by value because the coroutine outlives the caller's local variable.
QCoro::Task<> MetadataPanel::_checkFileExistence(int number, QString path)
{
    QPointer<MetadataPanel> self(this);
    QPointer<CachedFileExistence> existence(&_context.cachedFileExistence());
    const bool exists = co_await existence->exists(path);
    // The panel may be gone after the wait, so self is tested before any member is read. If check
    // 3 ends after check 4 was started, its number no longer matches and its answer is dropped.
    if (!self || number != _fileCheckNumber || exists == _fileExists)
        co_return;
    _fileExists = exists;
    _refreshDynamic();
}

void MetadataPanel::_loadCollections()
{
    AppDatabase *database = _context.database();
    BookService *books = _context.bookService();
    if (!database || !books)
        return;
    QStringList names;
    try {
        QSet<QString> seen;
        for (const Book &book : database->getAllBooks(books->currentUserId())) {
            // Names are compared exactly, unlike tags: "Crime" and "crime" are two collections.
            if (!book.collection || book.collection->isEmpty() || seen.contains(*book.collection))
                continue;
            seen.insert(*book.collection);
            names << *book.collection;
        }
    } catch (const std::exception &e) {
        // The suggestions are a convenience, so a failed read is logged and the former list stays.
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load collections: ") + QString::fromUtf8(e.what());
        return;
    }
    // QString's own order goes by character code, so "Zoo" comes before "art".
    std::sort(names.begin(), names.end());
    _collections = names;
    _collectionController->setCollections(_collections);
}

// --- editing -------------------------------------------------------------------------------

void MetadataPanel::_startEditing(const QString &field)
{
    if (!_book)
        return;
    QWidget *editor = _editorOf(field);
    if (!editor)
        return;
    // Starting the field that is already edited skips the setup, so the typed text stays, and just
    // gives it the focus again.
    if (_editingField != field) {
        if (_editingField) {
            _finishEditing();
            // Its text could not be saved and stays open: it keeps the focus.
            if (_editingField)
                return;
        }
        // Finishing the other field may have emitted bookUpdated, and a listener may have taken
        // the book away in reply.
        if (!_book)
            return;
        // The input starts from the stored date in its normal form, not from what an earlier edit
        // may have left there.
        if (field == kPublishDate)
            _publishDateController->setText(_formatPublishDateInput(_publishDate));
        if (field == kLanguage)
            _refreshLanguageChoices();
        if (field == kCollection)
            _collectionController->setCollections(_collections);
        _editingField = field;
        _refreshEditors();
    }
    editor->setFocus(Qt::MouseFocusReason);
    // The cursor goes to the end with nothing selected, so the first key typed does not replace
    // the text.
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->end(false);
    else if (auto *text = qobject_cast<QPlainTextEdit *>(editor))
        text->moveCursor(QTextCursor::End);
}

void MetadataPanel::_finishEditing()
{
    if (!_editingField)
        return;
    // A date has to be parsed before _save can write it, so it takes its own path, which ends in
    // _save too.
    if (*_editingField == kPublishDate) {
        _finishPublishDateEditing();
        return;
    }
    // _editingField is emptied before the inputs are refreshed: an input that is hidden loses the
    // focus, and _onEditorFocusLost must then find nothing to finish, or the edit would be saved
    // twice. _savingField carries the key on for a failed write, which may set _editingField
    // again.
    _savingField = _editingField;
    _editingField.reset();
    _refreshEditors();
    _refreshTexts();
    _save();
    // Cleared once the write is over, so that a later failure, of a rating for instance, is not
    // taken for one of this field.
    _savingField.reset();
}

void MetadataPanel::_finishPublishDateEditing()
{
    if (_editingField != kPublishDate)
        return;
    const QString text = _publishDateController->text();
    // Blank text is a valid answer and clears the date; text that is no date is an error and
    // leaves it alone.
    if (!text.trimmed().isEmpty()) {
        const std::optional<QDate> parsed = _parsePublishDateInput(text);
        if (!parsed) {
            // The former date comes back, the field closes and nothing is written; the message
            // tells the user which form is expected.
            _publishDateController->setText(_formatPublishDateInput(_publishDate));
            _editingField.reset();
            _refreshEditors();
            _refreshTexts();
            CopyableSnackBar::show(this, kDateFormatMessage, std::nullopt, false);
            return;
        }
        _publishDate = parsed;
    } else {
        _publishDate.reset();
    }
    // Shows the normal form of what was typed: "bc100-1-1" becomes "BC100-01-01". A failed write
    // therefore offers this form again.
    _publishDateController->setText(_formatPublishDateInput(_publishDate));
    _savingField = _editingField;
    _editingField.reset();
    _refreshEditors();
    _refreshTexts();
    _save();
    _savingField.reset();
}

void MetadataPanel::_onEditorFocusLost(const QString &key)
{
    // A late focus loss of an input whose edit has already ended, or gave way to another field,
    // must not end the current one.
    if (_editingField != key)
        return;
    _finishEditing();
}

bool MetadataPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        // A drop-down's own list or a menu taking the focus is not the end,
        // nor is another window becoming active.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            for (const QString &key :
                 {kTitle, kAuthor, kPublisher, kPublishDate, kLanguage, kCollection, kDescription, kTags}) {
                if (watched == static_cast<QObject *>(_editorOf(key))) {
                    _onEditorFocusLost(key);
                    break;
                }
            }
        }
    } else if (event->type() == QEvent::KeyPress && watched == static_cast<QObject *>(_tagInputController)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Backspace in an empty input takes away the last tag. With text in the input it deletes a
        // character as usual, because the event passes on.
        if (key->key() == Qt::Key_Backspace && _tagInputController->text().isEmpty() && !_tagList.isEmpty()) {
            _removeTagAt(int(_tagList.size()) - 1);
            // The key has done its work and does not reach the input.
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease
               && (watched == _tagPreview || watched == static_cast<QObject *>(_tagHint))) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            _startEditing(kTags);
    } else if (event->type() == QEvent::MouseButtonRelease && watched == static_cast<QObject *>(_cover)) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            _openBook();
    } else if (event->type() == QEvent::MouseButtonRelease && watched == static_cast<QObject *>(_syncSection)) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            _showSyncMenu();
    }
    return QWidget::eventFilter(watched, event);
}

// --- tags ----------------------------------------------------------------------------------

void MetadataPanel::_addTagFromInput()
{
    const QString input = _tagInputController->text();
    if (input.trimmed().isEmpty()) {
        _tagInputController->clear();
        return;
    }
    QSet<QString> known;
    for (const QString &tag : std::as_const(_tagList))
        known.insert(tag.toLower());
    bool added = false;
    // With Sci-Fi in the list, "sci-fi, Space" adds just Space. _parseTags drops duplicates within
    // the input, the known set those already in the list.
    for (const QString &tag : _parseTags(input)) {
        if (known.contains(tag.toLower()))
            continue;
        known.insert(tag.toLower());
        _tagList << tag;
        added = true;
    }
    // Emptied before the write, because the tags are in _tagList by now. After a failure
    // _typedTextOf finds them there; left in the input as well, they would appear twice.
    _tagInputController->clear();
    // Input that held nothing but known tags causes no write.
    if (added) {
        _commitTagList();
        _persistTags();
    }
}

void MetadataPanel::_removeTagAt(int index)
{
    // An index outside the list is ignored.
    if (index < 0 || index >= _tagList.size())
        return;
    _tagList.removeAt(index);
    _commitTagList();
    _persistTags();
    if (_editingField == kTags)
        _tagInputController->setFocus(Qt::OtherFocusReason);
}

// Writes the tags column alone, so text still being typed in another field is not stored along the
// way. A removal that fails brings the tag back from the stored row: with A and B stored and B
// removed, no unsaved tag is left, so the typed text is empty.
void MetadataPanel::_persistTags()
{
    if (!_book)
        return;
    BooksCompanion fields;
    fields.tags = trimmedOrNull(_tagsController);
    Book expected = *_book;
    expected.tags = trimmedOrNull(_tagsController);
    // The former value is put back afterwards, so a tag write inside another save does not lose
    // the field that save belongs to.
    const std::optional<QString> saving = _savingField;
    _savingField = kTags;
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    _writeFields(fields, expected, l10n.saveFailedChange());
    _savingField = saving;
}

// --- writes --------------------------------------------------------------------------------

void MetadataPanel::_save()
{
    if (!_book)
        return;
    // Tags typed without Enter are taken in when any edit ends. With A in the list and "b, a" in
    // the input, b is added.
    if (!_tagInputController->text().isEmpty()) {
        QSet<QString> known;
        for (const QString &tag : std::as_const(_tagList))
            known.insert(tag.toLower());
        for (const QString &tag : _parseTags(_tagInputController->text())) {
            if (!known.contains(tag.toLower())) {
                known.insert(tag.toLower());
                _tagList << tag;
            }
        }
        _tagInputController->clear();
        // Has to come before the row is put together below, which reads the tags from
        // _tagsController.
        _commitTagList();
    }
    const QString title = _titleController->text().trimmed();
    // Starts from the current row, so the columns not edited here keep their values if expected
    // has to stand in for the stored row.
    Book expected = *_book;
    expected.title = title.isEmpty() ? _book->title : title; // a book never loses its title
    expected.author = trimmedOrNull(_authorController->text());
    expected.publisher = trimmedOrNull(_publisherController->text());
    expected.language = trimmedOrNull(_languageController);
    expected.description = trimmedOrNull(_descriptionController->toPlainText());
    expected.tags = trimmedOrNull(_tagsController);
    expected.collection = trimmedOrNull(_collectionController->text());
    // The day is stored as local midnight; dateOf drops the time again when the row is shown.
    expected.publishDate =
        _publishDate ? std::optional<QDateTime>(QDateTime(*_publishDate, QTime(0, 0))) : std::nullopt;

    // Holds the edited columns and nothing else, so a rating or reading progress stored meanwhile
    // is not overwritten with an older value.
    BooksCompanion fields;
    fields.title = expected.title;
    fields.author = expected.author;
    fields.publisher = expected.publisher;
    fields.language = expected.language;
    fields.description = expected.description;
    fields.tags = expected.tags;
    fields.collection = expected.collection;
    fields.publishDate = expected.publishDate;
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    _writeFields(fields, expected,
                 _savingField == kCollection ? l10n.saveFailedCollection() : l10n.saveFailedChange());
}

bool MetadataPanel::_writeFields(const BooksCompanion &fields, const Book &expected, const QString &what)
{
    AppDatabase *database = _context.database();
    if (!_book || !database)
        return false;
    // Copied because _book can be replaced before the row is read back.
    const QString uuid = _book->uuid;
    const QString userId = _book->userId;
    QPointer<MetadataPanel> self(this);
    try {
        if (!database->updateBookFields(uuid, userId, fields)) {
            // The row is gone (deleted in another window): nothing to write.
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to update book metadata: no book ") + uuid;
            return false;
        }
    } catch (const std::exception &e) {
        if (self)
            _restoreAfterFailedWrite(e, what);
        return false;
    }
    // The write did succeed, so the answer is true even when no panel is left to show it.
    if (!self)
        return true;
    std::optional<Book> written;
    try {
        written = database->getBookByUuid(uuid, userId);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read the updated book: ")
                                              + QString::fromUtf8(e.what());
    }
    // A failed or empty read does not undo the write: the panel then goes on with the row it meant
    // to store.
    _takeWrittenRow(written.value_or(expected));
    return true;
}

// The fields show the row as stored, also when it did not change (a cleared
// title shows the title it kept).
void MetadataPanel::_takeWrittenRow(const Book &written)
{
    // A successful write ends the story of an earlier failure; the next one counts as a first try
    // again.
    _reopened.reset();
    // The panel may show another book by now, and this row must not take its place.
    if (!_book || _book->uuid != written.uuid)
        return;
    _book = written;
    _updateFields();
    _refresh();
    // Comes last, when the panel already holds the new row, so a listener that calls setBook with
    // it finds nothing changed.
    emit bookUpdated(written);
}

// The fault a write raises reaches the user; the fields show the stored row
// again, so nothing on screen claims to be saved when it is not, and the
// field being saved opens again with its typed text.
void MetadataPanel::_restoreAfterFailedWrite(const std::exception &error, const QString &what)
{
    qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to update book metadata: ")
                                          + QString::fromUtf8(error.what());
    const std::optional<QString> field = _savingField;
    // Read before anything is refilled, since _updateFields below overwrites the inputs with the
    // stored row.
    const QString typed = field ? _typedTextOf(*field) : QString();
    if (_book) {
        try {
            if (AppDatabase *database = _context.database()) {
                // If the row is gone or cannot be read, the last known one stays.
                if (const std::optional<Book> stored = database->getBookByUuid(_book->uuid, _book->userId))
                    _book = stored;
            }
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read the stored book: ")
                                                  + QString::fromUtf8(e.what());
        }
        _updateFields();
        _refresh();
    }
    WriteFailure failure = DatabaseError::writeFailureOf(error);
    // The same field with the same text failed just before. "Dune" fails and opens again; Enter
    // with "Dune" fails again and goes to the notice. Changed to "Dune 2" in between, it counts as
    // a first try.
    const bool triedAgain = field && _reopened == std::make_pair(*field, typed);
    _reopened.reset();
    if (field && _book && !_switchingBook && !triedAgain) {
        _reopened = std::make_pair(*field, typed);
        _reopenWithTypedText(*field, typed);
    } else if (field && !typed.isEmpty()) {
        // Nowhere left to keep it: it goes with the notice's copy.
        failure.detail = typed + QStringLiteral("\n\n") + failure.detail;
    }
    WriteFailureNotice::show(this, what, failure);
}

QString MetadataPanel::_typedTextOf(const QString &field) const
{
    if (field == kTitle)
        return _titleController->text();
    if (field == kAuthor)
        return _authorController->text();
    if (field == kPublisher)
        return _publisherController->text();
    if (field == kPublishDate)
        return _publishDateController->text();
    if (field == kLanguage)
        return _languageController;
    if (field == kCollection)
        return _collectionController->text();
    if (field == kDescription)
        return _descriptionController->toPlainText();
    if (field == kTags) {
        // The tags the stored row does not hold, with what is still in the input.
        const QStringList stored = _parseTags(_book ? _book->tags.value_or(QString()) : QString());
        QStringList unsaved;
        // With A and B stored, C in the list and "d" in the input this gives "C, d". Case is
        // ignored, as in _parseTags.
        for (const QString &tag : _tagList) {
            if (!stored.contains(tag, Qt::CaseInsensitive))
                unsaved << tag;
        }
        if (!_tagInputController->text().trimmed().isEmpty())
            unsaved << _tagInputController->text().trimmed();
        return unsaved.join(QStringLiteral(", "));
    }
    return {};
}

void MetadataPanel::_reopenWithTypedText(const QString &field, const QString &typed)
{
    // Set before the inputs are refreshed, and also the sign by which _startEditing sees that the
    // former field could not be closed.
    _editingField = field;
    if (field == kTitle)
        _titleController->setText(typed);
    else if (field == kAuthor)
        _authorController->setText(typed);
    else if (field == kPublisher)
        _publisherController->setText(typed);
    else if (field == kPublishDate)
        _publishDateController->setText(typed);
    else if (field == kLanguage) {
        // The language has no text input of its own: its value is this string, and the drop-down
        // is brought in line with it.
        _languageController = typed;
        _refreshLanguageChoices();
    } else if (field == kCollection)
        _collectionController->setText(typed);
    else if (field == kDescription)
        _descriptionController->setPlainText(typed);
    else if (field == kTags)
        _tagInputController->setText(typed);
    _refreshEditors();
    // Not at once: the failed write may have come from the focus leaving.
    QPointer<MetadataPanel> self(this);
    QPointer<QWidget> editor = _editorOf(field);
    // By the time the timer fires the panel or its input may be gone, or another field may be
    // edited; then the focus stays where it is.
    QTimer::singleShot(0, this, [self, editor, field] {
        if (self && editor && self->_editingField == field && editor->isVisible())
            editor->setFocus(Qt::OtherFocusReason);
    });
}

QCoro::Task<> MetadataPanel::_setRating(int stars)
{
    BookService *books = _context.bookService();
    if (!_book || !books)
        co_return;
    // A click on a star ends an edit first, so the refill below keeps it.
    if (_editingField)
        _finishEditing();
    // Finishing the edit may have led a listener to take the book away.
    if (!_book)
        co_return;
    QPointer<MetadataPanel> self(this);
    // A copy, because _book can be replaced while the write is awaited.
    const Book book = *_book;
    // A stored value outside 0 to 5 counts as the nearest limit: with 7 stored, a click on the
    // fifth star clears the rating.
    const qint64 current = std::clamp<qint64>(book.rate, 0, 5);
    const qint64 rating = current == stars ? 0 : stars;
    std::exception_ptr failure;
    try {
        co_await books->updateBookRating(book, rating);
    } catch (const std::exception &) {
        // Kept until it is known that the panel still exists and shows this book; for another book
        // neither the result nor the error is shown.
        failure = std::current_exception();
    }
    if (!self || !_book || _book->uuid != book.uuid)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            _restoreAfterFailedWrite(error, AppLocalizations::ofOrEnglish(this).saveFailedRating());
        }
        co_return;
    }
    // Built on the row as it is now, not on the copy from before the wait, so that changes made
    // meanwhile are kept.
    Book rated = *_book;
    rated.rate = rating;
    _takeWrittenRow(rated);
}
