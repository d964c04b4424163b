/*
 * Builds the window for one arrow of a connection graph and writes the user's decisions about the
 * mentioned title to the database. The constructor settles the title key, and statuses, links and
 * recommendations are all looked up by that key. Control then passes through load() and
 * _readRows(), which fill the per-key maps, to _refresh(), which redraws buttons and pill from
 * them. The actions change the database first and the maps afterwards, then call _refresh() again.
 * A busy flag shared by unlink() and associate() blocks all three actions while a nested dialog is
 * open.
 */
#include "features/book_mentions/connection_management_dialog.h"

#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/book_mentions/book_mention_association.h"
#include "features/book_mentions/book_mention_context_loader.h"
#include "features/book_mentions/book_mention_occurrence_tile.h"
#include "reader_stores/book_mention_status_cache.h"
#include "features/book_mentions/book_relation_pill.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

// Colours the filled star in light and dark themes alike, while the other button icons take their
// colour from the scheme.
const QColor kConnectionFavorAccent(0xDA, 0xA5, 0x20);

} // namespace

// Order matters here: the occurrences decide the title key, the count label and the tiles, and
// _refresh() needs all the buttons to exist.
ConnectionManagementDialog::ConnectionManagementDialog(BookResourceDialogServices services,
                                                       BookConnectionGraphModel::GraphNode source,
                                                       BookConnectionGraphModel::GraphNode target,
                                                       BookMentionContextLoader *loader, QWidget *parent)
    : QDialog(parent)
    , _services(std::move(services))
    , _source(std::move(source))
    , _target(std::move(target))
    , _loader(loader)
{
    setObjectName(QStringLiteral("connectionManagementDialog"));
    setModal(true);
    AppTheme::apply(this, AppTheme::of(parentWidget()));
    // A loader made here has the dialog as its parent; one passed in stays with its owner and is
    // held through a QPointer.
    if (!_loader)
        _loader = new BookMentionContextLoader(_services.mentionService, this);

    // The arrow's mentions: those of the target found in the source book.
    for (const BookMentionOccurrence &occurrence : _target.occurrences) {
        // Occurrences in other books belong to the target's other arrows. With three in book A and
        // two in book B, an arrow from A keeps three. A source without a book leaves the list
        // empty.
        if (_source.book && occurrence.book.uuid == _source.book->uuid)
            _occurrences << occurrence;
    }
    // A target that is not a library book brings its own key, so nothing has to be derived.
    if (!_target.isBook()) {
        _titleKey = _target.titleKey;
        _displayTitle = _target.label;
    } else if (!_occurrences.isEmpty()) {
        // A library book reached by a title: that title is what the user
        // decides about.
        _displayTitle = BookConnectionGraphModel::normalizeTitle(_occurrences.first().record.title);
        // The first occurrence decides the key, even if later ones in the same source book word
        // the title differently.
        _titleKey = _displayTitle.toLower();
    } else {
        // A library book with no occurrence in the source falls back to its own label for both the
        // shown title and the key.
        _displayTitle = _target.label;
        _titleKey = BookConnectionGraphModel::graphKey(_target.label);
    }

    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(parentWidget());
    setWindowTitle(titleText());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 12);
    layout->setSpacing(8);
    auto *title = new QLabel(titleText(), this);
    title->setObjectName(QStringLiteral("connectionTitle"));
    title->setWordWrap(true);
    ThemedStyle::set(title, QStringLiteral("color: {onSurface}; font-size: 18px; font-weight: bold;"));
    layout->addWidget(title);
    // Stays empty until _refresh() has a recommendation, and keeps the pill's place between title
    // and count.
    _pillSlot = new QVBoxLayout;
    _pillSlot->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_pillSlot);
    _count = new QLabel(texts.bookConnectionsMentionCount(int(_occurrences.size())), this);
    _count->setObjectName(QStringLiteral("connectionCount"));
    ThemedStyle::set(_count, QStringLiteral("color: {onSurfaceVariant}; font-size: 13px;"));
    layout->addWidget(_count);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("connectionOccurrences"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(kListWidth);
    auto *list = new QWidget(scroll);
    auto *tiles = new QVBoxLayout(list);
    tiles->setContentsMargins(0, 4, 8, 4);
    tiles->setSpacing(8);
    for (const BookMentionOccurrence &occurrence : std::as_const(_occurrences))
        tiles->addWidget(new BookMentionOccurrenceTile(occurrence, _loader, list));
    // Takes up the spare height so that a few tiles stay at the top instead of spreading out.
    tiles->addStretch(1);
    scroll->setWidget(list);
    // QScrollArea::setWidget() switches the widget's background filling on, so this has to come
    // after it to let the dialog's background show through.
    list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setMinimumHeight(160);
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    _favor = new QPushButton(this);
    _favor->setObjectName(QStringLiteral("connectionFavor"));
    // A toggle: favored goes back to active, while active and dismissed both become favored. A
    // title has one status, so favouring a dismissed title also ends the dismissal. The returned
    // task can be dropped because QCoro tasks start running at once.
    connect(_favor, &QPushButton::clicked, this, [this] {
        setStatus(status() == QLatin1String("favored") ? QStringLiteral("active") : QStringLiteral("favored"));
    });
    buttons->addWidget(_favor);
    _dismiss = new QPushButton(this);
    _dismiss->setObjectName(QStringLiteral("connectionDismiss"));
    connect(_dismiss, &QPushButton::clicked, this, [this] {
        setStatus(status() == QLatin1String("dismissed") ? QStringLiteral("active") : QStringLiteral("dismissed"));
    });
    buttons->addWidget(_dismiss);
    _link = new QPushButton(this);
    _link->setObjectName(QStringLiteral("connectionLink"));
    // Decided at click time by the same test that _refresh() uses for the label, so action and
    // text agree.
    connect(_link, &QPushButton::clicked, this, [this] {
        if (linkedBookUuid())
            unlink();
        else
            associate();
    });
    buttons->addWidget(_link);
    buttons->addStretch(1);
    _close = new QPushButton(texts.close(), this);
    _close->setObjectName(QStringLiteral("connectionClose"));
    // Closing rejects even after a status change; within this class, accept() is called just after
    // a successful association.
    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(_close);
    layout->addLayout(buttons);
    // Outlined buttons in the theme's colours, light or dark alike.
    const QString buttonRules = QStringLiteral(
        "QPushButton { color: {primary}; background: transparent; border: 1px solid {outlineVariant}; border-radius: 15px;"
        " padding: 5px 12px; } QPushButton:hover { background: {primary/0.08}; } QPushButton:disabled { color: {outline}; }");
    for (QPushButton *button : {_favor, _dismiss, _link, _close})
        ThemedStyle::set(button, buttonRules);
    // The list's 460 plus the layout's side margins of 20 each give a width of 500.
    resize(kListWidth + 40, 560);
    // Gives the still blank buttons their text and icons. They stay disabled, since nothing has
    // been loaded yet.
    _refresh();
    AppTheme::apply(this, AppTheme::of(parentWidget()));
    // Runs once control is back in the event loop; with the dialog as context object, the call is
    // dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { load(); });
}

QString ConnectionManagementDialog::titleText() const
{
    return _source.label + QStringLiteral(" → ") + _target.label;
}

QString ConnectionManagementDialog::countText() const
{
    return _count->text();
}

QString ConnectionManagementDialog::status() const
{
    // A title without a stored row counts as active.
    return _statusByKey.value(_titleKey, QStringLiteral("active"));
}

std::optional<QString> ConnectionManagementDialog::linkedBookUuid() const
{
    // _readRows() leaves out empty links, so the presence of the key is enough to mean linked.
    if (!_linkedByKey.contains(_titleKey))
        return std::nullopt;
    return _linkedByKey.value(_titleKey);
}

QCoro::Task<> ConnectionManagementDialog::load()
{
    // The dialog may be destroyed while the pull is awaited, so no member may be touched
    // afterwards until this pointer has been checked.
    QPointer<ConnectionManagementDialog> self(this);
    const std::function<QCoro::Task<>()> pull = _services.pullMentionedBooks;
    QCoro::Task<> pulling = BookResourceDialogServices::pullMentionedBooksLogged(pull);
    co_await std::move(pulling);
    if (!self)
        co_return;
    _readRows();
    // Set even when the read failed; the maps then keep their previous content and the buttons
    // become enabled.
    _loaded = true;
    _refresh();
}

void ConnectionManagementDialog::_readRows()
{
    AppDatabase *database = _services.mentions.database;
    if (!database)
        return;
    try {
        // Filled aside and assigned after the loop, so an exception halfway through leaves the
        // previous three maps intact and consistent with each other.
        QHash<QString, QString> statuses;
        QHash<QString, QString> links;
        QHash<QString, QString> recommendations;
        for (const MentionedBook &row : database->getMentionedBooks(_services.mentions.userId())) {
            statuses.insert(row.titleKey, row.status);
            if (row.linkedBookUuid && !row.linkedBookUuid->isEmpty())
                links.insert(row.titleKey, *row.linkedBookUuid);
            if (row.recommendationText && !row.recommendationText->isEmpty())
                recommendations.insert(row.titleKey, *row.recommendationText);
        }
        _statusByKey = statuses;
        _linkedByKey = links;
        _recommendationByKey = recommendations;
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load mentioned books: ")
                + QString::fromUtf8(e.what());
    }
}

void ConnectionManagementDialog::_refresh()
{
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(parentWidget());
    const ColorScheme colors = AppTheme::of(this).colorScheme;
    const QColor plain = colors.onSurfaceVariant;
    const QString shownStatus = status();
    const bool favored = shownStatus == QLatin1String("favored");
    const bool dismissed = shownStatus == QLatin1String("dismissed");
    _favor->setText(favored ? texts.bookConnectionsRemoveFromFavorites() : texts.bookConnectionsFavor());
    _favor->setIcon(favored ? MaterialGlyphs::icon(MaterialGlyphs::Star, 16, kConnectionFavorAccent)
                            : MaterialGlyphs::icon(MaterialGlyphs::StarBorder, 16, plain));
    _dismiss->setText(dismissed ? texts.bookConnectionsRestore() : texts.bookConnectionsDismiss());
    _dismiss->setIcon(dismissed ? MaterialGlyphs::icon(MaterialGlyphs::Visibility, 16, colors.primary)
                                : MaterialGlyphs::icon(MaterialGlyphs::Close, 16, plain));
    const bool linked = linkedBookUuid().has_value();
    _link->setText(linked ? texts.bookConnectionsUnlink() : texts.mentionAssociateWithBook());
    _link->setIcon(MaterialGlyphs::icon(linked ? MaterialGlyphs::LinkOff : MaterialGlyphs::Link, 16, plain));
    // Close is left out on purpose of the loop's condition: it stays usable during loading and
    // while an action is running.
    for (QPushButton *button : {_favor, _dismiss, _link})
        button->setEnabled(_loaded && !_busy && !_titleKey.isEmpty());

    // The stored recommendation for the key wins over the one the graph node brought along, which
    // serves as the fallback.
    const std::optional<QString> recommendation = _recommendationByKey.contains(_titleKey)
        ? std::optional<QString>(_recommendationByKey.value(_titleKey))
        : _target.recommendationText;
    // The old pill is hidden at once because deleteLater() removes it only when control returns to
    // the event loop. Clearing the pointer makes relationPill() return null when no new pill
    // follows.
    if (_pill) {
        _pill->hide();
        _pill->deleteLater();
        _pill = nullptr;
    }
    if (recommendation) {
        _pill = BookRelationPill::create(*recommendation, this);
        // create() can yield null, in which case the slot stays empty.
        if (_pill) {
            _pillSlot->addWidget(_pill, 0, Qt::AlignLeft);
            _pill->show();
        }
    }
}

// Nothing is awaited here, so the whole change completes within the click and needs no busy flag
// of its own.
QCoro::Task<> ConnectionManagementDialog::setStatus(QString status)
{
    AppDatabase *database = _services.mentions.database;
    if (_busy || !database || _titleKey.isEmpty())
        co_return;
    // Read once so that the database write and the cache entry concern the same user.
    const QString userId = _services.mentions.userId();
    try {
        database->setMentionedBookStatus(userId, _titleKey, _displayTitle, status);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to set mentioned book status: ")
                + QString::fromUtf8(e.what());
        // Leaving here keeps the cache, the map and the buttons on the old status, in step with
        // the database.
        co_return;
    }
    if (_services.mentions.statusCache)
        _services.mentions.statusCache->setStatus(userId, _titleKey, status);
    _statusByKey.insert(_titleKey, status);
    _refresh();
}

QCoro::Task<> ConnectionManagementDialog::unlink()
{
    AppDatabase *database = _services.mentions.database;
    if (_busy || !database)
        co_return;
    QPointer<ConnectionManagementDialog> self(this);
    // The event loop keeps running while the confirmation is open; the flag and the refresh
    // disable the action buttons for that time.
    _busy = true;
    _refresh();
    const QString title = _displayTitle;
    const bool confirmed = co_await showUnlinkMentionedBookDialog(this, title);
    if (!self)
        co_return;
    _busy = false;
    if (confirmed) {
        try {
            database->clearMentionedBookLink(_services.mentions.userId(), _titleKey);
            // Reached only if the database call did not throw. The button then offers Associate
            // again, and the title's status is unchanged.
            _linkedByKey.remove(_titleKey);
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to unlink mentioned book: ")
                    + QString::fromUtf8(e.what());
        }
    }
    // Also runs after a refusal or a failure, because the buttons have to be enabled again.
    _refresh();
}

QCoro::Task<> ConnectionManagementDialog::associate()
{
    if (_busy)
        co_return;
    QPointer<ConnectionManagementDialog> self(this);
    _busy = true;
    _refresh();
    const BookMentionServices services = _services.mentions;
    const QString title = _displayTitle;
    const QString key = _titleKey;
    // The title is found in the arrow's source, and a title node in the
    // books of all its arrows.
    QSet<QString> foundIn = _target.isBook() ? QSet<QString>() : booksOfOccurrences(_target.occurrences);
    // For a title found in books A and B, the set holds both, and adding source A again changes
    // nothing. For a library book the set holds just the source.
    if (_source.book)
        foundIn.insert(_source.book->uuid);
    const bool linked = co_await showAssociateBookDialog(this, services, title, key, std::nullopt, foundIn);
    if (!self)
        co_return;
    _busy = false;
    if (linked) {
        // The new link is not entered in _linkedByKey, as the dialog ends here and needs no
        // further refresh.
        accept();
        co_return;
    }
    _refresh();
}
