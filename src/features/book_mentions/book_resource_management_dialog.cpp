/*
 * Shows what is stored for one book, its embeddings and its book mentions, and lets the user
 * generate or clear either. Each action changes the busy flags, the error and the progress fields,
 * then calls _rebuild(), which throws away both rows and makes them anew from that state. Finished
 * work ends in loadAggregates(), which recounts the stored rows and rebuilds. The long actions are
 * coroutines that can outlive the dialog, so after a suspension they check a QPointer to it before
 * they touch a member. Generating embeddings and scanning mentions exclude each other through
 * _embeddingBusy and _mentionBusy, and both use the one scanner kept in _openedScanner.
 */
#include "features/book_mentions/book_resource_management_dialog.h"

#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/utils/log_categories.h"
#include "features/ai_context/chapter_embedding_controller.h"
#include "features/ai_context/chapter_talk_request.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "reader_stores/book_mention_record.h"
#include "reader_stores/book_mention_resource_service.h"
#include "features/book_mentions/book_resource_scanner.h"
#include "features/book_mentions/resource_row.h"
#include "shared/widgets/scheme_colors.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// A window darker than mid lightness gets the pale red and a lighter one the deep red, so the
// error stands out on both.
QColor bookResourceErrorColor(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128 ? QColor(0xF2, 0xB8, 0xB5)
                                                                       : QColor(0xB3, 0x26, 0x1E);
}

// The object name matters beyond lookup: _applyTextColor() skips labels called "statusText", which
// keeps the colour given here.
QLabel *bookResourceStatusLabel(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("statusText"));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The caller sets the range. Qt draws a range of 0 to 0 as a busy bar without a known end.
QProgressBar *bookResourceBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("statusProgress"));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

// Also true for an empty map, so a chapter without paragraphs is treated like one of blank ones.
bool bookResourceAllBlank(const QMap<int, QString> &paragraphs)
{
    for (const QString &text : paragraphs)
        if (!text.trimmed().isEmpty())
            return false;
    return true;
}

} // namespace

BookResourceManagementDialog::BookResourceManagementDialog(BookResourceDialogServices services, Book book,
                                                           QWidget *parent)
    : QDialog(parent)
    , _services(std::move(services))
    , _book(std::move(book))
{
    setObjectName(QStringLiteral("bookResourceManagementDialog"));
    setWindowTitle(QStringLiteral("Book Resource Management"));
    setModal(true);
    AppTheme::apply(this, AppTheme::of(parent));

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Book Resource Management"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto *subtitle = new QLabel(QFontMetrics(font()).elidedText(_book.title, Qt::ElideRight, kContentWidth), this);
    subtitle->setObjectName(QStringLiteral("dialogSubtitle"));
    QPalette muted = subtitle->palette();
    muted.setColor(QPalette::WindowText, SchemeColors::of(this).onSurfaceVariant);
    subtitle->setPalette(muted);
    layout->addWidget(subtitle);
    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(QStringLiteral("dialogError"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _errorLabel->setFixedWidth(kContentWidth);
    layout->addWidget(_errorLabel);

    auto *content = new QWidget(this);
    content->setFixedWidth(kContentWidth);
    _rows = new QVBoxLayout(content);
    _rows->setContentsMargins(0, 8, 0, 0);
    _rows->setSpacing(0);
    layout->addWidget(content);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Download progress reaches the embedding row this way. With the dialog as the receiver, Qt
    // drops the connection when the dialog is destroyed.
    if (_services.modelManager)
        connect(_services.modelManager, &LocalEmbeddingModelManager::changed, this,
                &BookResourceManagementDialog::_rebuild);
    // The order matters: this fills _aggregates before it returns, and scanUnstoredChapters()
    // gives up at once without them. Both need _rows and _errorLabel, which _rebuild() writes to.
    loadAggregates();
    // The returned task is not kept. A QCoro task starts at once and runs on by itself, so the
    // constructor does not wait for the scan.
    scanUnstoredChapters();
    // Again now that the children exist: a palette set before them does not
    // reach widgets polished under the window's style sheet.
    AppTheme::apply(this, AppTheme::of(parent));
    _applyTextColor(this);
}

void BookResourceManagementDialog::_applyTextColor(QWidget *root)
{
    // Labels without a colour of their own (the headings, the rows' titles)
    // take the scheme's text colour, which the theme's style sheet leaves
    // unset for a dialog window.
    const QColor text = SchemeColors::of(this).onSurface;
    // The search goes through all descendants, so _rebuild() can pass a freshly made row and the
    // constructor the whole dialog. The labels skipped here carry a colour of their own.
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->objectName() == QLatin1String("statusText") || label == _errorLabel
            || label->objectName() == QLatin1String("dialogSubtitle"))
            continue;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
    }
}

BookResourceManagementDialog::~BookResourceManagementDialog() = default;

// Accepting and rejecting both end here, so Close and Escape stop the work too. The object may
// live on after closing, which is why the loops test this flag as well as the guard pointer.
void BookResourceManagementDialog::done(int result)
{
    // A running scan or embedding run stops after its current chapter.
    _disposed = true;
    QDialog::done(result);
}

QString BookResourceManagementDialog::_userId() const
{
    return _services.mentions.userId();
}

void BookResourceManagementDialog::loadAggregates()
{
    AppDatabase *database = _services.mentions.database;
    if (!database) {
        _rebuild();
        return;
    }
    const QString user = _userId();
    try {
        // Counted in a local and assigned at the end, so a read that fails halfway leaves the
        // previous counts on display next to the error.
        Aggregates counts;
        for (const ChapterResource &row : database->getChapterResources(_book.uuid, user)) {
            if (row.resourceType != QLatin1String("book_mentions"))
                continue;
            // Counted before decoding: a chapter was scanned even if it holds no mentions or a
            // value that cannot be read. Three rows with 4 mentions, none and a broken value give
            // 3 scanned chapters, 4 mentions and 1 chapter with mentions.
            ++counts.scannedChapterCount;
            try {
                const int mentions =
                    int(BookMentionRecord::listFromJsonText(row.resourceValue.value_or(QString())).size());
                counts.mentionCount += mentions;
                if (mentions > 0)
                    ++counts.mentionChapterCount;
            } catch (const std::exception &) {
                // A value that does not decode holds no mentions we can show.
            }
        }
        const ChapterEmbeddingCounts embedded = database->countChapterEmbeddingsForBook(_book.uuid, user);
        counts.chunkCount = embedded.rowCount;
        counts.embeddedChapterCount = embedded.chapterCount;
        _aggregates = counts;
    } catch (const std::exception &e) {
        const QString failure = QString::fromUtf8(e.what());
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read book resources: ") + failure;
        _error = QStringLiteral("Failed to read book resources: ") + failure;
    }
    // An _error set earlier by an action is not cleared here, so it is still shown after the
    // recount.
    _rebuild();
}

// Opens the scanner on first use and returns the same one afterwards. The pointer stays owned by
// the dialog. Null means either that the dialog is gone or that the book cannot be opened, so
// callers check their own guard before they look at the result.
QCoro::Task<BookResourceScanner *> BookResourceManagementDialog::_scanner()
{
    if (_openedScanner)
        co_return _openedScanner.get();
    QPointer<BookResourceManagementDialog> self(this);
    // The copy sits in the coroutine frame, so it remains valid if the dialog is destroyed while
    // the open is suspended.
    const Book book = _book;
    std::unique_ptr<BookResourceScanner> scanner = co_await BookResourceScanner::open(book, _services.mentionService);
    if (!self)
        co_return nullptr;
    if (!scanner) {
        // Just noted here; the caller's closing loadAggregates() rebuilds and makes it visible.
        _error = BookResourceScanner::unavailableMessage;
        co_return nullptr;
    }
    _openedScanner = std::move(scanner);
    co_return _openedScanner.get();
}

QCoro::Task<> BookResourceManagementDialog::generateEmbeddings()
{
    if (_embeddingBusy || _mentionBusy)
        co_return;
    QPointer<BookResourceManagementDialog> self(this);
    LocalEmbeddingModelManager *models = _services.modelManager;
    // Set before the first suspension, so a second press while the model loads is turned away by
    // the check above.
    _embeddingBusy = true;
    _embeddingFailure.reset();
    _error.reset();
    _rebuild();
    if (models) {
        co_await models->init();
        if (!self)
            co_return;
    }
    if (!models || models->status() != LocalEmbeddingModelManager::Status::ready) {
        // The user presses again once the download is done; the section
        // follows it through the manager's notifications.
        _embeddingBusy = false;
        _rebuild();
        if (models)
            models->startDownload();
        co_return;
    }
    BookResourceScanner *scanner = co_await _scanner();
    if (!self)
        co_return;
    QPointer<BookResourceScanner> guardedScanner(scanner);
    const QString user = _userId();
    AppDatabase *database = _services.mentions.database;
    // Without a scanner the list is empty, the loop is passed over and the run ends normally with
    // the error that _scanner() left.
    const QStringList paths = scanner ? scanner->chapterPaths() : QStringList();
    for (int i = 0; i < paths.size() && scanner; ++i) {
        if (_disposed || !guardedScanner)
            break;
        const QString path = paths[i];
        _embeddingProgress = QStringLiteral("Embedding chapter %1 / %2").arg(i + 1).arg(paths.size());
        _rebuild();
        QMap<int, QString> paragraphs;
        QString failure;
        try {
            paragraphs = co_await scanner->paragraphsFor(path);
        } catch (const std::exception &e) {
            // The message is kept for after the guard check below, since the dialog may have gone
            // while the chapter was being read.
            failure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        // One unreadable chapter is logged and skipped. A failed embedding further down ends the
        // whole run instead.
        if (!failure.isNull()) {
            qCWarning(lcLibrary).noquote()
                << QStringLiteral("Failed to read chapter %1 for its embeddings: %2").arg(path, failure);
            continue;
        }
        if (bookResourceAllBlank(paragraphs) || !guardedScanner)
            continue;
        ChapterTalkRequest request;
        request.bookUuid = _book.uuid;
        request.bookTitle = _book.title;
        request.chapterPath = path;
        request.chapterTitle = scanner->chapterTitleFor(path);
        request.tocItem = TocItem{request.chapterTitle, path, 1, false, std::nullopt, {}};
        // QMap iterates by ascending key, so the paragraphs enter the request in the order of
        // their numbers, each with its number.
        for (auto it = paragraphs.cbegin(); it != paragraphs.cend(); ++it)
            request.paragraphs.append({it.key(), it.value()});
        // As a child of the dialog the controller is destroyed with it, and the QPointer then
        // turns null. One is made per chapter and released after use, so they do not pile up while
        // the dialog stays open.
        QPointer<ChapterEmbeddingController> controller =
            new ChapterEmbeddingController(_services.embeddingProviders, this);
        co_await controller->sync(request, database, user);
        if (!self)
            co_return;
        const bool failed = controller && controller->status() == ChapterEmbeddingStatus::failed;
        const std::optional<QString> error = controller ? controller->error() : std::nullopt;
        if (controller)
            controller->deleteLater();
        if (failed) {
            // A blank message would leave "Failed: " with nothing after it, so it is replaced. The
            // break leaves the remaining chapters untried.
            _embeddingFailure = error && !error->trimmed().isEmpty() ? *error : QStringLiteral("unknown error");
            break;
        }
    }
    // Progress and busy flag are cleared before the reload, because its rebuild reads them to
    // choose the status text and to offer the buttons again.
    _embeddingProgress.reset();
    _embeddingBusy = false;
    loadAggregates();
}

QCoro::Task<> BookResourceManagementDialog::clearEmbeddings()
{
    if (_embeddingBusy)
        co_return;
    AppDatabase *database = _services.mentions.database;
    _error.reset();
    try {
        // Thrown to reach the handler below, so a missing database is logged and shown like a
        // failed delete.
        if (!database)
            throw std::runtime_error("No database is open.");
        database->deleteChapterEmbeddingsForBook(_book.uuid, _userId());
        // Reached after the delete went through; if it throws, the earlier failure stays on
        // display.
        _embeddingFailure.reset();
    } catch (const std::exception &e) {
        const QString failure = QString::fromUtf8(e.what());
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to clear chapter embeddings: ") + failure;
        _error = QStringLiteral("Failed to clear chapter embeddings: ") + failure;
    }
    loadAggregates();
}

QCoro::Task<> BookResourceManagementDialog::generateMentions()
{
    if (_mentionBusy || _embeddingBusy)
        co_return;
    QPointer<BookResourceManagementDialog> self(this);
    _mentionBusy = true;
    _error.reset();
    _rebuild();
    BookResourceScanner *scanner = co_await _scanner();
    if (!self)
        co_return;
    // When the book cannot be opened the scan is left out, but the busy flag is still released
    // below and the error shown.
    if (scanner) {
        _scanning = true;
        _scanDone = 0;
        _scanTotal = int(scanner->chapterPaths().size());
        _rebuild();
        // False means the dialog no longer exists, so not even the busy flag may be touched.
        if (!co_await _scanMentions(scanner, {}))
            co_return;
    }
    _mentionBusy = false;
    loadAggregates();
}

QCoro::Task<> BookResourceManagementDialog::scanUnstoredChapters()
{
    // Reading a book stores the chapters shown; the others are not known to
    // hold no titles. A book with nothing stored was never scanned: Generate
    // is the reader's to press. The stored counts show meanwhile.
    AppDatabase *database = _services.mentions.database;
    if (_completing || _mentionBusy || _embeddingBusy || !database || !_aggregates
        || _aggregates->scannedChapterCount <= 0)
        co_return;
    const QString user = _userId();
    QSet<QString> stored;
    try {
        for (const ChapterResource &row : database->getChapterResources(_book.uuid, user))
            if (row.resourceType == QLatin1String("book_mentions"))
                stored.insert(row.chapterPath);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read book resources: ") + QString::fromUtf8(e.what());
        co_return;
    }
    QPointer<BookResourceManagementDialog> self(this);
    // Marks the quiet opening phase. It keeps a second completion from starting, yet leaves the
    // busy flags alone, so the Generate buttons stay usable meanwhile.
    _completing = true;
    if (!_openedScanner) {
        // Quietly: a book whose file is not here keeps its stored counts.
        std::unique_ptr<BookResourceScanner> opened = co_await BookResourceScanner::open(_book, _services.mentionService);
        if (!self)
            co_return;
        // An action started during the wait may have opened a scanner already and be using its
        // pointer. Replacing it would destroy that one, so the later arrival is dropped.
        if (!_openedScanner)
            _openedScanner = std::move(opened);
    }
    _completing = false;
    BookResourceScanner *scanner = _openedScanner.get();
    // Generate, pressed meanwhile, scans the whole book itself.
    if (!scanner || _disposed || _mentionBusy || _embeddingBusy)
        co_return;
    const QStringList paths = scanner->chapterPaths();
    // Counted path by path, not by subtracting sizes, since stored rows may name paths the scanner
    // does not list. With 12 chapters and 9 stored paths, 8 of them listed, 4 are missing, not 3.
    const int missing = int(std::count_if(paths.cbegin(), paths.cend(),
                                          [&stored](const QString &p) { return !stored.contains(p); }));
    if (missing == 0)
        co_return;
    _mentionBusy = true;
    _scanning = true;
    _scanDone = 0;
    // The progress counts just the chapters still to be read; the scan itself is told to skip the
    // stored ones.
    _scanTotal = missing;
    _rebuild();
    if (!co_await _scanMentions(scanner, stored))
        co_return;
    _mentionBusy = false;
    loadAggregates();
}

// The part shared by the full scan and the completing scan. Returns false when the dialog was
// destroyed meanwhile and true otherwise, even if closing it cut the scan short. It resets
// _scanning, while _mentionBusy is left to the caller.
QCoro::Task<bool> BookResourceManagementDialog::_scanMentions(BookResourceScanner *scanner, QSet<QString> skipPaths)
{
    QPointer<BookResourceManagementDialog> self(this);
    // Both callbacks hold the guard instead of a bare this, as the scanner may call them after the
    // dialog has gone.
    const BookResourceScanner::ProgressCallback onProgress = [self](int done, int total, int) {
        if (!self)
            return;
        self->_scanDone = done;
        self->_scanTotal = total;
        self->_rebuild();
    };
    const std::function<bool()> shouldContinue = [self] { return self && !self->_disposed; };
    co_await scanner->extractAllBookMentions(_services.mentions.database, onProgress, shouldContinue, _userId(),
                                             std::move(skipPaths));
    if (!self)
        co_return false;
    _scanning = false;
    co_return true;
}

QCoro::Task<> BookResourceManagementDialog::clearMentions()
{
    if (_mentionBusy)
        co_return;
    // A failed clear shows its error and frees the section again.
    _error.reset();
    try {
        if (!_services.mentions.database)
            throw std::runtime_error("No database is open.");
        // The service does the clearing when there is one; without it the rows are deleted from
        // the database directly.
        if (_services.mentionService)
            _services.mentionService->clearForBook(_book.uuid, _services.mentions.database, _userId());
        else
            _services.mentions.database->deleteChapterResourcesForBook(_book.uuid, _userId());
    } catch (const std::exception &e) {
        const QString failure = QString::fromUtf8(e.what());
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to clear book mentions: ") + failure;
        _error = QStringLiteral("Failed to clear book mentions: ") + failure;
    }
    loadAggregates();
    co_return;
}

// The first state that applies wins: a failure hides progress, and progress hides a download. An
// empty result means the state is not known yet or work is starting, and _buildEmbeddingStatus()
// shows a busy bar for it.
QString BookResourceManagementDialog::embeddingStatusText() const
{
    using Status = LocalEmbeddingModelManager::Status;
    if (_embeddingFailure)
        return QStringLiteral("Failed: ") + *_embeddingFailure;
    if (_embeddingProgress)
        return *_embeddingProgress;
    if (_services.modelManager && _services.modelManager->status() == Status::downloading)
        return QStringLiteral("Downloading embedding model…");
    if (_embeddingBusy || !_aggregates)
        return {};
    if (_aggregates->chunkCount <= 0)
        return QStringLiteral("Not generated yet.");
    return QStringLiteral("%1 chunk(s) embedded across %2 chapter(s)")
        .arg(_aggregates->chunkCount)
        .arg(_aggregates->embeddedChapterCount);
}

QString BookResourceManagementDialog::mentionStatusText() const
{
    if (_scanning)
        return QStringLiteral("Scanning chapter %1 / %2").arg(_scanDone).arg(_scanTotal);
    if (_mentionBusy || !_aggregates)
        return {};
    // Never scanned and scanned without a find are told apart, so a book with 5 scanned chapters
    // and no mentions reads "0 mention(s) in 5 chapter(s) scanned".
    if (_aggregates->scannedChapterCount <= 0)
        return QStringLiteral("Not generated yet.");
    if (_aggregates->mentionCount <= 0)
        return QStringLiteral("0 mention(s) in %1 chapter(s) scanned").arg(_aggregates->scannedChapterCount);
    return QStringLiteral("%1 mention(s) across %2 chapter(s)")
        .arg(_aggregates->mentionCount)
        .arg(_aggregates->mentionChapterCount);
}

// The branches follow the order of embeddingStatusText(); if the two drift apart, a text appears
// with the wrong bar or colour.
QWidget *BookResourceManagementDialog::_buildEmbeddingStatus()
{
    using Status = LocalEmbeddingModelManager::Status;
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const SchemeColors scheme = SchemeColors::of(this);
    const QString text = embeddingStatusText();
    if (_embeddingFailure) {
        layout->addWidget(bookResourceStatusLabel(text, bookResourceErrorColor(this), box));
    } else if (_embeddingProgress) {
        QProgressBar *bar = bookResourceBar(box);
        bar->setRange(0, 0);
        layout->addWidget(bar);
        layout->addWidget(bookResourceStatusLabel(text, scheme.onSurface, box));
    } else if (_services.modelManager && _services.modelManager->status() == Status::downloading) {
        QProgressBar *bar = bookResourceBar(box);
        const std::optional<double> progress = _services.modelManager->downloadProgress();
        // Progress is a fraction scaled to thousandths, so 0.425 sets the bar to 425. While it is
        // unknown the range is 0 to 0, a busy bar.
        bar->setRange(0, progress ? 1000 : 0);
        bar->setValue(int(progress.value_or(0.0) * 1000));
        layout->addWidget(bar);
        layout->addWidget(bookResourceStatusLabel(text, scheme.onSurface, box));
    } else if (text.isEmpty()) {
        QProgressBar *bar = bookResourceBar(box);
        bar->setRange(0, 0);
        layout->addWidget(bar);
    } else {
        // The wording is compared to pick the muted colour, so it must be changed here and in
        // embeddingStatusText() together.
        layout->addWidget(bookResourceStatusLabel(
            text, text == QLatin1String("Not generated yet.") ? scheme.onSurfaceVariant : scheme.onSurface, box));
    }
    return box;
}

QWidget *BookResourceManagementDialog::_buildMentionStatus()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const SchemeColors scheme = SchemeColors::of(this);
    const QString text = mentionStatusText();
    if (_scanning) {
        QProgressBar *bar = bookResourceBar(box);
        // A total of 0 also yields a busy bar, until the scan reports a real one.
        bar->setRange(0, std::max(_scanTotal, 0));
        bar->setValue(_scanDone);
        layout->addWidget(bar);
        layout->addWidget(bookResourceStatusLabel(text, scheme.onSurface, box));
    } else if (text.isEmpty()) {
        QProgressBar *bar = bookResourceBar(box);
        bar->setRange(0, 0);
        layout->addWidget(bar);
    } else {
        layout->addWidget(bookResourceStatusLabel(
            text, text == QLatin1String("Not generated yet.") ? scheme.onSurfaceVariant : scheme.onSurface, box));
    }
    return box;
}

void BookResourceManagementDialog::_rebuild()
{
    _errorLabel->setVisible(_error.has_value());
    if (_error) {
        _errorLabel->setText(*_error);
        QPalette palette = _errorLabel->palette();
        palette.setColor(QPalette::WindowText, bookResourceErrorColor(this));
        _errorLabel->setPalette(palette);
    }
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A press on a row's button can lead here while that button's signal is still being
            // handled, so the row is deleted later, not at once. Until then it is still a child of
            // the dialog, and hiding it keeps it from being drawn over the new rows.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() gives the layout item to the caller, and deleting it does not delete its
        // widget.
        delete item;
    }
    auto divider = [this] {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, SchemeColors::withOpacity(SchemeColors::of(this).onSurface, 0.12));
        line->setPalette(palette);
        return line;
    };
    QPointer<BookResourceManagementDialog> self(this);
    // Either kind of work withholds all four actions; an action that is not available is passed to
    // its row as an empty function.
    const bool anyBusy = _embeddingBusy || _mentionBusy;
    std::function<void()> generateEmbedding;
    std::function<void()> clearEmbedding;
    if (!anyBusy)
        generateEmbedding = [self] {
            if (self)
                self->generateEmbeddings();
        };
    // Clear is offered when the last count found something to delete, so it disappears after a
    // clear that worked.
    if (!anyBusy && _aggregates && _aggregates->chunkCount > 0)
        clearEmbedding = [self] {
            if (self)
                self->clearEmbeddings();
        };
    _embeddingRow = new ResourceRow(QStringLiteral("Embedding (vector)"), _buildEmbeddingStatus(), generateEmbedding,
                                    clearEmbedding);
    _embeddingRow->setObjectName(QStringLiteral("embeddingRow"));
    _rows->addWidget(_embeddingRow);
    _rows->addWidget(divider());

    std::function<void()> generateMention;
    std::function<void()> clearMention;
    if (!anyBusy)
        generateMention = [self] {
            if (self)
                self->generateMentions();
        };
    if (!anyBusy && _aggregates && _aggregates->scannedChapterCount > 0)
        clearMention = [self] {
            if (self)
                self->clearMentions();
        };
    _mentionRow = new ResourceRow(QStringLiteral("Book mentions"), _buildMentionStatus(), generateMention, clearMention);
    _mentionRow->setObjectName(QStringLiteral("mentionRow"));
    _rows->addWidget(_mentionRow);
    _applyTextColor(_embeddingRow);
    _applyTextColor(_mentionRow);
    // Children added to a window that is already visible start out hidden, so the new widgets are
    // shown explicitly.
    for (int i = 0; i < _rows->count(); ++i)
        if (QWidget *widget = _rows->itemAt(i)->widget())
            widget->show();
    // Rows made after the theme took effect keep the light palette; the
    // window's palette set afresh reaches them.
    if (property("quorvelAppTheme").isValid()) {
        // Setting a palette equal to the current one has no effect in Qt. Resetting it first makes
        // the next call a real change that is passed down to the new rows.
        setPalette(QPalette());
        setPalette(AppTheme::paletteFor(AppTheme::of(this)));
    }
    // Emitted last, so a listener finds the new rows in place.
    emit stateChanged();
}
