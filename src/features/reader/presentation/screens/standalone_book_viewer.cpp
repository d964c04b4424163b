/*
 * Turns a file path into an open reader in a single coroutine, _load, which the constructor queues
 * on the event loop. It looks the file up, imports it and looks again if there was no match, mends
 * a damaged library copy, and then hands its place to the reader screen. Progress goes through
 * _setStatus, and failures end in _fail, which reveals the leave button. The viewer can be
 * destroyed during either await, so the coroutine holds a QPointer to it and checks that before
 * touching members again.
 */
#include "features/reader/presentation/screens/standalone_book_viewer.h"
#include "features/reader_chrome/close_reader_window.h"

#include "services/window_navigator.h"
#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "features/books/book_service.h"
#include "features/reader/presentation/screens/reader_screen_factory.h"
#include "platform/method_channel.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/restore_failure_notice.h"
#include "shared/widgets/write_failure_notice.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "features/books/book_metadata_extractor.h"

#include <exception>

// Builds the waiting screen and only queues the work, so the creator can connect to the signals
// and place the viewer before _load looks for its shell or parent. The timer has the viewer as its
// context object, so nothing runs if the viewer is destroyed first. An empty metadataReader is
// replaced by epubTitleAndAuthor; an empty readerFactory stays empty and makes _load use
// createReaderScreen.
StandaloneBookViewer::StandaloneBookViewer(WindowServices &context, const QString &filePath, bool isSubWindow,
                                           QWidget *parent, MetadataReader metadataReader,
                                           ReaderFactory readerFactory)
    : QWidget(parent)
    , _context(context)
    , _filePath(filePath)
    , _isSubWindow(isSubWindow)
    , _metadataReader(metadataReader ? std::move(metadataReader) : MetadataReader(&epubTitleAndAuthor))
    , _readerFactory(std::move(readerFactory))
{
    setObjectName(QStringLiteral("StandaloneBookViewer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->addStretch(1);
    _indicator = new QLabel(QStringLiteral("…"), this);
    _indicator->setObjectName(QStringLiteral("progressIndicator"));
    _indicator->setAlignment(Qt::AlignCenter);
    layout->addWidget(_indicator);
    layout->addSpacing(24);
    // _status already holds its in-class initial text here, because member initialisers run before
    // the constructor body.
    _statusLabel = new QLabel(_status, this);
    _statusLabel->setObjectName(QStringLiteral("statusText"));
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setWordWrap(true);
    _statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = _statusLabel->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    _statusLabel->setFont(font);
    layout->addWidget(_statusLabel);
    layout->addSpacing(24);
    _leaveButton = new QPushButton(isSubWindow ? QStringLiteral("Close Window") : QStringLiteral("Back to Library"),
                                   this);
    _leaveButton->setObjectName(QStringLiteral("leaveButton"));
    // Stays hidden while work is in progress; _fail is what shows it.
    _leaveButton->hide();
    connect(_leaveButton, &QPushButton::clicked, this, &StandaloneBookViewer::_leave);
    layout->addWidget(_leaveButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // The work starts once the viewer is in place (pushed or set as home).
    QTimer::singleShot(0, this, [this] { _load(); });
}

// Keeps _status, the label and the signal in step. Setting the same text again emits nothing, so
// listeners see changes only.
void StandaloneBookViewer::_setStatus(const QString &status)
{
    if (_status == status)
        return;
    _status = status;
    _statusLabel->setText(status);
    emit statusChanged(status);
}

// Ends the attempt on screen: the critical icon takes the place of the ellipsis and the way out
// appears. failed is emitted even when the text equals the current status, in which case
// statusChanged is not. Callers inside the coroutine must know that the viewer is still alive.
void StandaloneBookViewer::_fail(const QString &status)
{
    _setStatus(status);
    _hasError = true;
    _indicator->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));
    _leaveButton->show();
    emit failed(status);
}

// Tries the file's content first and its metadata second. The order matters because a hash match
// identifies the exact file, while title and author can also match another edition. _load calls
// this before the import and again after it, so the second call is what picks up the new row.
std::optional<Book> StandaloneBookViewer::findLibraryBook(const QString &filePath, AppDatabase &database,
                                                          const QString &userId,
                                                          const MetadataReader &metadataReader)
{
    if (!QFileInfo(filePath).isFile())
        return std::nullopt;
    // An error while hashing or querying is only logged, and the search goes on with title and
    // author. Errors from the code after this block reach the caller.
    try {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        QCryptographicHash hash(QCryptographicHash::Md5);
        // Reads the device in pieces to its end, so a large book is not held in memory for the
        // hash.
        if (!hash.addData(&file))
            throw std::runtime_error("cannot read the file");
        // toHex gives 32 lower-case digits, and source_md5 is compared with exactly that text.
        // Should several rows match, the ordering and the limit of 1 pick the lowest id.
        const QString md5 = QString::fromLatin1(hash.result().toHex());
        // Only a ready row counts: a failed or running import is no book yet.
        const auto rows = database.select(database.books(),
                                          Where::eq(QStringLiteral("source_md5"), md5) &&
                                              Where::eq(QStringLiteral("user_id"), userId) &&
                                              Where::isNull(QStringLiteral("import_status")),
                                          QStringLiteral("id ASC"), 1);
        if (!rows.empty())
            return rows.front();
    } catch (const std::exception &e) {
        qCDebug(lcReader).noquote() << QStringLiteral("MD5 check in viewer failed: ") + QString::fromUtf8(e.what());
    }
    const std::vector<Book> books = database.getAllBooks(userId);
    if (QFileInfo(filePath).suffix().toLower() != QStringLiteral("epub") || !metadataReader)
        return std::nullopt;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QVariantMap metadata = metadataReader(file.readAll());
    const QString title = metadata.value(QStringLiteral("title")).toString();
    const QString author = metadata.value(QStringLiteral("author")).toString();
    // Two books without a title or an author are not the same book.
    if (title.isEmpty() || author.isEmpty())
        return std::nullopt;
    // The comparison is exact, so "Dune" does not match "dune". A row without an author compares
    // as empty and cannot match, since the file's author is known to be non-empty here. As in the
    // hash query, a row with an import status is passed over.
    for (const Book &book : books)
        if (book.title == title && book.author.value_or(QString()) == author && !book.importStatus)
            return book;
    return std::nullopt;
}

// A key is left out when the document does not name the value. findLibraryBook then reads an empty
// string for it and gives up the title and author match.
QVariantMap StandaloneBookViewer::epubTitleAndAuthor(const QByteArray &epubBytes)
{
    const EpubMetadata metadata = extractEpubMetadataFallback(epubBytes);
    QVariantMap out;
    if (metadata.title)
        out.insert(QStringLiteral("title"), *metadata.title);
    if (metadata.author)
        out.insert(QStringLiteral("author"), *metadata.author);
    return out;
}

// Runs once per viewer. Expected failures call _fail and return; other exceptions leave their text
// in failure, which is shown after the handler if the viewer still exists.
QCoro::Task<> StandaloneBookViewer::_load()
{
    QPointer<StandaloneBookViewer> self(this);
    QString failure;
    try {
        AppDatabase *database = _context.database();
        BookService *books = _context.bookService();
        if (!database || !books)
            throw std::runtime_error("the library is not available");
        if (!QFileInfo(_filePath).isFile()) {
            _fail(QStringLiteral("File does not exist: ") + _filePath);
            co_return;
        }
        _setStatus(QStringLiteral("Checking library for book..."));
        std::optional<Book> book = findLibraryBook(_filePath, *database, books->currentUserId(), _metadataReader);
        if (!book) {
            _setStatus(QStringLiteral("Importing book to library..."));
            // The copy lives in the coroutine frame, so it outlasts the viewer if that is closed
            // during the import.
            const QString path = _filePath;
            co_await books->importOrReuseFromPath(path);
            // The window may have been closed while the import ran; reading _filePath or
            // _metadataReader below would then touch a destroyed object.
            if (!self)
                co_return;
            book = findLibraryBook(_filePath, *database, books->currentUserId(), _metadataReader);
        }
        // The import ended without throwing, yet no ready row matches the file.
        if (!book) {
            _fail(_importFailureText(*database));
            co_return;
        }
        // The book's original whose library copy was lost or damaged mends
        // the copy, and the reader opens the book with its notes.
        try {
            const Book found = *book;
            const QString original = _filePath;
            const bool restored = co_await books->restoreDamagedCopy(found, original) != RestoredCopy::none;
            if (!self)
                co_return;
            // Reads the row again after a repair so the reader gets its current values, such as
            // filePath; if the row cannot be found, the earlier one is used.
            if (restored)
                book = database->getBookByUuid(found.uuid, found.userId).value_or(found);
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to restore the library's copy of ") + book->uuid
                                                 + QStringLiteral(": ") + QString::fromUtf8(e.what());
            // The damaged copy would not open: the window says what
            // happened instead, with the technical line behind Details.
            if (self) {
                _fail(RestoreFailureNotice::text(book->title, e, AppLocalizations::ofOrEnglish(this)));
                RestoreFailureNotice::show(this, book->title, e);
            }
            co_return;
        }
        QWidget *reader = _readerFactory
                              ? _readerFactory(*book, _isSubWindow)
                              : createReaderScreen(_context, book->filePath, book->uuid, book->format, _isSubWindow);
        _reader = reader;
        // A shell swaps the two screens itself. The other branches serve a viewer that has no
        // shell around it.
        if (WindowNavigator *shell = WindowNavigator::of(this)) {
            shell->replace(this, reader);
        } else if (parentWidget() && parentWidget()->layout()) {
            // Outside a shell (tools): the reader takes the viewer's place.
            parentWidget()->layout()->replaceWidget(this, reader);
            // replaceWidget takes the viewer out of the layout but leaves it a child of the same
            // parent, so it has to be hidden. Deletion is deferred because replaced is still
            // emitted from this object below.
            hide();
            deleteLater();
        } else {
            // With no parent layout to use, the viewer stays alive and hosts the reader in its own
            // layout.
            reader->setParent(this);
            layout()->addWidget(reader);
        }
        emit replaced(reader);
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self)
        _fail(QStringLiteral("Error: ") + failure);
}

// Looks for a storage cause in two steps: the reason the database gives for being read-only, then
// a write probe at the database's path. A probe that answers "other" explains nothing to the user,
// so the general text is used instead.
QString StandaloneBookViewer::_importFailureText(AppDatabase &database) const
{
    // The import logs its own error; a disk that cannot take the book is
    // what a user can act on.
    std::optional<WriteFailure> failure;
    // An exception here is dropped so that the probe still gets its turn.
    try {
        if (database.isReadOnly())
            failure = database.readOnlyReason();
    } catch (const std::exception &) {
    }
    if (!failure) {
        const WriteFailure probed = WriteFailure::probe(database.executor().path(), {});
        if (probed.reason != WriteFailure::Reason::other)
            failure = probed;
    }
    if (!failure)
        return QStringLiteral("Failed to load book metadata after import.");
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    // completeBaseName drops only the last suffix: "dune.part1.epub" is shown as "dune.part1".
    return WriteFailureNotice::text(l10n.importFailedBook(QFileInfo(_filePath).completeBaseName()), *failure, l10n);
}

// A window of its own is closed through the window control channel; otherwise the viewer is popped
// from its shell, and without a shell the click does nothing.
void StandaloneBookViewer::_leave()
{
    if (_isSubWindow) {
        closeReaderWindow(this, _context.channels().windowControl, QtDebugMsg);
        return;
    }
    if (WindowNavigator *shell = WindowNavigator::of(this))
        shell->pop();
}
