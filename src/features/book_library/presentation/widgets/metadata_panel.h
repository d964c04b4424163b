#pragma once

#include "core/database/tables/book.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

class BookCover;
class CollectionAutocompleteField;
class FlowLayout;
class ProgressSpinner;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class ReadingTrackSection;
class WindowServices;

// One library book in detail, edited in place: cover, title, author,
// publisher, publish date, the day it was added, rating, language,
// collection, description and tags, then its reading activity, its cloud
// state with the per-book menu, the read button and the file's location.
// Beside the library grid it has a close button; on the book detail page it
// has none. A self-contained widget: its host hands it the book (setBook)
// and listens to closeRequested and bookUpdated.
//
// Editing. Every value shows as text; a click on it makes that field the
// editing field and puts an input in its place. One field is edited at a
// time: starting another one, submitting (Enter, except in the description)
// or the input losing the focus ends the edit, and the end writes the row
// (_save). Tags and the rating are stored at once as they change. Nothing
// is kept unsaved: an edit still open when the panel is handed another book
// is saved for the book it belongs to first.
//
// Writes go through AppDatabase::updateBookFields with only their columns
// (the eight of _save, "tags" alone, the rating through the book service).
// After a write the panel takes the stored row as its book and reports it
// with bookUpdated. A write that fails (a full disk, say) shows the stored
// row again, so nothing on screen claims to be saved when it is not, and
// says why in plain words (WriteFailureNotice); the field whose edit could
// not be saved opens again holding what was typed, so that it can be saved
// once the disk can be written. When that second try fails too, or another
// book takes the panel's place meanwhile, the field closes and the typed
// text is offered to copy with the notice instead: a full disk never holds
// the user in a field.
//
// File state. The panel knows whether the book's file is on disk from the
// window's CachedFileExistence: the cached answer at once, then a fresh one;
// checks are numbered and only the latest applies. It checks again on every
// change of the book service and of the existence cache.
class MetadataPanel : public QWidget
{
    Q_OBJECT
public:
    struct LanguageOption
    {
        QString code;
        QString name;
        bool operator==(const LanguageOption &) const = default;
    };
    // The twelve languages of the drop-down, in order.
    static const QList<LanguageOption> &languageOptions();

    static inline const QString kTitle = QStringLiteral("title");
    static inline const QString kAuthor = QStringLiteral("author");
    static inline const QString kPublisher = QStringLiteral("publisher");
    static inline const QString kPublishDate = QStringLiteral("publishDate");
    static inline const QString kLanguage = QStringLiteral("language");
    static inline const QString kCollection = QStringLiteral("collection");
    static inline const QString kDescription = QStringLiteral("description");
    static inline const QString kTags = QStringLiteral("tags");

    static inline const QString kDateFormatMessage =
        QStringLiteral("Use YYYY-MM-DD for AD dates or BCYYYY-MM-DD for BC dates");
    static inline const QString kDateHint = QStringLiteral("YYYY-MM-DD or BCYYYY-MM-DD");

    // Shows the file in the file manager (FileManager::showItem by default).
    using FileLocationOpener = std::function<void(const QString &path)>;

    explicit MetadataPanel(WindowServices &context, QWidget *parent = nullptr);
    ~MetadataPanel() override;

    const std::optional<Book> &book() const { return _book; }
    // Another book (or another row of the same book) refills the fields;
    // none shows the empty state.
    void setBook(const std::optional<Book> &book);
    bool showsCloseButton() const { return _showCloseButton; }
    void setShowCloseButton(bool show);
    void setFileLocationOpener(FileLocationOpener opener) { _fileLocationOpener = std::move(opener); }

    // --- state ---
    std::optional<QString> editingField() const { return _editingField; }
    bool fileExists() const { return _fileExists; }
    int fileCheckNumber() const { return _fileCheckNumber; }
    QStringList collections() const { return _collections; }
    QStringList tagList() const { return _tagList; }
    std::optional<QDate> publishDate() const { return _publishDate; }
    // "syncing", "failed", "synced", "cloud_only" or "local_only".
    QString shownSyncState() const;
    ReadingTrackSection *readingTrackSection() const { return _readingTrack; }

    // --- operations ---
    void _startEditing(const QString &field);
    void _finishEditing();
    void _finishPublishDateEditing();
    // Writes the eight edited columns; nothing without a book.
    void _save();
    void _addTagFromInput();
    void _removeTagAt(int index);
    // Sets the rating to n, or to 0 when it already is n.
    QCoro::Task<> _setRating(int stars);
    void _openFileLocation();
    void _openBook();

    // --- values ---
    // Split at commas, trimmed, empty pieces dropped, the first spelling of
    // each tag (ignoring case) kept in order.
    static QStringList _parseTags(const QString &text);
    // The year of a date counted with a year 0 (1 BC is 0, 100 BC is -99);
    // QDate counts 1 BC as -1.
    static int astronomicalYear(const QDate &date);
    // The date of an astronomical year, month and day (invalid when no such day).
    static QDate dateFromAstronomical(int year, int month, int day);
    // "1887-03-05"; a year of 0 or less as "BC" and 1 minus the year
    // ("BC100-01-01" for -99); empty for none.
    static QString _formatPublishDateInput(const std::optional<QDate> &date);
    // None for empty text and for anything that is no such calendar day.
    static std::optional<QDate> _parsePublishDateInput(const QString &text);
    // Trimmed; empty stays empty, anything else through
    // AppLanguageSupport::normalizeFilterCode.
    static QString _normalizeLanguageCode(const QString &value);
    // The option's name for the normalised value, else the raw text.
    static QString _languageDisplayLabel(const QString &value);
    // "0B", "512B", "1.5KB", "12MB".
    static QString _formatProgressSize(qint64 bytes);
    // A description as it is read: a book's may be HTML (tags, entities);
    // shown as its text, paragraphs kept, nothing of it loaded or run.
    static QString _descriptionText(const QString &description);
    // The state the sync section shows.
    static QString syncStateFor(const QString &transientState, bool isSynced, bool fileExists);
    // The text of the download overlay, or empty when none shows.
    static QString downloadOverlayText(const std::optional<std::pair<qint64, qint64>> &progress);
    // "YYYY-MM-DD" of the local day, "—" for none.
    static QString addedToLibraryText(const std::optional<QDateTime> &createdAt);

signals:
    // The close button, or the book was deleted everywhere from the menu.
    void closeRequested();
    // After every write, with the row as written.
    void bookUpdated(const Book &book);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Row;

    void _build();
    QWidget *_buildCompactField(const QString &key, QLineEdit **editor);
    QWidget *_buildPublishDateField();
    QWidget *_buildReadOnlyRow(QLabel **value);
    QWidget *_buildRatingRow();
    QWidget *_buildLanguageField();
    QWidget *_buildCollectionField();
    QWidget *_buildDescriptionField();
    QWidget *_buildTagsSection();
    QWidget *_buildCoverBox();
    QWidget *_buildSyncSection();
    QWidget *_buildFileLocationSection();
    QWidget *_buildEmptyState();
    QWidget *_labelledRow(const QString &key, QWidget *value);

    void _initFields();
    void _updateFields();
    void _queueFileExistenceLoad();
    QCoro::Task<> _checkFileExistence(int number, QString path);
    void _loadCollections();
    void _syncTagListFromController();
    void _commitTagList();
    void _persistTags();
    // Writes the columns; on success the stored row (expected when it cannot
    // be read back) becomes the book and is reported. Answers false when
    // nothing was written.
    bool _writeFields(const BooksCompanion &fields, const Book &expected, const QString &what);
    // what: the sentence of what could not be saved.
    void _restoreAfterFailedWrite(const std::exception &error, const QString &what);
    // The text of the field as typed (tags: the ones not stored).
    QString _typedTextOf(const QString &field) const;
    void _reopenWithTypedText(const QString &field, const QString &typed);
    void _takeWrittenRow(const Book &written);

    void _refresh();
    void _refreshTexts();
    void _refreshEditors();
    void _refreshTagChips();
    void _refreshRating();
    void _refreshDynamic();
    void _refreshLanguageChoices();
    void _retheme();
    QWidget *_editorOf(const QString &key) const;
    QLabel *_viewOf(const QString &key) const;
    QString _labelOf(const QString &key) const;
    void _showSyncMenu();
    void _onEditorFocusLost(const QString &key);

    WindowServices &_context;
    std::optional<Book> _book;
    bool _showCloseButton = true;
    FileLocationOpener _fileLocationOpener;

    // The edited texts; the widgets are the text controllers.
    QLineEdit *_titleController = nullptr;
    QLineEdit *_authorController = nullptr;
    QLineEdit *_publisherController = nullptr;
    QString _languageController;
    QPlainTextEdit *_descriptionController = nullptr;
    CollectionAutocompleteField *_collectionController = nullptr;
    QLineEdit *_publishDateController = nullptr;
    std::optional<QDate> _publishDate;
    QString _tagsController;
    QStringList _tagList;
    QLineEdit *_tagInputController = nullptr;

    bool _fileExists = false;
    int _fileCheckNumber = 0;
    QStringList _collections;
    std::optional<QString> _editingField;
    // The field whose edit the running write saves, if any.
    std::optional<QString> _savingField;
    // setBook is handing the panel another book: a failed write of the old
    // one cannot open its field again.
    bool _switchingBook = false;
    // The field opened again after a failed write, with the text it holds.
    std::optional<std::pair<QString, QString>> _reopened;

    // Widgets.
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    QWidget *_emptyState = nullptr;
    QWidget *_closeRow = nullptr;
    QToolButton *_closeButton = nullptr;
    QWidget *_coverBox = nullptr;
    BookCover *_cover = nullptr;
    QWidget *_downloadOverlay = nullptr;
    QLabel *_downloadText = nullptr;
    QProgressBar *_downloadBar = nullptr;
    QLabel *_titleView = nullptr;
    QList<QLabel *> _rowLabels;
    QLabel *_authorView = nullptr;
    QLabel *_publisherView = nullptr;
    QLabel *_publishDateView = nullptr;
    QLabel *_addedView = nullptr;
    QList<QToolButton *> _stars;
    QLabel *_languageView = nullptr;
    QComboBox *_languageBox = nullptr;
    QLabel *_collectionView = nullptr;
    QLabel *_descriptionView = nullptr;
    QLabel *_tagsTitle = nullptr;
    QWidget *_tagPreview = nullptr;
    FlowLayout *_tagPreviewFlow = nullptr;
    QLabel *_tagHint = nullptr;
    QWidget *_tagEditor = nullptr;
    FlowLayout *_tagEditorFlow = nullptr;
    QLabel *_tagHelp = nullptr;
    ReadingTrackSection *_readingTrack = nullptr;
    QFrame *_syncSection = nullptr;
    QLabel *_syncMark = nullptr;
    // The glyph and colour _syncMark was last given.
    std::optional<std::pair<int, QRgb>> _syncMarkShows;
    ProgressSpinner *_syncSpinner = nullptr;
    QLabel *_syncTitle = nullptr;
    QLabel *_syncDescription = nullptr;
    QToolButton *_syncMenuButton = nullptr;
    QPushButton *_readButton = nullptr;
    ProgressSpinner *_readSpinner = nullptr;
    QLabel *_fileLocationTitle = nullptr;
    QLabel *_filePathLabel = nullptr;
    QToolButton *_showInFinderButton = nullptr;
    QLabel *_emptyIcon = nullptr;
    QLabel *_emptyTitle = nullptr;
    QLabel *_emptyDescription = nullptr;
};
