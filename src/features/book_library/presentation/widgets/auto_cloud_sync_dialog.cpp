/*
 * Asks a yes-or-no question in a window-modal dialog and hands the answer to a coroutine. The
 * constructor builds the texts and buttons from the opener's language and, at the end, its theme;
 * ask() opens the dialog, waits for its finished signal and turns the result code into a bool.
 */
#include "features/book_library/presentation/widgets/auto_cloud_sync_dialog.h"

#include "core/theme/app_theme.h"
#include "services/window_navigator.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

AutoCloudSyncDialog::AutoCloudSyncDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("autoCloudSyncDialog"));
    setModal(true);
    const AppLocalizations *texts = AppLocalizations::of(parent);
    setWindowTitle(texts ? texts->enableAutoSync() : QStringLiteral("Enable Auto Cloud Sync"));
    // The width follows the opener's window; without a parent the layout decides it.
    if (parent && parent->window())
        setFixedWidth(WindowNavigator::dialogWidth(parent->window()->width()));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto *text = new QLabel(texts ? texts->enableAutoSyncDesc()
                                  : QStringLiteral("Do you want to automatically upload and sync new books to the "
                                                   "cloud?\n(You can change this later in General Settings)"),
                            this);
    text->setObjectName(QStringLiteral("description"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(this);
    _no = buttons->addButton(texts ? texts->no() : QStringLiteral("No"), QDialogButtonBox::RejectRole);
    _no->setObjectName(QStringLiteral("no"));
    _yes = buttons->addButton(texts ? texts->yes() : QStringLiteral("Yes"), QDialogButtonBox::AcceptRole);
    _yes->setObjectName(QStringLiteral("yes"));
    // Return answers Yes while neither button has the focus.
    _yes->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

QCoro::Task<bool> AutoCloudSyncDialog::ask(QWidget *parent)
{
    // The dialog is a child of the opener's window, which may be destroyed during the wait, so it
    // is held by a QPointer and checked before deleteLater.
    QPointer<AutoCloudSyncDialog> dialog = new AutoCloudSyncDialog(parent ? parent->window() : nullptr);
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    if (dialog)
        dialog->deleteLater();
    // Accepted is the one result that means Yes; No and Escape both end in reject() and give
    // false.
    co_return result == QDialog::Accepted;
}
