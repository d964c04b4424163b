/*
 * Shows one problem with the library file and offers the ways on from it. The constructor builds
 * the widgets once; afterwards _render refills them from the stored kind, state, failures and
 * recovery result, so a changed field shows only after another _render. The action buttons do no
 * work here: they emit request signals, and the receiver reports back through the show methods,
 * which store the outcome, render and then emit stateChanged. Separately from that cycle, showing
 * or reparenting the page puts its theme, and its texts if it has any, on the window.
 */
#include "app/library_problem_page.h"

#include "core/database/sqlite_page_reader.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/write_failure_notice.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a part added
// later. Until it gets a case, such a part reads as "other" through the return at the end.
QString libraryPartText(LibraryRecovery::Part part, const AppLocalizations &l10n)
{
    using Part = LibraryRecovery::Part;
    switch (part) {
    case Part::books:
        return l10n.libraryPartBooks();
    case Part::highlights:
        return l10n.libraryPartHighlights();
    case Part::readingHistory:
        return l10n.libraryPartReadingHistory();
    case Part::savedLookups:
        return l10n.libraryPartSavedLookups();
    case Part::aiConversations:
        return l10n.libraryPartAiConversations();
    case Part::bookMentions:
        return l10n.libraryPartBookMentions();
    case Part::settings:
        return l10n.libraryPartSettings();
    case Part::searchIndex:
        return l10n.libraryPartSearchIndex();
    case Part::pendingSync:
        return l10n.libraryPartPendingSync();
    case Part::other:
        break;
    }
    return l10n.libraryPartOther();
}

// The details that entries made again lack, in plain words with how many
// lack each (the columns of one detail are set together: the most of them);
// the two that ask something of the user (a book's source MD5
// and its file) have sentences of their own.
QString missingDetailsText(const QHash<QString, qint64> &columns, const AppLocalizations &l10n)
{
    // The values index both counts and the names array below, so the order here, the array size of
    // 4 and the order of names must change together.
    enum Detail { cloudCopy, placeReadAloud, importError, other };
    std::array<qint64, 4> counts{};
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        const QString &column = it.key();
        // The two columns named here get their own sentences in _render; counted here as well,
        // they would be reported twice. Zero and negative counts add nothing.
        if (it.value() <= 0 || column == u"books.source_md5" || column == u"books.file_path")
            continue;
        // Takes the largest count instead of a sum, because one entry can lack several of these
        // columns at once. With cloud_id at 3 and a cloud_file_ column at 5 the result is 5, not
        // 8. Columns without such a group are added up in the branches below.
        if (column == u"books.cloud_id" || column.startsWith(QLatin1String("book_sync_records.cloud_file_")))
            counts[cloudCopy] = std::max(counts[cloudCopy], it.value());
        else if (column.endsWith(QLatin1String(".tts_location")))
            counts[placeReadAloud] = std::max(counts[placeReadAloud], it.value());
        else if (column == u"books.import_error")
            counts[importError] += it.value();
        else
            counts[other] += it.value();
    }
    const QString names[] = {l10n.libraryDetailCloudCopy(), l10n.libraryDetailPlaceReadAloud(),
                             l10n.libraryDetailImportError(), l10n.libraryDetailOther()};
    QStringList details;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] > 0)
            details << l10n.libraryDetailCount(names[i], int(counts[i]));
    }
    // An empty result tells _render to leave the whole paragraph out.
    return details.isEmpty() ? QString() : l10n.libraryRecoveredWithoutDetails(details.join(l10n.listSeparator()));
}

// An upper limit only: in a narrower window the column shrinks and its labels wrap.
constexpr int kColumnWidth = 560;

// For display only. File access keeps using the unconverted path, as the constructor does with
// _failure.path.
QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The name becomes the object name, by which the label can be found from outside; the text stays
// empty until _render sets it.
QLabel *textLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // Paths and technical error text go in here, and plain text keeps a "<" or "&" in them from
    // being read as markup.
    label->setTextFormat(Qt::PlainText);
    // Paths are for copying into a file manager or a report.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Comes back without text, since _render sets the caption. The names in braces are theme colours,
// so the sheet has to go through ThemedStyle and not straight to setStyleSheet.
QPushButton *button(QWidget *parent, const QString &name, bool primary)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    ThemedStyle::set(button, primary
                                 ? QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                                  " border-radius: 12px; padding: 10px 20px; font-size: 14px;"
                                                  " font-weight: 600; }"
                                                  "QPushButton:disabled { background: {onSurface/0.12};"
                                                  " color: {onSurface/0.5}; }")
                                 : QStringLiteral("QPushButton { background: transparent; color: {primary};"
                                                  " border: 1px solid {outline}; border-radius: 12px;"
                                                  " padding: 10px 20px; font-size: 14px; }"
                                                  "QPushButton:disabled { color: {onSurface/0.5};"
                                                  " border-color: {onSurface/0.2}; }"));
    return button;
}

QToolButton *linkButton(QWidget *parent, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // No padding of its own: the first link lines up with the text above.
    ThemedStyle::set(button, QStringLiteral("QToolButton { color: {onSurfaceVariant}; font-size: 13px;"
                                            " text-decoration: underline; padding: 2px 0px; margin: 0px; }"));
    return button;
}

} // namespace

// The failure is copied, but texts is kept as a pointer, so unless it is null it must live as long
// as the page. The page may already start in nothingReadable; no stateChanged is emitted for that,
// so a creator has to ask state().
LibraryProblemPage::LibraryProblemPage(Kind kind, const WriteFailure &failure, const QString &themeId,
                                       const AppLocalizations *texts, QWidget *parent)
    : QWidget(parent)
    , _kind(kind)
    , _failure(failure)
    , _themeId(themeId)
    , _texts(texts)
{
    setObjectName(QStringLiteral("libraryProblemPage"));
    setAutoFillBackground(true);
    // A file with nothing of a library in it (overwritten by other bytes):
    // Recover could only fail, so the page says so from the start.
    const QFileInfo file(_failure.path);
    // Only the damaged kind offers Recover, so only there is the file examined. A missing or empty
    // file skips the check and leaves the page in the question state.
    if (_kind == Kind::damaged && file.isFile() && file.size() > 0
        && !SqlitePageReader(_failure.path).holdsAnyOfADatabase()) {
        // _noLibraryInFile is set nowhere else. It lets _render tell a file that holds no library
        // from one that a recovery attempt could not read, though both use the same state.
        _state = State::nothingReadable;
        _noLibraryInFile = true;
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(ThemedStyle::transparentScrollArea());
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("libraryProblemContent"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    scroll->setWidget(content);
    auto *centring = new QHBoxLayout(content);
    centring->setContentsMargins(32, 48, 32, 48);
    // One column of reading width in the middle of the window.
    auto *block = new QWidget(content);
    block->setMaximumWidth(kColumnWidth);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // The stretches 1, 4 and 1 give the block about two thirds of the width until it meets its
    // maximum: of 600 pixels between the margins it gets about 400, and from 840 on it stays at
    // 560 while the sides take the rest.
    centring->addStretch(1);
    centring->addWidget(block, 4);
    centring->addStretch(1);

    // Together with the stretch of 2 at the end of the column, this places the text above the
    // middle: of 300 spare pixels, 100 go above the title and 200 below.
    column->addStretch(1);
    _title = textLabel(block, QStringLiteral("libraryProblemTitle"));
    ThemedStyle::set(_title, QStringLiteral("QLabel { color: {onSurface}; font-size: 22px; font-weight: 700; }"));
    column->addWidget(_title);

    _body = textLabel(block, QStringLiteral("libraryProblemMessage"));
    ThemedStyle::set(_body, QStringLiteral("QLabel { color: {onSurfaceVariant}; font-size: 15px; }"));
    column->addWidget(_body);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    _spinner = new ProgressSpinner(20, std::nullopt, block);
    _spinner->hide();
    statusRow->addWidget(_spinner, 0, Qt::AlignTop);
    _status = textLabel(block, QStringLiteral("libraryProblemStatus"));
    statusRow->addWidget(_status, 1);
    column->addLayout(statusRow);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    _recover = button(block, QStringLiteral("recoverLibraryButton"), true);
    _startNew = button(block, QStringLiteral("startNewLibraryButton"), false);
    _retry = button(block, QStringLiteral("retryLibraryButton"), true);
    _openLibrary = button(block, QStringLiteral("openLibraryButton"), true);
    _openAsItIs = button(block, QStringLiteral("openLibraryAsItIsButton"), false);
    // Hidden buttons take no room in a layout, so those that _render leaves visible stand side by
    // side at the left, in this order.
    for (QPushButton *b : {_recover, _startNew, _retry, _openAsItIs, _openLibrary})
        buttons->addWidget(b);
    buttons->addStretch(1);
    column->addSpacing(4);
    column->addLayout(buttons);

    auto *technical = new QHBoxLayout;
    technical->setSpacing(20);
    _detailsButton = linkButton(block, QStringLiteral("libraryProblemDetailsButton"));
    _copyButton = linkButton(block, QStringLiteral("libraryProblemCopyButton"));
    technical->addWidget(_detailsButton);
    technical->addWidget(_copyButton);
    technical->addStretch(1);
    column->addLayout(technical);

    _details = textLabel(block, QStringLiteral("libraryProblemDetails"));
    ThemedStyle::set(_details, QStringLiteral("QLabel { color: {onSurfaceVariant}; font-size: 12px;"
                                              " font-family: monospace; }"));
    // Hidden explicitly before the first _render, which may hide this label but never shows it.
    // Only the Details button opens it.
    _details->hide();
    column->addWidget(_details);
    column->addStretch(2);

    // These connections pass a click on as a signal and change nothing on the page. It stays in
    // its state until one of the show methods is called.
    connect(_recover, &QPushButton::clicked, this, &LibraryProblemPage::recoverRequested);
    connect(_startNew, &QPushButton::clicked, this, &LibraryProblemPage::startNewRequested);
    connect(_retry, &QPushButton::clicked, this, &LibraryProblemPage::retryRequested);
    connect(_openLibrary, &QPushButton::clicked, this, &LibraryProblemPage::openLibraryRequested);
    connect(_openAsItIs, &QPushButton::clicked, this, &LibraryProblemPage::openAsItIsRequested);
    // isHidden reads the label's own flag, where isVisible would also be false while the page
    // itself is not on screen. The _render call then changes the button's caption to match.
    connect(_detailsButton, &QToolButton::clicked, this, [this] {
        _details->setVisible(_details->isHidden());
        _render();
    });
    connect(_copyButton, &QToolButton::clicked, this, &LibraryProblemPage::copyReport);
    _render();
}

// Looked up again on each call, so null texts give English everywhere on the page.
const AppLocalizations &LibraryProblemPage::_l10n() const
{
    return _texts ? *_texts : AppLocalizations::english();
}

// May be called before or after the outcome is set, because _render reads the flag each time and
// uses it only in the recovered and startedNew states. It is not a change of state, so
// stateChanged stays silent.
void LibraryProblemPage::setFinishedAtStart(bool finished)
{
    _finishedAtStart = finished;
    _render();
}

// The question stays readable while work runs: _render keeps title and body, adds the status line
// and spinner, and disables the action buttons without hiding them.
void LibraryProblemPage::showBusy()
{
    _state = State::busy;
    _render();
    // Emitted after _render, here and in the other show methods, so a receiver that reads title()
    // or message() gets the texts of the new state.
    emit stateChanged(_state);
}

// Keeps a copy of the result, since later renders build the body from it again. The kept path also
// goes into _keptPath, which both finished states and keptPath() read.
void LibraryProblemPage::showRecovered(const LibraryRepair::Recovery &recovery, const QString &booksFolder)
{
    _state = State::recovered;
    _recovery = recovery;
    _keptPath = recovery.keptPath;
    _booksFolder = booksFolder;
    _render();
    emit stateChanged(_state);
}

// An earlier _recovery may remain in place, as _render reads it only in the recovered state.
void LibraryProblemPage::showStartedNew(const QString &keptPath, const QString &booksFolder)
{
    _state = State::startedNew;
    _keptPath = keptPath;
    _booksFolder = booksFolder;
    _render();
    emit stateChanged(_state);
}

// Leaves _noLibraryInFile as the constructor set it, so after a failed recovery of a file that did
// hold something of a database the body says it is unreadable, not that it is no library.
void LibraryProblemPage::showNothingReadable()
{
    _state = State::nothingReadable;
    _render();
    emit stateChanged(_state);
}

// Stored apart from _failure, which must go on naming the library file and the first problem.
// _render shows the new reason in the status line and joins both technical texts under Details.
void LibraryProblemPage::showActionFailed(const WriteFailure &failure)
{
    _state = State::actionFailed;
    _actionFailure = failure;
    _render();
    emit stateChanged(_state);
}

QString LibraryProblemPage::title() const
{
    return _title->text();
}

// Tests isHidden and not isVisible, so the status is included even before the page is on screen.
QString LibraryProblemPage::message() const
{
    QString text = _body->text();
    if (!_status->isHidden() && !_status->text().isEmpty())
        text += QStringLiteral("\n\n") + _status->text();
    return text;
}

QString LibraryProblemPage::details() const
{
    return _details->text();
}

bool LibraryProblemPage::detailsShown() const
{
    return !_details->isHidden();
}

// Includes the technical text even while Details is closed. In the finished states details() is
// empty and that paragraph drops out.
void LibraryProblemPage::copyReport()
{
    QString report = title() + QStringLiteral("\n\n") + message();
    if (!details().isEmpty())
        report += QStringLiteral("\n\n") + details();
    QApplication::clipboard()->setText(report);
    CopyableSnackBar::show(this, _l10n().copiedToClipboard(), std::nullopt, false);
}

// By now the page is in its window, so window() gives the right target for the theme and texts.
void LibraryProblemPage::showEvent(QShowEvent *event)
{
    _applyWindowLook();
    QWidget::showEvent(event);
}

// A new parent can mean a different window, which has not been given this page's theme and texts
// yet.
void LibraryProblemPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange)
        _applyWindowLook();
}

void LibraryProblemPage::_applyWindowLook()
{
    // Applying the look can lead back into this method through the events it causes; the flag
    // makes such a nested call return at once instead of starting over.
    if (_applyingLook)
        return;
    _applyingLook = true;
    // Applying a theme notifies the window's children, this page among them.
    AppTheme::apply(this, AppTheme::forThemeId(_themeId));
    // With null texts the window keeps whatever is attached to it, while the page's own sentences
    // still come out in English.
    if (_texts)
        AppLocalizations::attach(window(), _texts);
    // Comes after the theme is applied, because the style sheets set through ThemedStyle take
    // their colours from it.
    ThemedStyle::refresh(this);
    _applyingLook = false;
}

// Works from the stored fields alone and emits nothing, so it can be repeated at will. Each text
// is built anew, and nothing is appended to what a label showed before.
void LibraryProblemPage::_render()
{
    const AppLocalizations &l10n = _l10n();
    const QString file = shown(_failure.path);
    // Empty until showRecovered or showStartedNew supplies the folder, and used only in the texts
    // of those two states.
    const QString folder = shown(_booksFolder);
    // False for damagedElsewhere as well, which is what keeps Recover and Start new away from a
    // reader window.
    const bool damaged = _kind == Kind::damaged;

    QString title, body, status;
    bool statusIsFailure = false;
    switch (_state) {
    case State::question:
    case State::busy:
    case State::actionFailed:
    case State::nothingReadable:
        // The kind is tested before the state: a file that cannot be opened keeps the same title
        // and body in these four states, and only the status line below may differ.
        if (_kind == Kind::cannotOpen) {
            title = l10n.libraryCannotOpenTitle();
            body = l10n.libraryCannotOpenBody(file);
            // "Other" has no sentence a user can act on: Details says it.
            // A repair whose files were changed is finished by the start
            // that Retry runs, once the user has done as it says.
            if (_failure.reason == WriteFailure::Reason::libraryRepairFilesChanged)
                body += QLatin1Char(' ')
                        + l10n.libraryRepairFilesChangedRetry(file, shown(LibraryRepair::journalPathFor(_failure.path)));
            else if (_failure.reason != WriteFailure::Reason::other)
                body += QLatin1Char(' ') + WriteFailureNotice::reasonText(_failure, l10n);
        } else if (_kind == Kind::damagedElsewhere) {
            title = l10n.libraryDamagedTitle();
            body = l10n.writeFailureDamaged(file);
        } else if (_state == State::nothingReadable) {
            // Recover read the file through: not a part of it could be.
            title = l10n.libraryDamagedTitle();
            body = _noLibraryInFile ? l10n.libraryNotALibraryBody(file) : l10n.libraryUnreadableBody(file);
        } else {
            title = l10n.libraryDamagedTitle();
            body = l10n.libraryDamagedBody(file) + QStringLiteral("\n\n") + l10n.libraryDamagedChoice();
        }
        // Set apart from the body, so the explanation of the problem stays in place while an
        // action runs or after it failed.
        if (_state == State::busy) {
            status = l10n.libraryRecovering();
        } else if (_state == State::actionFailed) {
            status = l10n.libraryRepairFailed() + QLatin1Char(' ') + WriteFailureNotice::reasonText(_actionFailure, l10n);
            statusIsFailure = true;
        }
        break;
    case State::recovered: {
        using Part = LibraryRecovery::Part;
        title = l10n.libraryRecoveredTitle();
        // What the library holds now, not two counts that read as halves:
        // a note is a highlight with a note.
        QString highlights = l10n.libraryRecoveredHighlights(int(_recovery.highlights + _recovery.notes));
        // With 5 highlights and 2 notes, the count above is 7 and this sentence wraps it to say
        // that 2 of them have notes. Without notes the plain count stands.
        if (_recovery.notes > 0)
            highlights = l10n.libraryRecoveredHighlightsWithNotes(int(_recovery.notes), highlights);
        body = l10n.libraryRecoveredBody(l10n.libraryRecoveredBooks(int(_recovery.books)), highlights,
                                         l10n.libraryRecoveredCollections(int(_recovery.collections)));
        if (!_recovery.lost.isEmpty()) {
            QStringList parts;
            for (const Part part : _recovery.lost)
                parts << libraryPartText(part, l10n);
            body += QStringLiteral("\n\n") + l10n.libraryRecoveredLost(parts.join(l10n.listSeparator()));
            // Books whose highlights wait for them are named below.
            if (_recovery.lost.contains(Part::books) && _recovery.unattachedNotes == 0)
                body += QLatin1Char(' ') + l10n.libraryRecoveredIncomplete(folder);
        }
        // Never appears together with the sentence about an incomplete library above, which
        // requires this count to be 0. Both point the user to the books folder.
        if (_recovery.unattachedNotes > 0)
            body += QStringLiteral("\n\n") + l10n.libraryRecoveredUnattached(int(_recovery.unattachedNotes), folder);
        // What books made again from their copies could not get back.
        if (const qint64 count = _recovery.columnsNotRecovered.value(QStringLiteral("books.source_md5")); count > 0)
            body += QStringLiteral("\n\n") + l10n.libraryRecoveredWithoutSourceMd5(int(count));
        // value() gives 0 for a column that is not in the hash, so only columns with something
        // missing add a paragraph.
        if (const qint64 count = _recovery.columnsNotRecovered.value(QStringLiteral("books.file_path")); count > 0)
            body += QStringLiteral("\n\n") + l10n.libraryRecoveredWithoutFile(int(count), folder);
        // Covers the remaining columns; missingDetailsText skips the two handled just above.
        if (const QString details = missingDetailsText(_recovery.columnsNotRecovered, l10n); !details.isEmpty())
            body += QStringLiteral("\n\n") + details;
        if (_recovery.sourceMd5FilesDisagreeing > 0)
            body += QStringLiteral("\n\n")
                    + l10n.libraryRecoveredFingerprintsDisagreeing(int(_recovery.sourceMd5FilesDisagreeing));
        if (_recovery.deletedMayBeBack)
            body += QStringLiteral("\n\n") + l10n.libraryRecoveredDeletedMayBeBack();
        body += QStringLiteral("\n\n") + l10n.libraryDamagedKept(shown(_keptPath));
        break;
    }
    case State::startedNew:
        title = l10n.libraryStartedNewTitle();
        body = l10n.libraryDamagedKept(shown(_keptPath)) + QLatin1Char(' ') + l10n.libraryStartedNewBody(folder);
        break;
    }
    // Goes in front of the finished body, and only in these two states, so a flag set earlier has
    // no effect until the outcome is shown.
    if (_finishedAtStart && (_state == State::recovered || _state == State::startedNew))
        body = l10n.libraryRepairFinishedAtStart() + QStringLiteral("\n\n") + body;
    _title->setText(title);
    _body->setText(body);
    _status->setText(status);
    // Hiding the empty label also matters to message(), which leaves a hidden status out.
    _status->setVisible(!status.isEmpty());
    // Set on each render because one label serves both progress and failure: after a failed
    // action, a new attempt has to lose the error colour again.
    ThemedStyle::set(_status, statusIsFailure ? QStringLiteral("QLabel { color: {error}; font-size: 14px; }")
                                              : QStringLiteral("QLabel { color: {onSurface}; font-size: 14px; }"));
    _spinner->setVisible(_state == State::busy);

    // Busy counts as asking, so the buttons stay where they are, greyed out, instead of vanishing
    // while the work runs.
    const bool asking = _state == State::question || _state == State::busy || _state == State::actionFailed;
    const bool done = _state == State::recovered || _state == State::startedNew;
    _recover->setText(l10n.libraryRecover());
    _recover->setVisible(damaged && asking);
    _startNew->setText(l10n.libraryStartNew());
    // Start new outlasts Recover: in nothingReadable there is nothing left to recover, and a new
    // library is the one action still offered for a damaged file.
    _startNew->setVisible(damaged && (asking || _state == State::nothingReadable));
    _retry->setText(l10n.retry());
    _retry->setVisible(_kind == Kind::cannotOpen);
    // A repair whose files were changed by hand: the way on that never
    // loops (Retry finishes it only once the files are put right).
    _openAsItIs->setText(l10n.libraryOpenAsItIs());
    _openAsItIs->setVisible(_kind == Kind::cannotOpen
                            && _failure.reason == WriteFailure::Reason::libraryRepairFilesChanged
                            && _state != State::recovered && _state != State::startedNew);
    _openLibrary->setText(l10n.libraryOpen());
    _openLibrary->setVisible(done);
    // The button that opens the library is left out, as it shows only in the finished states and
    // never while busy.
    for (QPushButton *b : {_recover, _startNew, _retry, _openAsItIs})
        b->setEnabled(_state != State::busy);

    QString details = _failure.detail;
    // The detail of the failed action goes on a line below the first one. If the first is empty it
    // stands alone, without a leading line break.
    if (_state == State::actionFailed && !_actionFailure.detail.isEmpty())
        details += (details.isEmpty() ? QString() : QStringLiteral("\n")) + _actionFailure.detail;
    // After a repair or a new start the old error text no longer describes the library. Clearing
    // it also closes the label, hides the Details button and keeps the text out of copyReport.
    if (done)
        details.clear();
    _details->setText(details);
    // Only ever hides: tying visibility to the text would open Details on each render, against the
    // user's choice. Once closed here, it stays closed when a later state brings text again.
    if (details.isEmpty())
        _details->hide();
    _detailsButton->setVisible(!details.isEmpty());
    // Read after the label may have been hidden above, so the caption matches what is really
    // shown.
    _detailsButton->setText(_details->isHidden() ? l10n.writeFailureDetails() : l10n.writeFailureHideDetails());
    _copyButton->setText(l10n.menuCopy());

    // Laid out at once: what a state shows stands where it belongs as soon
    // as the state is set, for a grab or a geometry asked for before the
    // event loop turns again (else the last state's places show through).
    QWidget *block = _body->parentWidget();
    // The outer layout goes first, because it gives the block the size within which the block's
    // own layout then places the labels and buttons.
    if (QWidget *content = block->parentWidget(); content && content->layout())
        content->layout()->activate();
    if (block->layout())
        block->layout()->activate();
}
