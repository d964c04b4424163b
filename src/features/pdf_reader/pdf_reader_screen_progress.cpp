// The PDF reader's progress controls: the slider's preview and jump, the
// page dialog, the read-aloud toast, the contents jump, and the return point
// that a jump records so that the chip can take the reader back.
//
// Return point: hidden -> shown by the first recorded jump (page and
// fraction stored, 5 s timer) -> hidden by the timer, a dismiss or a return.
// While shown, later jumps keep the first position; the stored page
// outlives the chip.
#include "features/pdf_reader/pdf_reader_screen.h"

#include "core/theme/app_theme.h"
#include "reader_stores/highlight.h"
#include "features/reader_chrome/progress_details.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/pdf_reader/pdf_highlights_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/scheme_colors.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The toast's pill: a rounded fill behind the text (a style sheet would
// leave the corners square on a top-level's child).
class PdfToastLabel : public QLabel
{
public:
    PdfToastLabel(const QString &text, QColor fill, QWidget *parent) : QLabel(text, parent), _fill(fill) {}

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        // A low label becomes a full pill, a tall one keeps corners of 24: a height of 40 gives a
        // radius of 20, a height of 60 stays at 24.
        const qreal radius = std::min<qreal>(24, height() / 2.0);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // The base class opens a painter of its own on this widget, and two cannot be active on it
        // at once. The text is drawn after the fill, so it lies on top.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor _fill;
};

} // namespace

// --- the slider ------------------------------------------------------------------------

void PdfReaderScreen::_handleProgressSliderChanged(double value)
{
    // Only the chrome follows the finger here. The pages move in _debouncedProgressJump, which
    // also clears this value.
    _sliderPreviewValue = value;
    _updateChrome();
}

void PdfReaderScreen::_debouncedProgressJump(double value)
{
    const int count = _document ? _document->pageCount() : 0;
    // The value is a fraction of the book: of 200 pages, 0.5 is page 100, while 0.001 rounds to 0
    // and is raised to 1. The inner max keeps the upper bound at 1 without a document, because
    // std::clamp needs bounds in order.
    const int target = std::clamp(int(std::round(value * count)), 1, std::max(count, 1));
    // Must come before the move: the record reads the page now shown, which afterwards would be
    // the target itself.
    _recordProgressBeforeJump(target);
    // Cleared ahead of the readiness check, so the preview ends even when no jump can follow.
    _sliderPreviewValue.reset();
    _updateChrome();
    if (count <= 0 || !_viewer->controller().isReady())
        return;
    _goToPageAtWidthFit(target);
}

ProgressDetails PdfReaderScreen::_getProgressDetails(double value) const
{
    const int count = _document ? _document->pageCount() : 0;
    // Also protects the lines below: with no pages the clamp would have an upper bound under its
    // lower one, and the division would be by zero.
    if (count <= 0)
        return {};
    // The same rounding as in _debouncedProgressJump, so the preview names the page on which
    // letting go will land.
    const int page = std::clamp(int(std::round(value * count)), 1, count);
    ProgressDetails details;
    details.chapterTitle = _findClosestTocTitle(page);
    // Taken from the rounded page and not from the raw value: 0.52 of 10 pages is page 5, shown as
    // 0.5.
    details.chapterProgress = double(page) / count;
    details.pageLabel = QStringLiteral("Page ") + QString::number(page) + QStringLiteral(" of ") +
                        QString::number(count);
    return details;
}

// Works in two steps: the adapter turns the page into an outline path, then the tree is searched
// for that path's title. An empty string stands for no outline, no entry for the page, or a path
// that is not in the tree.
QString PdfReaderScreen::_findClosestTocTitle(int page) const
{
    if (!_tocAdapter)
        return {};
    const std::optional<QString> path = _tocAdapter->findClosestTocPath(page);
    if (!path)
        return {};
    return _findTitleInToc(_tocAdapter->entries(), *path).value_or(QString());
}

// Searches depth first, an entry before its children, so the first one in outline order wins if a
// path occurs twice.
std::optional<QString> PdfReaderScreen::_findTitleInToc(const QList<TocItem> &items, const QString &path)
{
    for (const TocItem &item : items) {
        if (item.path == path)
            return item.title;
        // Tests the optional and not the text, so an entry with an empty title still ends the
        // search.
        if (std::optional<QString> title = _findTitleInToc(item.children, path))
            return title;
    }
    return std::nullopt;
}

// Expects a page from 1 to the page count and does not check it; callers clamp or test it first.
void PdfReaderScreen::_goToPageAtWidthFit(int page)
{
    // Reflow mode shows the page's item instead.
    if (reflowView()) {
        // List items count from zero, so page 1 is item 0. With no list attached nothing moves,
        // and the hidden page viewer is not moved in its place.
        if (_reflowScrollController->isAttached())
            _reflowScrollController->jumpTo(page - 1);
        return;
    }
    if (const auto fit = _viewer->controller().calcMatrixForFitWidth(page))
        _viewer->controller().goToMatrix(*fit, 0);
}

// --- the page dialog ----------------------------------------------------------------------

QDialog *PdfReaderScreen::_promptJumpToPage()
{
    // The return point is taken when a page is confirmed: opening the dialog
    // (or cancelling it) moves nothing.
    const int count = _document ? _document->pageCount() : 0;
    // Callers get null when there is no page to choose from.
    if (count <= 0)
        return nullptr;
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("pdfGoToPageDialog"));
    // The dialog deletes itself once closed, so the returned pointer must not be kept beyond that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Reads like "Go to page (1-320)". The range is only a hint: the field accepts any digits, and
    // _applyPageAnswer brings the number into range.
    dialog->setWindowTitle((texts ? texts->goToPage() : QStringLiteral("Go to page")) + QStringLiteral(" (1-") +
                           QString::number(count) + QStringLiteral(")"));
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    title->setObjectName(QStringLiteral("pdfGoToPageTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    column->addWidget(title);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("pdfGoToPageField"));
    // Digits only: anything else cannot be typed.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), field));
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(texts ? texts->cancel() : QStringLiteral("Cancel"),
                                             QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("pdfGoToPageCancel"));
    QPushButton *confirm = buttons->addButton(texts ? texts->confirm() : QStringLiteral("Confirm"),
                                              QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("pdfGoToPageConfirm"));
    confirm->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // A window of its own inherits no theme from its opener.
    AppTheme::apply(dialog, AppTheme::of(this));
    QPointer<PdfReaderScreen> self(this);
    // The field is read while the dialog still exists, as a closed dialog is deleted later from
    // the event loop. Cancelling does not emit this signal, so it leaves the position and the
    // return point alone.
    connect(dialog, &QDialog::accepted, this, [self, field] {
        if (self)
            self->_applyPageAnswer(field->text());
    });
    // Returns at once instead of waiting for an answer, which is why the page arrives through the
    // signal above.
    dialog->open();
    field->setFocus();
    return dialog;
}

void PdfReaderScreen::_applyPageAnswer(const QString &answer)
{
    // Counted afresh, since the document may have changed while the dialog was open.
    const int count = _document ? _document->pageCount() : 0;
    if (answer.isEmpty() || count <= 0)
        return;
    bool ok = false;
    const int page = answer.toInt(&ok);
    // Too long to be a number is as unparsable as any other text.
    if (!ok)
        return;
    // Out-of-range numbers go to the nearest end: in a book of 200 pages, 0 becomes 1 and 500
    // becomes 200.
    const int target = std::clamp(page, 1, count);
    // Records the clamped page, so typing 500 while on page 200 of 200 counts as staying put and
    // shows no chip.
    _recordProgressBeforeJump(target);
    if (_viewer->controller().isReady())
        _goToPageAtWidthFit(target);
}

// --- the toast --------------------------------------------------------------------------------

QLabel *PdfReaderScreen::toast() const
{
    // Null as soon as the toast is hidden, even though the widget itself is deleted a little
    // later.
    return _toast;
}

void PdfReaderScreen::_showTtsComingSoonToast()
{
    // A repeated request replaces the toast and starts its time again, so toasts never stack up.
    _hideToast();
    // The toast belongs to the whole window and is placed in the window's coordinates, not in the
    // screen's.
    QWidget *overlay = window();
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    auto *toast = new PdfToastLabel(texts ? texts->pdfTtsComingSoon() : QStringLiteral("Text-to-Speech for PDF coming soon"),
                                    SchemeColors::withOpacity(colors.scheme.inverseSurface, 0.9), overlay);
    toast->setObjectName(QStringLiteral("pdfTtsToast"));
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast->setContentsMargins(24, 12, 24, 12);
    QPalette palette = toast->palette();
    palette.setColor(QPalette::WindowText, colors.scheme.onInverseSurface);
    toast->setPalette(palette);
    // The size has to be settled before the move below uses it: a toast 300 wide in a window 800
    // wide starts at x 250.
    toast->adjustSize();
    toast->move((overlay->width() - toast->width()) / 2, overlay->height() - kToastBottom - toast->height());
    toast->show();
    toast->raise();
    _toast = toast;
    QPointer<PdfReaderScreen> self(this);
    _toastTimer = _timers->startSingleShot(std::chrono::milliseconds(kToastMs), [self] {
        if (self)
            self->_hideToast();
    });
}

void PdfReaderScreen::_hideToast()
{
    _toastTimer.reset();
    if (_toast) {
        _toast->hide();
        // Gone from view at once, but deleted from the event loop, so code still working with the
        // widget in this turn does not lose it.
        _toast->deleteLater();
    }
    _toast = nullptr;
}

// --- jumps ----------------------------------------------------------------------------------

void PdfReaderScreen::_jumpToTocPath(const QString &path)
{
    const std::optional<PdfDestination> destination =
        _tocAdapter ? _tocAdapter->destForPath(path) : std::optional<PdfDestination>();
    // The page is read now, before the fade, because the move itself happens only after
    // kTocJumpFadeMs.
    _recordProgressBeforeJump(destination ? std::optional<int>(destination->pageNumber) : std::nullopt);
    if (_compact && _navigationDrawer)
        _navigationDrawer->close();
    if (!destination)
        return;
    // The pages fade out while they move, and back in once they settled.
    _setViewerOpacity(0.0);
    QPointer<PdfReaderScreen> self(this);
    // The mode is looked up when the timer fires and not at the tap, so a switch during the fade
    // still moves the view then in use.
    QTimer::singleShot(kTocJumpFadeMs, this, [self, path, destination] {
        if (!self)
            return;
        self->_currentTocPath = path;
        const int page = destination->pageNumber;
        if (self->isReflowMode()) {
            if (self->_reflowScrollController->isAttached())
                self->_reflowScrollController->jumpTo(page - 1);
        } else if (self->isLockMode()) {
            // Fit width, with the entry's heading at the top when the outline says where it is.
            if (const auto fit = self->_viewer->controller().calcMatrixForFitWidth(*destination))
                self->_viewer->controller().goToMatrix(*fit, 0);
        } else {
            self->_viewer->controller().goToDest(*destination);
        }
        // Started from within the first timer, so the pages reappear about twice kTocJumpFadeMs
        // after the tap.
        QTimer::singleShot(kTocJumpFadeMs, self.data(), [self] {
            if (self)
                self->_setViewerOpacity(1.0);
        });
    });
}

void PdfReaderScreen::_jumpToHighlightPage(const Highlight &highlight)
{
    const int page = PdfHighlightsPanel::pageOf(highlight);
    _recordProgressBeforeJump(page);
    if (_compact && _navigationDrawer)
        _navigationDrawer->close();
    const int count = _document ? _document->pageCount() : 0;
    // Unlike a typed page, a highlight's page is not clamped: one outside the document moves
    // nothing.
    if (page < 1 || page > count || !_viewer->controller().isReady())
        return;
    // Reflow and lock mode share one path, as _goToPageAtWidthFit itself picks between the list
    // and the fitted page.
    if (isLockMode() || reflowView())
        _goToPageAtWidthFit(page);
    else
        _viewer->controller().goToPage(page, true);
}

// --- the return point ---------------------------------------------------------------------------

void PdfReaderScreen::_recordProgressBeforeJump(std::optional<int> targetPage)
{
    // Nothing is recorded before the outline is loaded or during a return. A visible chip keeps
    // its origin: after jumps from page 10 to 50 and on to 90, it still leads to 10.
    if (!_outlineLoaded || _isReturning || _returnChipVisible)
        return;
    const int count = _document ? _document->pageCount() : 0;
    if (count <= 0)
        return;
    // In reflow mode the page viewer is hidden and its page number says nothing about the list.
    // The zero sends the choice on to _currentPage, or to page 1 if there is none.
    int page = reflowView() ? 0 : _viewer->controller().currentPageNumber();
    if (page <= 0)
        page = _currentPage.value_or(1);
    // Going to the page shown leaves nothing to return to.
    if (targetPage == page)
        return;
    _returnPage = page;
    // Page 30 of 120 is stored as 0.25.
    _returnFraction = double(page) / count;
    _returnChipVisible = true;
    QPointer<PdfReaderScreen> self(this);
    _returnChipTimer = _timers->startSingleShot(std::chrono::milliseconds(kReturnChipMs), [self] {
        if (!self)
            return;
        self->_returnChipVisible = false;
        emit self->returnChipChanged();
    });
    // Sent last, so a listener finds the page, the fraction and the flag already in place.
    emit returnChipChanged();
}

void PdfReaderScreen::_dismissReturnChip()
{
    // Without its timer the hiding is announced once, not a second time when the period runs out.
    _returnChipTimer.reset();
    _returnChipVisible = false;
    emit returnChipChanged();
}

void PdfReaderScreen::_returnToReadingProgress()
{
    if (!_returnPage)
        return;
    _returnChipTimer.reset();
    // Makes _recordProgressBeforeJump do nothing while this method moves the view. It covers only
    // what happens before the method ends, not work that the move leaves for a later turn.
    _isReturning = true;
    _returnChipVisible = false;
    emit returnChipChanged();
    // The stored page is not cleared, so a second call leads to the same place.
    const int page = *_returnPage;
    if (isReflowMode()) {
        if (_reflowScrollController->isAttached())
            _reflowScrollController->jumpTo(page - 1);
    } else if (isLockMode()) {
        _goToPageAtWidthFit(page);
    } else {
        _viewer->controller().goToPage(page, true);
    }
    _isReturning = false;
}
