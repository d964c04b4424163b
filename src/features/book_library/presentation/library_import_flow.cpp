/*
 * Takes book files from the picker or from a drop to the library import, asking the user the
 * questions that stand in between. Both entry points end in _handleImportFiles, which filters MOBI
 * files, checks each remaining file against the library, may ask about cloud sync, and only then
 * hands the batch to the backend. Each imported book comes back through a callback that emits
 * bookImported and may start an upload, while the failures come back together and are turned into
 * one message. The steps are coroutines, so the flow or its host may be gone when one resumes; a
 * QPointer to the flow and _mounted() are tested before either is used again.
 */
#include "features/book_library/presentation/library_import_flow.h"

#include "core/utils/log_categories.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "services/window_navigator.h"
#include "shared/widgets/book_file_dialog.h"
#include "features/book_library/presentation/library_import_backend.h"
#include "features/book_library/presentation/widgets/auto_cloud_sync_dialog.h"
#include "features/book_library/presentation/widgets/mobi_convert_dialog.h"
#include "features/books/book_service.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/restore_failure_notice.h"
#include "shared/widgets/write_failure_notice.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>

// Takes ownership of the backend. The picker is held as a member that starts out as pickBookFiles,
// and pickAndImport calls it only through that member.
LibraryImportFlow::LibraryImportFlow(std::unique_ptr<LibraryImportBackend> backend, QWidget *host, QObject *parent)
    : QObject(parent)
    , _backend(std::move(backend))
    , _host(host)
    , _picker(&LibraryImportFlow::pickBookFiles)
{
}

// Defined here, where LibraryImportBackend is a complete type: the unique_ptr needs the full type
// to delete it.
LibraryImportFlow::~LibraryImportFlow() = default;

// Answers none when no path was chosen, so a caller can tell a cancelled dialog from a list of
// files. It uses no member of the flow and thus needs no check after the wait.
QCoro::Task<std::optional<std::vector<ChosenBookFile>>> LibraryImportFlow::pickBookFiles(QWidget *parent)
{
    const AppLocalizations *texts = AppLocalizations::of(parent);
    const QString objectName = QStringLiteral("importFileDialog");
    const QString title = texts ? texts->importBook() : QStringLiteral("Import Book");
    const QStringList paths = co_await BookFileDialog::pick(parent, objectName, title, true);
    if (paths.isEmpty())
        co_return std::nullopt;
    std::vector<ChosenBookFile> files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        files.push_back(ChosenBookFile{info.fileName(), path, info.size()});
    }
    co_return files;
}

// Errors from the picker and from the whole import run end up in one place here: the catch keeps
// only the text, and the notice is shown after the try block, once flow and host are known to be
// there.
QCoro::Task<> LibraryImportFlow::pickAndImport()
{
    // A co_await can resume after this object was deleted. The guard lives in the coroutine's own
    // frame, so it can be tested then, and it must be tested before any member is touched,
    // _mounted() included.
    QPointer<LibraryImportFlow> self(this);
    QString failure;
    try {
        const std::optional<std::vector<ChosenBookFile>> picked = co_await _picker(_host.data());
        if (!self || !picked || picked->empty())
            co_return;
        // Choosing files is enough to complete the guidance task: it is marked before the import
        // starts, whatever becomes of the files afterwards.
        _backend->completeImportGuidance();
        if (_mounted())
            co_await _handleImportFiles(*picked);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // isNull, not isEmpty: an exception with an empty text still gives a non-null string and so is
    // still reported. Null means that nothing was thrown.
    if (failure.isNull() || !self || !_mounted())
        co_return;
    const AppLocalizations *texts = AppLocalizations::of(_host);
    CopyableSnackBar::show(_host, texts ? texts->importFailed(failure) : QStringLiteral("Import failed: ") + failure);
}

// Keeps the order of the dropped paths and counts what it leaves out. Folders and paths that do
// not exist fail isFile. The suffix is what follows the last dot, in lower case, so "Novel.EPUB"
// is looked up as "epub"; entries of kBookExtensions must be lower case and without the dot.
LibraryImportFlow::DroppedItems LibraryImportFlow::sortDroppedPaths(const QStringList &paths)
{
    DroppedItems items;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isFile() || !kBookExtensions.contains(info.suffix().toLower())) {
            ++items.ignored;
            continue;
        }
        // A size that cannot be read does not disqualify the file: it stays in the batch with size
        // 0 and is not counted as ignored.
        qint64 size = info.size();
        if (size < 0) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read the size of ") + path;
            size = 0;
        }
        items.files.push_back(ChosenBookFile{info.fileName(), path, size});
    }
    return items;
}

// Started outside the coroutine: GCC 12 loses captures of lambda temporaries
// inside a coroutine body.
QFuture<LibraryImportFlow::DroppedItems> LibraryImportFlow::_sortOnWorker(const QStringList &paths)
{
    // The lambda holds its own copy of the paths and no pointer to the flow, so the worker may
    // outlive both the caller's list and this object. File system queries can block on a slow
    // drive, which is why they stay off the calling thread.
    return QtConcurrent::run([paths] { return sortDroppedPaths(paths); });
}

// The list is taken by value because a coroutine keeps its parameters in its frame; a reference
// could dangle after the first suspension. Of three dropped items with one folder among them, the
// notice says 1 was ignored and the other two go on to the import.
QCoro::Task<> LibraryImportFlow::importDroppedPaths(QStringList paths)
{
    QPointer<LibraryImportFlow> self(this);
    QString failure;
    try {
        const QFuture<DroppedItems> sorting = _sortOnWorker(paths);
        const DroppedItems items = co_await sorting;
        if (!self)
            co_return;
        if (items.ignored > 0 && _mounted()) {
            const AppLocalizations *texts = AppLocalizations::of(_host);
            CopyableSnackBar::show(_host,
                                   texts ? texts->droppedItemsIgnored(items.ignored)
                                         : QStringLiteral("%1 dropped items were ignored. Only EPUB, MOBI, AZW and "
                                                          "PDF files can be imported.")
                                               .arg(items.ignored),
                                   std::nullopt, false);
        }
        if (!items.files.empty())
            co_await _handleImportFiles(items.files);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isNull())
        co_return;
    // Logged before the flow and host are checked, so a failure that arrives after the screen has
    // closed still leaves a trace.
    qCWarning(lcLibrary).noquote() << QStringLiteral("book_manage_screen: Error processing dropped files: ") + failure;
    if (!self || !_mounted())
        co_return;
    const AppLocalizations *texts = AppLocalizations::of(_host);
    CopyableSnackBar::show(_host, texts ? texts->processDroppedFilesFailed(failure)
                                        : QStringLiteral("Failed to process dropped files: ") + failure);
}

// Answers the files that may go on. Without MOBI files the list passes through unasked; otherwise
// the stored choice decides, or the dialog when that choice is ask. An empty answer also stands
// for a flow or host that has gone, and the caller ends its run on it.
QCoro::Task<std::vector<ChosenBookFile>> LibraryImportFlow::_filterMobiFilesByUserChoice(
    std::vector<ChosenBookFile> files)
{
    QPointer<LibraryImportFlow> self(this);
    std::vector<ChosenBookFile> mobi;
    std::vector<ChosenBookFile> others;
    // The split is only for counting and for dropping the MOBI files. Where they are accepted the
    // original list is returned, so the files keep the order in which they were chosen.
    for (const ChosenBookFile &file : files)
        (BookService::isMobiFileName(file.name) ? mobi : others).push_back(file);
    if (mobi.empty())
        co_return files;
    switch (_backend->mobiConversionChoice()) {
    case MobiConversionChoice::always:
        co_return files;
    case MobiConversionChoice::never:
        if (_mounted()) {
            const AppLocalizations *texts = AppLocalizations::of(_host);
            CopyableSnackBar::show(_host, texts ? texts->mobiImportDisabledHint()
                                                : QStringLiteral("MOBI import is turned off. You can change this in "
                                                                 "Settings → General."));
        }
        co_return others;
    case MobiConversionChoice::ask:
        break;
    }
    if (!_mounted())
        co_return {};
    // One question covers the whole batch: it gets the number of MOBI files and the name of the
    // first, which exists because an empty list returned earlier.
    const std::optional<MobiConvertDecision> decision =
        co_await MobiConvertDialog::show(_host, int(mobi.size()), mobi.front().name);
    if (!self)
        co_return {};
    // The choice is stored whichever way the user decided, so a remembered refusal becomes never
    // and later batches take that branch without a dialog.
    if (decision && decision->rememberChoice) {
        co_await _backend->setMobiConversionChoice(decision->convert ? MobiConversionChoice::always
                                                                     : MobiConversionChoice::never);
        if (!self)
            co_return {};
    }
    // A dialog closed without a decision counts as a refusal for this batch: the other files still
    // go on, and nothing is remembered.
    co_return decision && decision->convert ? files : others;
}

// Only words longer than kRun are changed. "my_long_book_name_here.epub" has 27 characters and
// gets a break after each underscore and after the dot; 25 letters without a separator get one
// break after the 20th. The result is for display only: the added characters are invisible but
// make it unequal to the real name.
QString LibraryImportFlow::breakableName(const QString &name)
{
    // A label wraps only where the text may break: a long name without
    // spaces gets zero-width spaces after its separators and every
    // kRun characters, so it wraps inside the dialog instead of running
    // past its edge. Short words stay as they are.
    constexpr int kRun = 20;
    const QChar zeroWidthSpace(0x200B);
    QString out;
    out.reserve(name.size() + name.size() / kRun + 8);
    int run = 0;
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isSpace()) {
            out += c;
            run = 0;
            wordStart = i + 1;
            continue;
        }
        // Where the word this character belongs to is long.
        qsizetype wordEnd = i;
        // The whole word is measured from wordStart, not from here, so the last characters of a
        // long word still count as part of it.
        while (wordEnd < name.size() && !name.at(wordEnd).isSpace())
            ++wordEnd;
        const bool longWord = wordEnd - wordStart > kRun;
        out += c;
        ++run;
        // Never between the halves of a surrogate pair.
        if (!longWord || c.isHighSurrogate() || i + 1 >= wordEnd)
            continue;
        if (run >= kRun || c == u'.' || c == u'_' || c == u'-' || c == u'/') {
            out += zeroWidthSpace;
            run = 0;
        }
    }
    return out;
}

// True only when the user chose to continue adding; Skip and closing the dialog both mean no. The
// dialog is opened without blocking, and the coroutine waits for its finished signal.
QCoro::Task<bool> LibraryImportFlow::_askAddDuplicate(QString fileName, QString existingTitle)
{
    const AppLocalizations *texts = AppLocalizations::of(_host);
    QWidget *parent = _host ? _host->window() : nullptr;
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("bookExistsDialog"));
    dialog->setModal(true);
    dialog->setWindowTitle(texts ? texts->bookExists() : QStringLiteral("Book Already Exists"));
    // The page shows through a window manager that draws no frame: the
    // surface carries its own edge.
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *surface = new QFrame(dialog);
    surface->setObjectName(QStringLiteral("bookExistsSurface"));
    ThemedStyle::set(surface, QStringLiteral("QFrame#bookExistsSurface { background: {surface};"
                                             " border: 1px solid {outlineVariant}; }"));
    outer->addWidget(surface);
    auto *column = new QVBoxLayout(surface);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto *title = new QLabel(dialog->windowTitle(), surface);
    title->setObjectName(QStringLiteral("bookExistsTitle"));
    title->setWordWrap(true);
    // A quarter larger than the text, whatever the text's size.
    QFont titleFont = title->font();
    // A font carries its size either in pixels or in points, and the other getter answers -1.
    // Scaling the one that is set turns 16 pixels into 20, or 10 points into 12.5.
    if (titleFont.pixelSize() > 0)
        titleFont.setPixelSize(qRound(titleFont.pixelSize() * 1.25));
    else
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    const QString shownName = breakableName(fileName);
    const QString shownTitle = breakableName(existingTitle);
    auto *text = new QLabel(texts ? texts->bookExistsDesc(shownName, shownTitle)
                                  : QStringLiteral("The book \"%1\" (same as \"%2\" in library) is already in your "
                                                   "library. Do you want to continue adding it?")
                                        .arg(shownName, shownTitle),
                            surface);
    text->setObjectName(QStringLiteral("description"));
    // File names and titles are foreign text: with the label's automatic format, one that contains
    // tags could be rendered as rich text instead of shown as it is.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    // The answers as in the app's other questions: a text button to
    // decline, a filled one to go on.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *skip = new QPushButton(texts ? texts->mobiConvertDecline() : QStringLiteral("Skip"), surface);
    skip->setObjectName(QStringLiteral("skip"));
    skip->setFlat(true);
    // Push buttons in a dialog are auto-default unless told otherwise. Without this, Skip would
    // take over the Enter key on gaining focus; now Enter stays with the default button.
    skip->setAutoDefault(false);
    ThemedStyle::set(skip, QStringLiteral("QPushButton { color: {primary}; border: none; padding: 8px 14px; }"
                                          "QPushButton:hover { background: {primary/0.08}; border-radius: 18px; }"));
    auto *add = new QPushButton(texts ? texts->continueAdding() : QStringLiteral("Continue Adding"), surface);
    add->setObjectName(QStringLiteral("continueAdding"));
    add->setDefault(true);
    ThemedStyle::set(add, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                         " border-radius: 18px; padding: 8px 18px; }"));
    row->addWidget(skip);
    row->addWidget(add);
    column->addLayout(row);
    connect(skip, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(add, &QPushButton::clicked, dialog, &QDialog::accept);
    // A window of its own inherits no theme from its opener.
    if (_host)
        AppTheme::apply(dialog, AppTheme::of(_host));
    // The width the window allows; the height is what the wrapped text
    // needs at that width, so no font size cuts its last line.
    const int width = std::min(kDuplicateTextMaxWidth,
                               WindowNavigator::dialogWidth(parent ? parent->width() : kDuplicateTextMaxWidth));
    dialog->setFixedWidth(width);
    // Measured last, when the texts, the layout and the theme are in place, since each of them can
    // change the height needed.
    dialog->setMinimumHeight(dialog->heightForWidth(width));
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    // The dialog belongs to the host's window and may have been destroyed with it during the wait.
    // It is deleted later, not at once, because this code may be running from within the dialog's
    // own finished signal.
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// Order matters here: the MOBI question comes first, so refused files are never compared with the
// library, and the sync question comes only when something is left to import. Nothing is imported
// until the loop is through, so leaving early imports none of the batch.
QCoro::Task<> LibraryImportFlow::_handleImportFiles(std::vector<ChosenBookFile> files)
{
    QPointer<LibraryImportFlow> self(this);
    // importHandled on every way out of this run.
    struct Done
    {
        QPointer<LibraryImportFlow> flow;
        // Runs when the coroutine's locals are destroyed, which covers each co_return as well as
        // an exception. In the latter case the signal is emitted before the caller resumes and
        // shows its error.
        ~Done()
        {
            if (flow)
                emit flow->importHandled();
        }
    } done{self};

    if (!_mounted())
        co_return;
    // Named arguments: GCC 12 mis-handles temporaries moved into a coroutine call.
    const std::vector<ChosenBookFile> picked = files;
    std::vector<ChosenBookFile> kept = co_await _filterMobiFilesByUserChoice(picked);
    if (!self || kept.empty())
        co_return;

    std::vector<ChosenBookFile> unique;
    for (const ChosenBookFile &file : kept) {
        // An error from this check is not caught here: it leaves the loop and ends the whole run,
        // unlike a failed restore, which costs only the one file.
        const std::optional<Book> duplicate = co_await _backend->findDuplicateByMD5(file);
        if (!self)
            co_return;
        if (!duplicate) {
            unique.push_back(file);
            continue;
        }
        // The same book whose library copy was lost or damaged: the file
        // mends it, and the book keeps its highlights and notes, rather
        // than coming in a second time without them.
        RestoredCopy restored = RestoredCopy::none;
        // The error is kept instead of handled in the catch, so that the check of the flow comes
        // first for success and failure alike. It is thrown again below to get at the exception
        // object that the notice needs.
        std::exception_ptr restoreError;
        try {
            restored = co_await _backend->restoreDamagedCopy(*duplicate, file);
        } catch (const std::exception &) {
            restoreError = std::current_exception();
        }
        if (!self)
            co_return;
        if (restoreError) {
            // A second copy would come without the book's notes: the user is
            // told instead, and nothing is added.
            try {
                std::rethrow_exception(restoreError);
            } catch (const std::exception &error) {
                qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to restore the library's copy of ")
                                                      + duplicate->uuid + QStringLiteral(": ")
                                                      + QString::fromUtf8(error.what());
                if (_mounted())
                    RestoreFailureNotice::show(_host, duplicate->title, error);
            }
            continue;
        }
        // A mended copy settles this file: it is not added as a new book and the user is not asked
        // about a duplicate. Only a duplicate whose copy is whole reaches the question below.
        if (restored != RestoredCopy::none) {
            if (_mounted()) {
                const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(_host);
                CopyableSnackBar::show(_host, restored == RestoredCopy::wasMissing
                                                  ? l10n.libraryCopyRestoredMissing(duplicate->title)
                                                  : l10n.libraryCopyRestored(duplicate->title));
            }
            continue;
        }
        if (!_mounted())
            co_return;
        const bool add = co_await _askAddDuplicate(file.name, duplicate->title);
        if (!self)
            co_return;
        if (add)
            unique.push_back(file);
    }
    if (unique.empty())
        co_return;

    // Asked before the import starts because the callback reads the setting for each book: a yes
    // given here already applies to this batch.
    if (_backend->isSignedIn() && !_backend->isAskedAutoCloudSync() && _mounted()) {
        const bool yes = co_await AutoCloudSyncDialog::ask(_host);
        if (!self)
            co_return;
        co_await _backend->recordAutoCloudSyncAnswer(yes);
        if (!self)
            co_return;
    }

    const std::function<void(const Book &)> onImported = _importedCallback();
    const std::vector<BookImportFailure> failures = co_await _backend->importBooksInBackground(unique, onImported);
    if (!self || failures.empty() || !_mounted())
        co_return;
    _showImportFailures(failures);
}

// A single write failure decides the form for the whole batch: the message then stays until
// dismissed and also lists the other errors. Without one, an ordinary notice is shown, with
// details only for damaged archives, whose raw error the message itself leaves out.
void LibraryImportFlow::_showImportFailures(const std::vector<BookImportFailure> &failures)
{
    const bool anyWriteFailure = std::any_of(failures.begin(), failures.end(),
                                             [](const BookImportFailure &failure) { return failure.writeFailure; });
    if (!anyWriteFailure) {
        const QString message = importFailuresMessage(AppLocalizations::of(_host), failures);
        QStringList details;
        for (const BookImportFailure &failure : failures)
            if (failure.damagedArchive)
                details << failure.name + QStringLiteral(": ") + failure.error;
        if (details.isEmpty())
            CopyableSnackBar::show(_host, message);
        else
            CopyableSnackBar::showFailure(_host, message, details.join(QLatin1Char('\n')));
        return;
    }
    const auto [message, details] = importWriteFailuresMessage(AppLocalizations::ofOrEnglish(_host), failures);
    CopyableSnackBar::showFailureUntilDismissed(_host, message, details);
}

// Answers the message and the text for its details. Take three failures, two from a full disk and
// one of another kind: the heading counts 3, three lines follow, the disk reason appears once at
// the end, and the details hold two lines. A single failure gets no heading, just its line and the
// reason.
std::pair<QString, QString> LibraryImportFlow::importWriteFailuresMessage(
    const AppLocalizations &texts, const std::vector<BookImportFailure> &failures)
{
    QStringList lines;
    QStringList reasons;
    QStringList details;
    for (const BookImportFailure &failure : failures) {
        if (!failure.writeFailure) {
            lines << failure.name + QStringLiteral(": ") + failure.error;
            continue;
        }
        const QString title = failure.title.isEmpty() ? failure.name : failure.title;
        lines << texts.importFailedBook(title);
        // Most often one reason for the whole batch (the disk is full): said once.
        const QString reason = WriteFailureNotice::reasonText(*failure.writeFailure, texts);
        if (!reasons.contains(reason))
            reasons << reason;
        // The details name the file even where the message shows the book's title, so the
        // technical reason can be matched to what was chosen.
        details << failure.name + QStringLiteral(": ") + failure.writeFailure->detail;
    }
    if (failures.size() == 1)
        return {lines.front() + QLatin1Char(' ') + reasons.join(QLatin1Char(' ')), details.join(QLatin1Char('\n'))};
    const QString heading = texts.importFailedBooks(int(failures.size()));
    return {heading + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + reasons.join(QLatin1Char(' ')),
            details.join(QLatin1Char('\n'))};
}

// Works without localizations too, falling back to English. One failure of "a.epub" with the error
// "bad header" gives "Import failed: a.epub: bad header"; several give a heading with their count
// and one line each.
QString LibraryImportFlow::importFailuresMessage(const AppLocalizations *texts,
                                                 const std::vector<BookImportFailure> &failures)
{
    // A file that is no readable archive in plain words (its error goes
    // behind Details); other errors as they are, after the file's name.
    const auto line = [texts](const BookImportFailure &failure) {
        if (failure.damagedArchive)
            return texts ? texts->importFailedDamagedFile(failure.name)
                         : AppLocalizations::english().importFailedDamagedFile(failure.name);
        return failure.name.isEmpty() ? failure.error : failure.name + QStringLiteral(": ") + failure.error;
    };
    if (failures.size() == 1) {
        // Named as in a batch: the file may be one of several dropped or picked.
        const QString error = line(failures.front());
        return texts ? texts->importFailed(error) : QStringLiteral("Import failed: ") + error;
    }
    const int count = int(failures.size());
    QString message = texts ? texts->importFailedBooks(count)
                            : QStringLiteral("%1 books could not be imported:").arg(count);
    for (const BookImportFailure &failure : failures)
        message += QStringLiteral("\n") + line(failure);
    return message;
}

// The callback may be kept longer than the flow lives, so it holds a guarded pointer and does
// nothing once flow or host has gone. Sync setting and sign-in are read anew for each book, so a
// change during a long batch applies to the books still to come.
std::function<void(const Book &)> LibraryImportFlow::_importedCallback()
{
    QPointer<LibraryImportFlow> self(this);
    return [self](const Book &book) {
        if (!self || !self->_mounted())
            return;
        emit self->bookImported(book);
        if (self->_backend->autoCloudSync() && self->_backend->isSignedIn())
            self->_uploadImported(book);
    };
}

// Started without being awaited: a QCoro task begins at once and runs on after its Task object is
// dropped. No caller would receive an exception, so it is caught and logged here. The book is
// taken by value because the callback's reference need not last that long.
QCoro::Task<> LibraryImportFlow::_uploadImported(Book book)
{
    QPointer<LibraryImportFlow> self(this);
    QString failure;
    try {
        const std::optional<QString> token = co_await _backend->getIdToken();
        // Without a token the upload is dropped silently; the book stays imported.
        if (!self || !token)
            co_return;
        co_await _backend->syncBookToCloud(book, *token);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Uses only locals of the coroutine, so the flow need not be checked again after the upload.
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Auto sync failed for book ") + book.title
                                              + QStringLiteral(": ") + failure;
}
