/*
 * Builds the icon buttons for one mentioned title and turns their presses into database writes.
 * The copied inputs are the shared state: they decide which buttons, tooltips and icons appear,
 * and a successful status write or unlink updates them. Favour and ignore go through one status
 * writer, while unlink and associate first wait for a dialog. A successful change ends in the
 * owner's onChanged, which may delete the row, so the coroutines hold a QPointer to it across such
 * points.
 */
#include "features/book_mentions/book_mention_actions_row.h"

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"
#include "features/book_mentions/book_mention_association.h"
#include "reader_stores/book_mention_status_cache.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>

namespace {

// The favoured state's accent, the same in light and dark themes.
const QColor kMentionFavorAccent(0xF5, 0xA6, 0x23);
constexpr int kMentionActionIconSize = 18;

} // namespace

// The buttons and their tooltips are chosen from _inputs once, here. Where no localization is
// found for the parent, the English literals are used.
BookMentionActionsRow::BookMentionActionsRow(BookMentionServices services, Inputs inputs, QWidget *parent)
    : QWidget(parent), _services(std::move(services)), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("bookMentionActionsRow"));
    const AppLocalizations *texts = AppLocalizations::of(parent);
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(2);
    layout->setContentsMargins(0, 0, 0, 0);

    _favor = _button(QStringLiteral("mentionFavor"),
                     _inputs.isFavored ? (texts ? texts->bookConnectionsUnfavor() : QStringLiteral("Unfavor"))
                                       : (texts ? texts->mentionFavorThisBook() : QStringLiteral("Favor this book")));
    // The returned task is dropped. A QCoro task starts at once and runs on without its handle, so
    // the click handler need not keep it.
    connect(_favor, &QToolButton::clicked, this, [this] { toggleFavor(); });

    _ignore = _button(QStringLiteral("mentionIgnore"),
                      _inputs.isIgnored ? (texts ? texts->mentionUnignore() : QStringLiteral("Un-ignore"))
                                        : (texts ? texts->mentionIgnoreThisBook() : QStringLiteral("Ignore this book")));
    connect(_ignore, &QToolButton::clicked, this, [this] { toggleIgnore(); });

    // For the open book's own title _link stays null, so later code has to test it before use.
    if (!_inputs.isSelf) {
        if (_inputs.linkedBookUuid) {
            _link = _button(QStringLiteral("mentionUnlink"),
                            texts ? texts->bookConnectionsUnlink() : QStringLiteral("Unlink"));
            connect(_link, &QToolButton::clicked, this, [this] { unlink(); });
        } else {
            _link = _button(QStringLiteral("mentionAssociate"),
                            texts ? texts->mentionAssociateWithBook() : QStringLiteral("Associate with a book"));
            connect(_link, &QToolButton::clicked, this, [this] { associate(); });
        }
    }

    if (_inputs.showAiButton) {
        _ai = _button(QStringLiteral("mentionAiAnalysis"),
                      _inputs.aiAnalysisExists
                          ? (texts ? texts->mentionAiAnalysisGenerated() : QStringLiteral("AI Analysis (already generated)"))
                          : (texts ? texts->mentionAiAnalysis() : QStringLiteral("AI Analysis")));
        connect(_ai, &QToolButton::clicked, this, [this] {
            if (_inputs.onAiAnalysis)
                _inputs.onAiAnalysis();
        });
    }
    // Comes last because _paintIcons() uses _favor and _ignore without a null test and reads
    // whether _link and _ai exist.
    _paintIcons();
}

void BookMentionActionsRow::_paintIcons()
{
    // The window's colours: a row made before its window was themed may
    // still carry the application palette.
    const SchemeColors colors = SchemeColors::of(window());
    const QColor plain = colors.onSurfaceVariant;
    // The colour is handed over when the icon is made, so a theme change needs new icons. A
    // favoured star keeps its fixed accent; the other active states take the theme's primary
    // colour.
    _favor->setIcon(_inputs.isFavored
                        ? MaterialGlyphs::icon(MaterialGlyphs::Star, kMentionActionIconSize, kMentionFavorAccent)
                        : MaterialGlyphs::icon(MaterialGlyphs::StarBorder, kMentionActionIconSize, plain));
    _ignore->setIcon(_inputs.isIgnored
                         ? MaterialGlyphs::icon(MaterialGlyphs::Visibility, kMentionActionIconSize, colors.primary)
                         : MaterialGlyphs::icon(MaterialGlyphs::Close, kMentionActionIconSize, plain));
    if (_link)
        _link->setIcon(MaterialGlyphs::icon(_inputs.linkedBookUuid ? MaterialGlyphs::LinkOff : MaterialGlyphs::Link,
                                            kMentionActionIconSize, plain));
    if (_ai)
        _ai->setIcon(_inputs.aiAnalysisExists
                         ? MaterialGlyphs::icon(MaterialGlyphs::Psychology, kMentionActionIconSize, colors.primary)
                         : MaterialGlyphs::icon(MaterialGlyphs::AutoStories, kMentionActionIconSize, plain));
}

void BookMentionActionsRow::changeEvent(QEvent *event)
{
    // Placed in a themed window, or the window switched theme: the icons
    // are drawn again in its colours.
    if (event->type() == QEvent::PaletteChange && _favor)
        _paintIcons();
    QWidget::changeEvent(event);
}

// Needs the row's layout to be set already, and appends to it, so the order of calls in the
// constructor is the order on screen. The tooltip doubles as the accessible name because the
// button has no text.
QToolButton *BookMentionActionsRow::_button(const QString &objectName, const QString &tooltip)
{
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kMentionActionIconSize, kMentionActionIconSize));
    button->setCursor(Qt::PointingHandCursor);
    layout()->addWidget(button);
    return button;
}

// The flag is kept besides the disabled buttons because the actions are public and can be called
// without a click. _link and _ai may be null and are skipped.
void BookMentionActionsRow::_setBusy(bool busy)
{
    _busy = busy;
    for (QToolButton *button : {_favor, _ignore, _link, _ai}) {
        if (button)
            button->setEnabled(!busy);
    }
}

void BookMentionActionsRow::_changed()
{
    // Calling an empty std::function throws, so a row without a listener has to be tested for.
    if (_inputs.onChanged)
        _inputs.onChanged();
}

// Writes the status to the database, then to the cache, then to _inputs, and then tells the owner.
// For example, "dismissed" on a favoured title leaves isFavored false and isIgnored true: one
// status replaces the other.
QCoro::Task<> BookMentionActionsRow::_setStatus(QString status)
{
    if (_busy)
        co_return;
    _setBusy(true);
    bool written = false;
    const QString userId = _services.userId();
    try {
        // Thrown inside the try so that a missing database takes the path of a failed write: a log
        // line, no cache update and no onChanged.
        if (!_services.database)
            throw std::runtime_error("No database is open in this window.");
        _services.database->setMentionedBookStatus(userId, _inputs.titleKey, _inputs.displayTitle, status);
        written = true;
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to set mentioned book status: ")
                + QString::fromUtf8(e.what());
    }
    if (written) {
        // Follows the database write so that a status the database refused does not reach the
        // cache.
        if (_services.statusCache)
            _services.statusCache->setStatus(userId, _inputs.titleKey, status);
        // Remember the new state so that a second press toggles back even
        // when the owner does not rebuild the row.
        _inputs.isFavored = status == favored;
        _inputs.isIgnored = status == dismissed;
    }
    // onChanged may delete this row, and then _setBusy() must not run. The row is still busy
    // during the callback, so a status change requested from inside it is ignored.
    QPointer<BookMentionActionsRow> self(this);
    if (written)
        _changed();
    if (self)
        self->_setBusy(false);
    // Nothing in this body suspends, so the write and the callback are done before the caller gets
    // its task back.
    co_return;
}

QCoro::Task<> BookMentionActionsRow::toggleFavor()
{
    // Favoured goes back to "active"; everything else, an ignored title included, becomes
    // "favored". No member is touched after the await, since the row may be gone by then.
    const QString status = _inputs.isFavored ? active : favored;
    co_await _setStatus(status);
}

QCoro::Task<> BookMentionActionsRow::toggleIgnore()
{
    const QString status = _inputs.isIgnored ? active : dismissed;
    co_await _setStatus(status);
}

QCoro::Task<> BookMentionActionsRow::unlink()
{
    if (_busy)
        co_return;
    // The row can be deleted while the dialog is open, so self is tested before any member is used
    // again.
    QPointer<BookMentionActionsRow> self(this);
    const QString title = _inputs.displayTitle;
    const bool confirmed = co_await showUnlinkMentionedBookDialog(this, title);
    if (!self || !confirmed)
        co_return;
    // Set only after the confirmation, so a cancelled dialog has nothing to undo.
    _setBusy(true);
    bool written = false;
    try {
        if (!_services.database)
            throw std::runtime_error("No database is open in this window.");
        _services.database->clearMentionedBookLink(_services.userId(), _inputs.titleKey);
        written = true;
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to unlink mentioned book: ")
                + QString::fromUtf8(e.what());
    }
    if (written)
        _inputs.linkedBookUuid.reset();
    if (written)
        _changed();
    // Nothing has suspended since the last test of self, but _changed() may have deleted the row.
    if (self)
        self->_setBusy(false);
}

QCoro::Task<> BookMentionActionsRow::associate()
{
    if (_busy)
        co_return;
    QPointer<BookMentionActionsRow> self(this);
    // These copies live in the coroutine's frame and stay valid if the row is deleted while the
    // dialogs are open.
    const BookMentionServices services = _services;
    const QString displayTitle = _inputs.displayTitle;
    const QString titleKey = _inputs.titleKey;
    const std::optional<QString> sideTitle = _inputs.sideTitle;
    const QSet<QString> foundIn = _inputs.foundIn;
    // The link is written inside this call, so no database access follows here. The result tells
    // only that a link was stored, not to which book.
    const bool linked = co_await showAssociateBookDialog(this, services, displayTitle, titleKey, sideTitle, foundIn);
    if (self && linked)
        _changed();
}
