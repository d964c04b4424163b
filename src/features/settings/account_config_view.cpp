/*
 * Shows the account cards that fit the sign-in state and runs the deletion of the account's data.
 * A change of sign-in state rebuilds the whole changeable part of the page; the start and end of a
 * deletion replace the delete card alone. That card is drawn from _lastSignedIn, _deleting and
 * _statusText, so these must be set before it is rebuilt. The deletion is a coroutine that gets a
 * token, asks for confirmation, hands the work to the book service and checks after its waits
 * whether the page still exists.
 */
#include "features/settings/account_config_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/books/book_service.h"
#include "features/settings/reading_region_card.h"
#include "features/settings/settings_card.h"
#include "shared/settings_texts.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>


AccountConfigView::AccountConfigView(SettingsDependencies deps, bool isMobile, QWidget *parent)
    : QWidget(parent)
    , _deps(std::move(deps))
    , _isMobile(isMobile)
{
    setObjectName(QStringLiteral("accountConfigView"));
    const AppLocalizations &t = settingsTexts(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(0);
    if (isMobile) {
        auto *heading = new QLabel(t.account(), this);
        heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
        layout->addWidget(heading);
        layout->addSpacing(8);
        auto *desc = new QLabel(t.accountSettingsDesc(), this);
        desc->setWordWrap(true);
        ThemedStyle::set(desc, QStringLiteral("QLabel { color: {onSurfaceVariant}; }"));
        layout->addWidget(desc);
        layout->addSpacing(32);
    }
    // The cards that depend on the sign-in state live in a layout of their own, so a rebuild can
    // empty it without touching the heading or the stretch below.
    _dynamic = new QVBoxLayout();
    _dynamic->setSpacing(0);
    layout->addLayout(_dynamic);
    layout->addStretch(1);
    if (_deps.auth)
        connect(_deps.auth, &AuthService::changed, this, [this] {
            // A signal that leaves the sign-in state as it was rebuilds nothing, so the region
            // card and a running deletion's progress row stay as they are.
            if (_deps.auth->isSignedIn() != _lastSignedIn)
                _rebuild();
        });
    _rebuild();
}

void AccountConfigView::_rebuild()
{
    const bool signedIn = _deps.auth && _deps.auth->isSignedIn();
    _lastSignedIn = signedIn;
    // takeAt hands over the item but not its widget, so both are released here: the widget later,
    // through the event loop, and the item at once. Spacings have no widget and lose just their
    // item.
    while (QLayoutItem *item = _dynamic->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // Forgetting the old card makes _rebuildDeleteCard append a new one at the end instead of
    // looking for a place to put it back.
    _deleteCard = nullptr;
    if (signedIn) {
        _regionCard = new ReadingRegionCard(_deps, this);
        _dynamic->addWidget(_regionCard);
        _dynamic->addSpacing(16);
    }
    _rebuildDeleteCard();
}

// Replaces the delete card with one for the present state. Signed out comes first, then a running
// deletion, then the button, so signing out during a deletion shows the notice.
void AccountConfigView::_rebuildDeleteCard()
{
    const AppLocalizations &t = settingsTexts(this);
    const bool signedIn = _lastSignedIn;
    // The place is noted before the old card leaves the layout. Signed in, the region card is item
    // 0, the spacing item 1 and this card item 2, so the new card goes back to 2. With no old card
    // the value is -1 and the new one is appended.
    const int at = _deleteCard ? _dynamic->indexOf(_deleteCard) : -1;
    if (_deleteCard) {
        _dynamic->removeWidget(_deleteCard);
        _deleteCard->hide();
        _deleteCard->setParent(nullptr);
        _deleteCard->deleteLater();
    }
    auto *card = new SettingsCard(20, this);
    _deleteCard = card;
    card->setObjectName(QStringLiteral("deleteDataCard"));
    auto *header = new QHBoxLayout();
    header->setSpacing(12);
    auto *icon = new QLabel(QStringLiteral("🗑"), card);
    ThemedStyle::set(icon, QStringLiteral("color: {error}; font-size: 18px;"));
    auto *title = new QLabel(t.deleteData(), card);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch(1);
    card->body()->addLayout(header);
    card->body()->addSpacing(8);
    auto *desc = new QLabel(t.deleteDataDesc(), card);
    desc->setWordWrap(true);
    ThemedStyle::set(desc, QStringLiteral("QLabel { color: {onSurfaceVariant}; }"));
    card->body()->addWidget(desc);
    card->body()->addSpacing(20);

    // The old label goes away with its card; the plain pointer must not outlive it, as the
    // progress callback writes through it when it is set.
    _status = nullptr;
    if (!signedIn) {
        auto *notice = new QWidget(card);
        notice->setObjectName(QStringLiteral("loginRequiredNotice"));
        notice->setAttribute(Qt::WA_StyledBackground);
        ThemedStyle::set(notice, QStringLiteral("#loginRequiredNotice { background: {errorContainer/0.1};"
                                                " border: 1px solid {error/0.2}; border-radius: 8px; }"
                                                "QLabel { color: {error}; }"));
        auto *row = new QHBoxLayout(notice);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
        auto *warning = new QLabel(QStringLiteral("⚠"), notice);
        warning->setStyleSheet(QStringLiteral("font-size: 20px;"));
        auto *text = new QLabel(t.cloudOperationsRequireLogin(), notice);
        text->setWordWrap(true);
        row->addWidget(warning);
        row->addWidget(text, 1);
        card->body()->addWidget(notice);
    } else if (_deleting) {
        auto *row = new QHBoxLayout();
        row->setSpacing(16);
        auto *busy = new QProgressBar(card);
        // An empty range turns the bar into a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setFixedSize(20, 20);
        busy->setTextVisible(false);
        // Starts from the kept text, so a card rebuilt in the middle of a deletion shows the last
        // progress at once.
        _status = new QLabel(_statusText, card);
        _status->setObjectName(QStringLiteral("deleteStatus"));
        _status->setWordWrap(true);
        _status->setStyleSheet(QStringLiteral("font-weight: 500;"));
        row->addWidget(busy);
        row->addWidget(_status, 1);
        card->body()->addLayout(row);
    } else {
        auto *button = new QPushButton(QStringLiteral("🗑  ") + t.deleteData(), card);
        button->setObjectName(QStringLiteral("deleteDataButton"));
        ThemedStyle::set(button, QStringLiteral("QPushButton { background: {error}; color: {onError}; border: none;"
                                                " border-radius: 8px; padding: 14px 20px; font-weight: 600; }"));
        // The coroutine starts with the call and runs on after the task object is dropped at the
        // end of the lambda.
        connect(button, &QPushButton::clicked, this, [this] { auto run = handleDeleteAll(); });
        auto *row = new QHBoxLayout();
        row->addWidget(button);
        row->addStretch(1);
        card->body()->addLayout(row);
    }
    if (at >= 0)
        _dynamic->insertWidget(at, card);
    else
        _dynamic->addWidget(card);
}

// Asks without blocking the event loop: the dialog is opened and the coroutine goes on when
// finished arrives. The delete button gives Accepted and true; Cancel, Escape and closing the
// window give Rejected and false.
QCoro::Task<bool> AccountConfigView::_confirm()
{
    const AppLocalizations &t = settingsTexts(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("deleteConfirmDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(t.dangerousAction());
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto *warning = new QLabel(QStringLiteral("⚠"), dialog);
    ThemedStyle::set(warning, QStringLiteral("color: {error}; font-size: 22px;"));
    auto *title = new QLabel(t.dangerousAction(), dialog);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    titleRow->addWidget(warning);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    layout->addSpacing(12);
    auto *content = new QLabel(t.deleteAccountDataConfirm(), dialog);
    content->setWordWrap(true);
    content->setMinimumWidth(360);
    layout->addWidget(content);
    layout->addSpacing(16);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(t.cancel(), dialog);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    cancel->setFlat(true);
    auto *confirm = new QPushButton(t.deleteData(), dialog);
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    // Text on the error colour: white would be pale on the dark theme's pink.
    ThemedStyle::set(confirm, QStringLiteral("QPushButton { background: {error}; color: {onError}; border: none;"
                                             " border-radius: 8px; padding: 8px 16px; }"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    // A guarded pointer, so confirmationDialog answers null again once the closed dialog has
    // deleted itself.
    _confirmation = dialog;
    AppTheme::apply(dialog, AppTheme::of(this));
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog, &QDialog::finished};
    co_return result == QDialog::Accepted;
}

// Deletes in a fixed order: sign-in check, token, confirmation, deletion, report. The token comes
// before the question, so missing credentials are told without asking the user to confirm first.
QCoro::Task<> AccountConfigView::handleDeleteAll()
{
    QPointer<AccountConfigView> self(this);
    const AppLocalizations &t = settingsTexts(this);
    if (!_deps.auth || !_deps.auth->isSignedIn()) {
        CopyableSnackBar::show(this, t.cloudOperationsRequireSignIn(), std::nullopt, false);
        co_return;
    }
    AuthService *auth = _deps.auth;
    const std::optional<QString> token = co_await auth->getIdToken();
    if (!self)
        co_return;
    // An absent token and an empty one count alike as failed credentials.
    if (!token || token->isEmpty()) {
        CopyableSnackBar::show(this, t.authCredentialsFailed(), std::nullopt, false);
        co_return;
    }
    const bool confirmed = co_await _confirm();
    if (!self || !confirmed)
        co_return;

    // Both values are set before the rebuild, since the card reads them to choose the progress row
    // and its first text.
    _deleting = true;
    _statusText = t.initializing();
    _rebuildDeleteCard();
    std::optional<QString> failure;
    BookService::DeleteOutcome outcome;
    try {
        BookService *books = _deps.bookService;
        // Thrown inside the try block, so a missing service ends in the same failure message as an
        // error of the deletion itself.
        if (!books)
            throw std::runtime_error("Exception: the library is not available");
        const QString idToken = *token;
        // The callback holds the guarded pointer, so a report that comes after the page has gone
        // is dropped. The text is kept even when no label is shown, for the next rebuild of the
        // card.
        const std::function<void(const QString &)> progress = [self](const QString &text) {
            if (!self)
                return;
            self->_statusText = text;
            if (self->_status)
                self->_status->setText(text);
        };
        outcome = co_await books->deleteAllAccountData(idToken, progress);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    // Three ends: an exception shows its text, a count of failed cloud deletions above zero shows
    // that count, and otherwise success is told. With 2 failures the detail begins "2 cloud
    // deletion(s) failed".
    if (failure) {
        CopyableSnackBar::show(this, t.deleteFailedWithError(*failure), scheme.error, true);
    } else if (outcome.failedCloudDeletions > 0) {
        // Local data is gone, but part of the cloud copy is not: say so.
        const QString detail = QStringLiteral("%1 cloud deletion(s) failed; local data was cleared.")
                                   .arg(outcome.failedCloudDeletions);
        CopyableSnackBar::show(this, t.deleteFailedWithError(detail), scheme.error, true);
    } else {
        CopyableSnackBar::show(this, t.deleteAccountDataSuccess(), std::nullopt, false);
    }
    // Reset after all three ends and before the rebuild, so the button comes back and the deletion
    // can be started again.
    _deleting = false;
    _statusText.clear();
    _rebuildDeleteCard();
}
