/*
 * Takes the per-book actions from a context widget to its window's services and texts, and
 * provides the dialogs they wait on. The two coroutines suspend while a dialog is up, so control
 * returns to the event loop, and the dialog may be gone when they resume. They therefore hold it
 * in a QPointer, since it deletes itself on closing, and take the texts and the book by value so
 * that these outlive the caller's own copies.
 */
#include "features/books/book_actions_support.h"

#include "services/window_navigator.h"
#include "services/window_services.h"
#include "features/books/book_service.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/material_glyphs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace BookActionsSupport {

WindowServices *windowServicesOf(const QWidget *context)
{
    WindowNavigator *shell = WindowNavigator::of(context);
    return shell ? &shell->services() : nullptr;
}

const AppLocalizations &textsOf(const QWidget *context)
{
    return AppLocalizations::ofOrEnglish(context);
}

void showMessage(QWidget *context, const QString &message, bool copyable, std::optional<QColor> background)
{
    if (context)
        CopyableSnackBar::show(context, message, background, copyable);
}

QCoro::Task<bool> askConfirmation(QWidget *context, QString title, QString body, QString noText, QString yesText,
                                  std::optional<QColor> yesColor)
{
    if (!context)
        co_return false;
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("bookActionConfirmDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setFixedWidth(WindowNavigator::dialogWidth(context->window()->width()));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("confirmTitle"));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.25);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    auto *text = new QLabel(body, dialog);
    text->setObjectName(QStringLiteral("confirmBody"));
    text->setWordWrap(true);
    // Plain text keeps a body containing something like "<b>" literal; by default QLabel guesses
    // the format and could render it as rich text.
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *no = buttons->addButton(noText, QDialogButtonBox::RejectRole);
    no->setObjectName(QStringLiteral("confirmNo"));
    QPushButton *yes = buttons->addButton(yesText, QDialogButtonBox::AcceptRole);
    yes->setObjectName(QStringLiteral("confirmYes"));
    if (yesColor)
        yes->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(yesColor->name()));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    // open() returned at once without a nested event loop, so the waiting happens here. Accepting,
    // rejecting and closing the window all end in finished, and as the dialog deletes itself on
    // closing, the answer comes from the signal's argument and not from the dialog.
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    co_return result == QDialog::Accepted;
}

// Removing the close button does not stop Escape, which still rejects and thereby deletes the
// dialog, so a caller that waits must keep the result in a QPointer. The context must not be null
// here, unlike in askConfirmation().
QDialog *showLoadingDialog(QWidget *context)
{
    auto *dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("bookActionLoadingDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(32, 24, 32, 24);
    // Fixed English, as everywhere this dialog appears.
    layout->addWidget(new QLabel(QStringLiteral("Loading..."), dialog));
    dialog->show();
    return dialog;
}

QCoro::Task<std::optional<qint64>> loadCloudSizeWithLoadingDialog(QWidget *context, Book book,
                                                                  BookService &bookService)
{
    QPointer<QDialog> loading = showLoadingDialog(context);
    std::optional<qint64> size;
    std::exception_ptr failure;
    try {
        size = co_await bookService.getCloudFileSize(book);
    } catch (...) {
        // Stored so that the dialog closes on both paths before the exception goes on to the
        // caller.
        failure = std::current_exception();
    }
    if (loading)
        loading->close();
    if (failure)
        std::rethrow_exception(failure);
    co_return size;
}

QIcon menuIcon(unsigned glyph, std::optional<QColor> color, const QWidget *context)
{
    // An explicit colour wins, then the context's palette; black serves when there is neither.
    const QColor ink = color.value_or(context ? context->palette().color(QPalette::WindowText) : QColor(Qt::black));
    return MaterialGlyphs::icon(MaterialGlyphs::Glyph(glyph), 18, ink);
}

} // namespace BookActionsSupport
