/*
 * Draws the library's top bar as a stack of two faces: a row of action buttons, and a search form
 * for title, author and year. Search, menu and settings input leaves as signals, while sorting,
 * syncing and account actions go straight to the services, whose change signals lead back to the
 * small update methods. The setters put values in without sending the query signals, so an owner
 * can write back what it received without a loop. Dialog flows are coroutines that suspend while a
 * dialog or a service call is pending, so the bar can be destroyed before they resume.
 */
#include "features/book_library/presentation/widgets/book_manage_top_bar.h"

#include "core/theme/themed_style.h"
#include "features/sync/local_sync_service.h"
#include "core/theme/app_theme.h"
#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/book_library/presentation/book_actions.h"
#include "features/book_library/presentation/widgets/css_color.h"
#include "features/book_library/presentation/widgets/account_profile_dialog.h"
#include "features/book_library/presentation/widgets/animated_sync_button.h"
#include "features/book_library/presentation/widgets/library_bar_icons.h"
#include "features/books/book_service.h"
#include "features/notifications/message_inbox_dialog.h"
#include "features/notifications/message_inbox_service.h"
#include "features/notifications/unread_badge.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

using LibraryBarIcons::icon;

namespace {

// The common shape of the bar's buttons. With tab-only focus a click does not take the keyboard
// focus away from where it was. The parent may be null, as it is for the profile button, which is
// handed to its badge instead.
QToolButton *barButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFixedSize(40, 40);
    button->setIconSize(QSize(24, 24));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// The round avatar with the e-mail's initial.
QIcon avatarIcon(const QString &letter, const QColor &fill, const QColor &ink)
{
    QIcon result;
    // One pixmap for plain and one for double-density screens, so the icon stays sharp on both.
    for (const qreal dpr : {1.0, 2.0}) {
        // At a ratio of 2 this makes 64 x 64 real pixels. With the ratio set on the pixmap the
        // painter still works in 32 x 32 units, so the drawing below is the same for both passes.
        QPixmap pixmap(QSize(32, 32) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(0, 0, 32, 32));
        QFont font;
        font.setPixelSize(14);
        font.setBold(true);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, letter);
        // Painting has to end before the pixmap is handed over, because the icon shares its data.
        p.end();
        result.addPixmap(pixmap);
    }
    return result;
}

// The order of this list is the order in the sort menu, and sortFieldFromName searches it too. A
// field left out here could be neither offered nor chosen by name.
const BookSortField kSortFields[] = {BookSortField::title,       BookSortField::author,
                                     BookSortField::publishYear, BookSortField::importDate,
                                     BookSortField::readDateTime, BookSortField::readingProgress,
                                     BookSortField::fileSize};

} // namespace

// Builds both faces before it connects or refreshes anything, since the update methods use the
// child widgets without checking for them. A service may be null: its connection is then left out
// and the part that shows it falls back to a neutral state.
BookManageTopBar::BookManageTopBar(const BookManageTopBarServices &services, QWidget *parent)
    : QWidget(parent)
    , _services(services)
{
    setObjectName(QStringLiteral("BookManageTopBar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _faces = new QStackedWidget(this);
    // The order of these two calls sets the indexes setSearchMode relies on: 0 is the normal face,
    // 1 the search face.
    _faces->addWidget(_buildNormalFace());
    _faces->addWidget(_buildSearchFace());
    layout->addWidget(_faces);

    if (_services.bookService)
        // The service notifies for every change, a download's progress after
        // each chunk too: the menu is built again only for another order.
        connect(_services.bookService, &BookService::changed, this, [this] {
            const BookService *books = _services.bookService;
            if (_sortMenuShows != std::make_pair(books->sortField(), books->sortAscending()))
                _updateSortMenu();
        });
    if (_services.syncService)
        connect(_services.syncService, &LocalSyncService::changed, this, &BookManageTopBar::_updateSync);
    if (_services.authService)
        connect(_services.authService, &AuthService::changed, this, &BookManageTopBar::_updateProfile);
    // The inbox shares the profile update because that is where the unread badge gets its count.
    if (_services.inbox)
        connect(_services.inbox, &MessageInboxService::changed, this, &BookManageTopBar::_updateProfile);
    // These three finish the setup: the first fills in icons and texts, the second puts the search
    // widgets into their still empty grid, and the third sets the size policies that give the bar
    // its height.
    _retranslate();
    _applyNarrow();
    setSearchMode(false);
}

// --- building ---------------------------------------------------------------------

QWidget *BookManageTopBar::_buildNormalFace()
{
    auto *face = new QWidget(this);
    face->setObjectName(QStringLiteral("topBarNormalFace"));
    face->setFixedHeight(barHeight);
    auto *row = new QHBoxLayout(face);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    _menuButton = barButton(face, QStringLiteral("openMenuButton"));
    connect(_menuButton, &QToolButton::clicked, this, &BookManageTopBar::openMenuRequested);
    row->addWidget(_menuButton);
    // A widget rather than layout spacing, so that _applyNarrow can hide the gap together with the
    // menu button.
    _menuSpace = new QWidget(face);
    _menuSpace->setFixedWidth(8);
    row->addWidget(_menuSpace);
    row->addStretch(1);

    _sortButton = barButton(face, QStringLiteral("sortButton"));
    _sortMenu = new QMenu(_sortButton);
    _sortMenu->setObjectName(QStringLiteral("sortMenu"));
    // Menus are windows of their own: they take the theme's palette only when asked.
    _sortMenu->setAttribute(Qt::WA_WindowPropagation);
    // The menu is filled again on each click, so it opens with the current order, texts and
    // colours. The offset of 40 is the button's height, which places the menu right below it.
    connect(_sortButton, &QToolButton::clicked, this, [this] {
        _updateSortMenu();
        _sortMenu->popup(_sortButton->mapToGlobal(QPoint(0, 40)));
    });
    // Each entry carries a string as its data, either a field name or a direction mark, and
    // chooseSort tells them apart.
    connect(_sortMenu, &QMenu::triggered, this, [this](QAction *action) { chooseSort(action->data().toString()); });
    row->addWidget(_sortButton);

    _syncButton = new AnimatedSyncButton(face);
    connect(_syncButton, &AnimatedSyncButton::pressed, this, [this] {
        if (_services.authService)
            handleSyncWithCloud(this, *_services.authService);
    });
    row->addWidget(_syncButton, 0, Qt::AlignVCenter);

    _searchButton = barButton(face, QStringLiteral("searchButton"));
    connect(_searchButton, &QToolButton::clicked, this, &BookManageTopBar::openSearchRequested);
    row->addWidget(_searchButton);

    _settingsButton = barButton(face, QStringLiteral("settingsButton"));
    connect(_settingsButton, &QToolButton::clicked, this, &BookManageTopBar::settingsRequested);
    row->addWidget(_settingsButton);
    row->addSpacing(8);

    // Made without a parent because it is passed to the badge, and the badge is what goes into the
    // row.
    _profileButton = barButton(nullptr, QStringLiteral("profileButton"));
    _profileButton->setIconSize(QSize(32, 32));
    // The badge sits on the button's corner so the button lines up with its
    // neighbours.
    _profileBadge = new UnreadBadge(_profileButton, 0, 16, 0, 0, face);
    _profileBadge->setObjectName(QStringLiteral("profileBadge"));
    connect(_profileButton, &QToolButton::clicked, this, [this] { _handleProfileClick(); });
    row->addWidget(_profileBadge, 0, Qt::AlignVCenter);
    return face;
}

// Builds one rounded search box and returns it, handing the line edit out through the reference
// parameter. The name decides three things: "titleSearchField" names the edit, gives the box the
// name "titleSearchFieldBox", which the style rule in _retranslate selects by, and routes the text
// to the title signal. With another name the text goes to the author signal.
QWidget *BookManageTopBar::_buildSearchField(QLineEdit *&field, const QString &objectName)
{
    auto *box = new QFrame(this);
    box->setObjectName(objectName + QStringLiteral("Box"));
    box->setFixedHeight(38);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    auto *lead = new QLabel(box);
    lead->setObjectName(QStringLiteral("leadIcon"));
    lead->setFixedSize(16, 16);
    row->addWidget(lead);
    field = new QLineEdit(box);
    field->setObjectName(objectName);
    field->setFrame(false);
    QFont font = field->font();
    font.setPixelSize(13);
    field->setFont(font);
    field->setTextMargins(0, 6, 0, 6);
    row->addWidget(field, 1);
    auto *clear = new QToolButton(box);
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setAutoRaise(true);
    clear->setFixedSize(18, 18);
    clear->setIconSize(QSize(14, 14));
    clear->setCursor(Qt::PointingHandCursor);
    clear->setVisible(false);
    row->addWidget(clear);
    QLineEdit *edit = field;
    const bool title = objectName == QLatin1String("titleSearchField");
    // textEdited fires for the user's typing only, so setTitleText and setAuthorText do not send a
    // query back to the owner.
    connect(edit, &QLineEdit::textEdited, this, [this, title](const QString &text) {
        if (title)
            emit titleQueryChanged(text);
        else
            emit authorQueryChanged(text);
    });
    // textChanged also fires for text set from code, so the clear button follows the content
    // however it got there.
    connect(edit, &QLineEdit::textChanged, clear, [clear](const QString &text) { clear->setVisible(!text.isEmpty()); });
    // Clearing from code does not fire textEdited, so the empty query has to be sent by hand.
    connect(clear, &QToolButton::clicked, this, [this, edit, title] {
        edit->clear();
        if (title)
            emit titleQueryChanged(QString());
        else
            emit authorQueryChanged(QString());
    });
    connect(edit, &QLineEdit::returnPressed, this, &BookManageTopBar::performSearchRequested);
    return box;
}

QWidget *BookManageTopBar::_buildSearchFace()
{
    // Creates the search widgets but leaves the grid empty: _arrangeSearchFace places them, and
    // _applyNarrow takes an empty grid as the sign that this has not happened yet.
    auto *face = new QWidget(this);
    face->setObjectName(QStringLiteral("topBarSearchFace"));
    _searchGrid = new QGridLayout(face);
    _searchGrid->setContentsMargins(4, 8, 16, 8);
    _searchGrid->setHorizontalSpacing(8);
    _searchGrid->setVerticalSpacing(8);

    _backButton = barButton(face, QStringLiteral("searchBackButton"));
    connect(_backButton, &QToolButton::clicked, this, &BookManageTopBar::closeSearchRequested);
    _titleBox = _buildSearchField(_titleField, QStringLiteral("titleSearchField"));
    _authorBox = _buildSearchField(_authorField, QStringLiteral("authorSearchField"));

    // The author field ends with its match-mode menu.
    _authorModeButton = new QToolButton(_authorBox);
    _authorModeButton->setObjectName(QStringLiteral("authorModeButton"));
    _authorModeButton->setAutoRaise(true);
    _authorModeButton->setFixedSize(20, 20);
    _authorModeButton->setIconSize(QSize(16, 16));
    _authorModeButton->setPopupMode(QToolButton::InstantPopup);
    _authorModeButton->setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; } "
                                                    "QToolButton::menu-indicator { image: none; }"));
    _authorModeMenu = new QMenu(_authorModeButton);
    _authorModeMenu->setObjectName(QStringLiteral("authorModeMenu"));
    _authorModeMenu->setAttribute(Qt::WA_WindowPropagation);
    // The mode travels as an integer in the action's data and is turned back into the enum when
    // the action is triggered and when its icon is drawn.
    for (const AuthorSearchMode mode : {AuthorSearchMode::contains, AuthorSearchMode::exact, AuthorSearchMode::rag}) {
        QAction *action = _authorModeMenu->addAction(modeLabel(mode));
        action->setData(int(mode));
        QFont font = action->font();
        font.setPixelSize(13);
        action->setFont(font);
    }
    // Choosing a mode only announces it. The button's icon and tooltip change once
    // setAuthorMatchMode is called with the new mode.
    connect(_authorModeMenu, &QMenu::triggered, this, [this](QAction *action) {
        emit authorMatchModeChanged(AuthorSearchMode(action->data().toInt()));
    });
    _authorModeButton->setMenu(_authorModeMenu);
    // The cast relies on _buildSearchField giving its box a QHBoxLayout; another layout there
    // would have to be matched here.
    auto *authorRow = static_cast<QHBoxLayout *>(_authorBox->layout());
    authorRow->addSpacing(4 - authorRow->spacing());
    authorRow->addWidget(_authorModeButton);

    // The year field: a box that opens the picker.
    _yearBox = new QFrame(face);
    _yearBox->setObjectName(QStringLiteral("yearSearchFieldBox"));
    _yearBox->setFixedSize(yearFieldWidth, 38);
    _yearBox->setCursor(Qt::PointingHandCursor);
    // A frame has no click signal, so eventFilter watches for the mouse release. Clicks on the
    // labels inside reach the frame as well, because a plain label passes mouse events on to its
    // parent.
    _yearBox->installEventFilter(this);
    auto *yearRow = new QHBoxLayout(_yearBox);
    yearRow->setContentsMargins(10, 0, 10, 0);
    yearRow->setSpacing(6);
    _yearIcon = new QLabel(_yearBox);
    _yearIcon->setFixedSize(16, 16);
    yearRow->addWidget(_yearIcon);
    _yearLabel = new QLabel(_yearBox);
    _yearLabel->setObjectName(QStringLiteral("yearText"));
    QFont yearFont = _yearLabel->font();
    yearFont.setPixelSize(13);
    _yearLabel->setFont(yearFont);
    // With an ignored width the label takes whatever room is left, so a long text cannot push the
    // clear button out of the fixed-width box.
    _yearLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    yearRow->addWidget(_yearLabel, 1);
    _yearClear = new QToolButton(_yearBox);
    _yearClear->setObjectName(QStringLiteral("yearClearIcon"));
    _yearClear->setAutoRaise(true);
    _yearClear->setFixedSize(18, 18);
    _yearClear->setIconSize(QSize(14, 14));
    yearRow->addWidget(_yearClear);
    // setYearText changes the display alone, so the signal is sent separately. The button handles
    // its own clicks, so clearing does not open the picker.
    connect(_yearClear, &QToolButton::clicked, this, [this] {
        setYearText(QString());
        emit yearTextChanged(QString());
    });

    _performButton = new QToolButton(face);
    _performButton->setObjectName(QStringLiteral("performSearchButton"));
    _performButton->setFixedSize(40, 40);
    _performButton->setIconSize(QSize(22, 22));
    _performButton->setCursor(Qt::PointingHandCursor);
    connect(_performButton, &QToolButton::clicked, this, &BookManageTopBar::performSearchRequested);

    _spacer48 = new QWidget(face);
    // 40 wide plus the grid's horizontal spacing of 8 gives the indent of 48 for the second row.
    _spacer48->setFixedWidth(48 - 8);
    return face;
}

// Wide: one row. Narrow: back, title and Search over the author and year
// fields (indented 48).
void BookManageTopBar::_arrangeSearchFace()
{
    // Takes all widgets out first so that either arrangement starts from an empty grid. On the
    // very first call none of them is in it, and removing them then changes nothing.
    for (QWidget *widget : {static_cast<QWidget *>(_backButton), _titleBox, _authorBox, _yearBox,
                            static_cast<QWidget *>(_performButton), _spacer48})
        _searchGrid->removeWidget(widget);
    // Stretch factors belong to the columns and outlive the widgets. Without the reset, going from
    // wide to narrow would leave column 2 with its factor of 2 beside the new factor of 1 in
    // column 1.
    for (int column = 0; column < 6; ++column)
        _searchGrid->setColumnStretch(column, 0);
    if (!_narrow) {
        _spacer48->hide();
        _searchGrid->addWidget(_backButton, 0, 0);
        _searchGrid->addWidget(_titleBox, 0, 1);
        _searchGrid->addWidget(_authorBox, 0, 2);
        _searchGrid->addWidget(_yearBox, 0, 3);
        _searchGrid->addWidget(_performButton, 0, 4);
        // Spare width is split 3 to 2 between title and author: of 500 spare pixels the title is
        // given about 300 and the author about 200. The year box and the buttons keep their fixed
        // sizes.
        _searchGrid->setColumnStretch(1, 3);
        _searchGrid->setColumnStretch(2, 2);
        return;
    }
    _spacer48->show();
    _searchGrid->addWidget(_backButton, 0, 0);
    // The title spans columns 1 and 2, which hold the author and the year in the row below, so
    // Search ends up alone in column 3.
    _searchGrid->addWidget(_titleBox, 0, 1, 1, 2);
    _searchGrid->addWidget(_performButton, 0, 3);
    _searchGrid->addWidget(_spacer48, 1, 0);
    _searchGrid->addWidget(_authorBox, 1, 1);
    _searchGrid->addWidget(_yearBox, 1, 2);
    _searchGrid->setColumnStretch(1, 1);
}

// --- inputs -----------------------------------------------------------------------------

void BookManageTopBar::setSearchMode(bool on)
{
    // The annotations variant has no search face: a request to open it while the variant is on
    // shows the normal face instead.
    _searchMode = on && !_annotationsVariant;
    _faces->setCurrentIndex(_searchMode ? 1 : 0);
    // The bar takes the height of the face it shows.
    for (int face = 0; face < _faces->count(); ++face) {
        // A stacked widget normally asks for the room of its largest page. A page with an ignored
        // policy adds nothing to that, so the hidden face cannot keep the bar taller than the
        // visible one.
        const QSizePolicy::Policy policy = face == _faces->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        _faces->widget(face)->setSizePolicy(policy, policy);
    }
    _faces->updateGeometry();
    updateGeometry();
    if (_searchMode)
        _titleField->setFocus();
}

void BookManageTopBar::setTitleText(const QString &text)
{
    // Setting a text moves the cursor to the end. Skipping an equal text lets the owner echo each
    // query back while the user is still typing in the middle of a word.
    if (_titleField->text() != text)
        _titleField->setText(text);
}

void BookManageTopBar::setAuthorText(const QString &text)
{
    // The same guard as for the title, for the same reason: the cursor stays where the user is
    // typing.
    if (_authorField->text() != text)
        _authorField->setText(text);
}

void BookManageTopBar::setYearText(const QString &text)
{
    // Keeps the full text apart from the label, which may show a shortened form. No signal is
    // sent, so code that acts for the user emits yearTextChanged itself.
    _yearText = text;
    _updateYearField();
}

void BookManageTopBar::setAuthorMatchMode(AuthorSearchMode mode)
{
    _authorMode = mode;
    _updateAuthorMode();
}

void BookManageTopBar::setYearBounds(int earliest, int latest)
{
    // The bounds are only stored here. They are read when the picker is opened, so a dialog
    // already on screen keeps the old ones.
    _earliest = earliest;
    _latest = latest;
}

void BookManageTopBar::setAnnotationsVariant(bool on)
{
    // The flag has to be set before setSearchMode is called, which reads it. Turning the variant
    // on also resets the author mode and the year bounds; turning it off clears the flag alone, so
    // the owner has to set those values again if it needs others.
    _annotationsVariant = on;
    if (on) {
        _authorMode = AuthorSearchMode::contains;
        _earliest = 1800;
        _latest = 2026;
        setSearchMode(false);
    }
}

// --- sort ------------------------------------------------------------------------------

QString BookManageTopBar::sortFieldName(BookSortField field)
{
    // These names are the data of the sort menu's entries and are turned back by
    // sortFieldFromName. They are not shown to the user and are not translated; sortLabel supplies
    // the visible text.
    switch (field) {
    case BookSortField::title:
        return QStringLiteral("title");
    case BookSortField::author:
        return QStringLiteral("author");
    case BookSortField::publishYear:
        return QStringLiteral("publishYear");
    case BookSortField::importDate:
        return QStringLiteral("importDate");
    case BookSortField::readDateTime:
        return QStringLiteral("readDateTime");
    case BookSortField::readingProgress:
        return QStringLiteral("readingProgress");
    case BookSortField::fileSize:
        return QStringLiteral("fileSize");
    }
    return QString();
}

// Compares the name with that of each listed field, so the two directions cannot drift apart.
// "fileSize" gives BookSortField::fileSize, while an unknown name or a direction mark such as
// "__asc__" gives no value.
std::optional<BookSortField> BookManageTopBar::sortFieldFromName(const QString &name)
{
    for (const BookSortField field : kSortFields) {
        if (sortFieldName(field) == name)
            return field;
    }
    return std::nullopt;
}

QString BookManageTopBar::sortLabel(BookSortField field) const
{
    // The localizations can be null, and the English text then stands in. The other methods that
    // set texts follow the same pattern.
    const AppLocalizations *t = AppLocalizations::of(this);
    switch (field) {
    case BookSortField::title:
        return t ? t->sortByTitle() : QStringLiteral("Title");
    case BookSortField::author:
        return t ? t->author() : QStringLiteral("Author");
    case BookSortField::publishYear:
        return t ? t->sortByPublishYear() : QStringLiteral("Publish Year");
    case BookSortField::importDate:
        return t ? t->sortByImportDate() : QStringLiteral("Import Date");
    case BookSortField::readDateTime:
        return t ? t->sortByReadDateTime() : QStringLiteral("Read Date Time");
    case BookSortField::readingProgress:
        return t ? t->sortByReadingProgress() : QStringLiteral("Reading Progress");
    case BookSortField::fileSize:
        return t ? t->sortByFileSize() : QStringLiteral("File Size");
    }
    return QString();
}

// Tests the two direction marks before the field names; a string that is neither is ignored. It
// changes the service only, and the service's change signal is what brings the menu up to date.
void BookManageTopBar::chooseSort(const QString &value)
{
    BookService *books = _services.bookService;
    if (!books)
        return;
    if (value == QLatin1String("__asc__"))
        books->setSortAscending(true);
    else if (value == QLatin1String("__desc__"))
        books->setSortAscending(false);
    else if (const std::optional<BookSortField> field = sortFieldFromName(value))
        books->setSortField(*field);
}

void BookManageTopBar::_updateSortMenu()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const AppLocalizations *t = AppLocalizations::of(this);
    const BookService *books = _services.bookService;
    // Without a book service the menu still has a defined state: last read time, descending.
    const BookSortField current = books ? books->sortField() : BookSortField::readDateTime;
    const bool ascending = books && books->sortAscending();
    // Remembers the order this build shows. The handler in the constructor compares against it and
    // skips the rebuild when a notification leaves the order unchanged.
    _sortMenuShows = std::make_pair(current, ascending);
    _sortMenu->clear();
    // Entries that are not chosen get a transparent icon of the same size as the check mark, so
    // all labels start at the same position.
    QPixmap empty(16, 16);
    empty.fill(Qt::transparent);
    const QIcon checkIcon = icon(LibraryBarIcons::check, scheme.primary, 16);
    for (const BookSortField field : kSortFields) {
        QAction *action = _sortMenu->addAction(field == current ? checkIcon : QIcon(empty), sortLabel(field));
        action->setData(sortFieldName(field));
        action->setCheckable(false);
        action->setProperty("current", field == current);
    }
    _sortMenu->addSeparator();
    // A menu item shows one icon: the column of marks is shared with the
    // fields, so the direction's arrow goes to the item's right edge.
    const auto direction = [&](const QString &value, const QString &label, const QString &arrow, bool chosen) {
        // A menu draws the text after a tab in its shortcut column, which is what puts the arrow
        // on the right.
        QAction *action = _sortMenu->addAction(chosen ? checkIcon : QIcon(empty), label + QLatin1Char('\t') + arrow);
        action->setData(value);
        action->setCheckable(true);
        action->setChecked(chosen);
        action->setProperty("current", chosen);
    };
    direction(QStringLiteral("__asc__"), t ? t->sortAscending() : QStringLiteral("Ascending"), QStringLiteral("\u2191"),
              ascending);
    direction(QStringLiteral("__desc__"), t ? t->sortDescending() : QStringLiteral("Descending"),
              QStringLiteral("\u2193"), !ascending);
    _sortMenu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 6px 24px 6px 12px; } "
                                            "QMenu::separator { height: 1px; margin: 8px 0; }"));
}

// --- sync, profile, year ------------------------------------------------------------------

void BookManageTopBar::_updateSync()
{
    const LocalSyncService *sync = _services.syncService;
    if (!sync) {
        // Without a sync service the button shows no activity, no error and nothing waiting.
        _syncButton->setState(false, std::nullopt, 0);
        return;
    }
    // The number shown is all local work still to be sent: 3 changed records and 2 queued
    // operations give 5.
    _syncButton->setState(sync->isSyncing(), sync->lastErrorText(),
                          int(sync->dirtyRecordCount() + sync->pendingOpLogCount()));
}

void BookManageTopBar::_updateProfile()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const AppLocalizations *t = AppLocalizations::of(this);
    const AuthService *auth = _services.authService;
    // The avatar needs a ready service, a signed-in user and a non-empty address. The tests run
    // from left to right, so the address is read only after it is known to exist. If one of them
    // fails, the generic account icon is shown.
    const bool known = auth && auth->isInitialized() && auth->isSignedIn() && auth->email() && !auth->email()->isEmpty();
    if (known) {
        _profileButton->setIcon(avatarIcon(auth->email()->left(1).toUpper(), scheme.primaryContainer,
                                           scheme.onPrimaryContainer));
        _profileButton->setToolTip(*auth->email());
        // The initial is painted into the avatar; the text is what screen
        // readers announce.
        _profileButton->setText(auth->email()->left(1).toUpper());
    } else {
        // Removes the initial left by the previous account, which screen readers would otherwise
        // go on announcing.
        _profileButton->setText(QString());
        _profileButton->setIcon(icon(LibraryBarIcons::account, scheme.onSurfaceVariant));
        _profileButton->setToolTip(t ? t->profile() : QStringLiteral("Profile"));
    }
    // Set in both cases: the unread count comes from the inbox and does not depend on the avatar
    // shown. Without an inbox it is 0.
    _profileBadge->setCount(_services.inbox ? _services.inbox->unreadCount() : 0);
}

void BookManageTopBar::_updateYearField()
{
    const AppLocalizations *t = AppLocalizations::of(this);
    const QString shown = _yearText.isEmpty() ? (t ? t->searchYearPlaceholder() : QStringLiteral("Year")) : _yearText;
    // The text gets the field's width less 62 pixels. Of those, the box margins take 10 + 10 and
    // the calendar icon with its gap 16 + 6; the rest is kept free towards the clear button. A
    // longer text ends in an ellipsis.
    _yearLabel->setText(_yearLabel->fontMetrics().elidedText(shown, Qt::ElideRight, yearFieldWidth - 20 - 22 - 20));
    // Holds the whole text, as the label may show only part of it. An empty year gives an empty
    // tooltip, so the placeholder has none.
    _yearLabel->setToolTip(_yearText);
    ThemedStyle::set(_yearLabel, _yearText.isEmpty() ? QStringLiteral("color: {onSurfaceVariant/0.6};")
                                                     : QStringLiteral("color: {onSurface};"));
    _yearClear->setVisible(!_yearText.isEmpty());
}

void BookManageTopBar::_updateAuthorMode()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    _authorModeButton->setIcon(modeIcon(_authorMode, scheme.onSurfaceVariant));
    _authorModeButton->setToolTip(QStringLiteral("Author Match Mode: ") + modeLabel(_authorMode));
    // The icons are drawn in a theme colour, so those in the menu have to be made again together
    // with the button's.
    for (QAction *action : _authorModeMenu->actions())
        action->setIcon(modeIcon(AuthorSearchMode(action->data().toInt()), scheme.onSurfaceVariant));
}

void BookManageTopBar::_retranslate()
{
    // Refreshes colours as well as texts, because icons are painted in a fixed colour and do not
    // follow the theme by themselves. It can be run again at any time, and new buttons or texts of
    // the bar need their line here to follow a change of theme or language.
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const AppLocalizations *t = AppLocalizations::of(this);
    // The background is filled by paintEvent, so a new surface colour shows only after a repaint.
    update();
    const QColor ink = scheme.onSurfaceVariant;
    _menuButton->setIcon(icon(LibraryBarIcons::menu, ink));
    _menuButton->setToolTip(t ? t->openMenu() : QStringLiteral("Open Menu"));
    _sortButton->setIcon(icon(LibraryBarIcons::sort, ink));
    _sortButton->setToolTip(t ? t->sortBy() : QStringLiteral("Sort By"));
    _searchButton->setIcon(icon(LibraryBarIcons::search, ink));
    _searchButton->setToolTip(t ? t->search() : QStringLiteral("Search"));
    _settingsButton->setIcon(icon(LibraryBarIcons::settings, ink));
    _settingsButton->setToolTip(t ? t->settings() : QStringLiteral("Settings"));
    _backButton->setIcon(icon(LibraryBarIcons::back, ink));
    _backButton->setToolTip(t ? t->back() : QStringLiteral("Back"));
    _performButton->setIcon(icon(LibraryBarIcons::search, scheme.onPrimary));
    _performButton->setToolTip(QStringLiteral("Search"));
    ThemedStyle::set(_performButton, QStringLiteral("QToolButton { background: {primary}; border-radius: 20px; border: none; }"));
    // The rule names the box by its object name because QLabel is a QFrame too: a rule for plain
    // QFrame would also draw the border around the icon and the text inside.
    const QString boxStyle = QStringLiteral("QFrame#%1 { background: {surfaceContainerHighest/0.5};"
                                            " border: 1px solid {outlineVariant/0.3}; border-radius: 19px; }");
    for (QWidget *box : {_titleBox, _authorBox, _yearBox})
        ThemedStyle::set(box, boxStyle.arg(box->objectName()));
    for (QLineEdit *field : {_titleField, _authorField})
        ThemedStyle::set(field, QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    _titleField->setPlaceholderText(t ? t->searchBooksPlaceholder() : QStringLiteral("Search books..."));
    _authorField->setPlaceholderText(t ? t->searchAuthorsPlaceholder() : QStringLiteral("Search authors..."));
    // The result is used without a check, which holds because _buildSearchField gives each box a
    // label of this name. Renaming it there means renaming it here.
    _titleBox->findChild<QLabel *>(QStringLiteral("leadIcon"))
        ->setPixmap(icon(LibraryBarIcons::search, ink, 16).pixmap(16, 16));
    _authorBox->findChild<QLabel *>(QStringLiteral("leadIcon"))
        ->setPixmap(icon(LibraryBarIcons::person, ink, 16).pixmap(16, 16));
    for (QWidget *box : {_titleBox, _authorBox}) {
        if (auto *clear = box->findChild<QToolButton *>(QStringLiteral("clearButton")))
            clear->setIcon(icon(LibraryBarIcons::clear, ink, 14));
    }
    _yearIcon->setPixmap(icon(LibraryBarIcons::calendar, ink, 16).pixmap(16, 16));
    _yearClear->setIcon(icon(LibraryBarIcons::clear, ink, 14));
    // These five hold texts or colours that depend on state, so they are left to the same methods
    // the services' signals call.
    _updateSortMenu();
    _updateSync();
    _updateProfile();
    _updateYearField();
    _updateAuthorMode();
}

void BookManageTopBar::_applyNarrow()
{
    const bool narrow = checkIsMobile(this);
    const bool first = _searchGrid->count() == 0;
    // Resizing calls this many times, and the grid is rearranged only when the layout class really
    // changes. The first call goes through whatever _narrow holds, since the search widgets are
    // not in the grid yet.
    if (narrow == _narrow && !first)
        return;
    _narrow = narrow;
    _menuButton->setVisible(_narrow);
    _menuSpace->setVisible(_narrow);
    _arrangeSearchFace();
}

void BookManageTopBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _applyNarrow();
}

void BookManageTopBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _applyNarrow();
}

void BookManageTopBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new parent counts as well, because theme and localizations are looked up from this widget.
    // The queued call is dropped if the bar is destroyed before it runs.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange
        || event->type() == QEvent::PaletteChange)
        // The window's theme is stored after its palette: read it a turn later.
        QMetaObject::invokeMethod(this, &BookManageTopBar::_retranslate, Qt::QueuedConnection);
}

void BookManageTopBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::of(this).colorScheme.surface);
}

bool BookManageTopBar::eventFilter(QObject *watched, QEvent *event)
{
    // Acts on the release, and only inside the box, so pressing and then dragging out cancels the
    // click. The picker runs as a coroutine that nobody waits for: the call comes back at its
    // first suspension and the event is reported as handled.
    if (watched == _yearBox && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && _yearBox->rect().contains(mouse->position().toPoint())) {
            _showYearRangePicker();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- year picker -------------------------------------------------------------------------

YearRange BookManageTopBar::yearRangeFromText(const QString &text)
{
    // Reads what the year field holds. "1990" gives 1990 to 1990, "1990 - 2000" gives both ends,
    // and "1990-" gives a start without an end. Text that is not a number leaves its end without a
    // value, and more than one hyphen gives an empty range.
    if (text.isEmpty())
        return {};
    const auto parse = [](const QString &part) -> std::optional<int> {
        bool ok = false;
        // Trimming drops the spaces that yearTextFromRange puts around the hyphen, so its output
        // can be read back.
        const int year = part.trimmed().toInt(&ok);
        return ok ? std::optional<int>(year) : std::nullopt;
    };
    if (text.contains(QLatin1Char('-'))) {
        const QStringList parts = text.split(QLatin1Char('-'));
        if (parts.size() != 2)
            return {};
        return {parse(parts[0]), parse(parts[1])};
    }
    const std::optional<int> year = parse(text);
    return {year, year};
}

QString BookManageTopBar::yearTextFromRange(const YearRange &range)
{
    // A range without a start becomes an empty text, even if it has an end. A missing or equal end
    // gives a single year, so 1990 to 1990 becomes "1990", while 1990 to 2000 becomes "1990 -
    // 2000".
    if (!range.start)
        return QString();
    if (!range.end || *range.end == *range.start)
        return QString::number(*range.start);
    return QString::number(*range.start) + QStringLiteral(" - ") + QString::number(*range.end);
}

QCoro::Task<> BookManageTopBar::_showYearRangePicker()
{
    // The bar may be destroyed while the picker is open, so its members are touched again only
    // after this pointer has been checked. No answer leaves the year as it was, whereas an answer
    // without a start clears it.
    QPointer<BookManageTopBar> self(this);
    const YearRange initial = yearRangeFromText(_yearText);
    const std::optional<YearRange> answer =
        co_await YearRangePickerDialog::show(this, initial.start, initial.end, _earliest, _latest);
    if (!self || !answer)
        co_return;
    const QString text = yearTextFromRange(*answer);
    setYearText(text);
    emit yearTextChanged(text);
}

// --- profile ---------------------------------------------------------------------------

QCoro::Task<> BookManageTopBar::_handleProfileClick()
{
    QPointer<BookManageTopBar> self(this);
    AuthService *auth = _services.authService;
    if (!auth)
        co_return;
    if (!auth->isInitialized()) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        // The dialog deletes itself when closed, which the user can bring about with Escape before
        // the connection is ready. The guarded pointer notices this, and it is checked before the
        // dialog is closed below.
        QPointer<QDialog> waiting = new QDialog(window());
        waiting->setObjectName(QStringLiteral("connectingDialog"));
        waiting->setAttribute(Qt::WA_DeleteOnClose);
        waiting->setModal(true);
        waiting->setWindowFlag(Qt::WindowCloseButtonHint, false);
        auto *column = new QVBoxLayout(waiting);
        column->setContentsMargins(32, 24, 32, 24);
        auto *busy = new QProgressBar(waiting);
        // A range from 0 to 0 makes the bar show continuous activity, as there is no progress to
        // measure.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        column->addWidget(busy);
        column->addSpacing(16);
        auto *text = new QLabel(texts ? texts->connectingToAccountService()
                                      : QStringLiteral("Connecting to account service..."),
                                waiting);
        QFont medium = text->font();
        medium.setWeight(QFont::Medium);
        text->setFont(medium);
        column->addWidget(text);
        // show returns at once, so the coroutine goes on to connect while the dialog is visible.
        waiting->show();
        // A null string means success. Keeping the message here lets both outcomes close the
        // waiting dialog first, before a failure is shown.
        QString failure;
        try {
            co_await auth->init();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (waiting)
            waiting->close();
        if (!self)
            co_return;
        if (!failure.isNull()) {
            // Looked up again instead of reusing the earlier pointer, because the language may
            // have changed during the wait.
            const AppLocalizations *now = AppLocalizations::of(this);
            CopyableSnackBar::show(this, now ? now->failedToConnectAuth(failure)
                                             : QStringLiteral("Failed to connect to authentication service: ") + failure);
            co_return;
        }
    }
    // A signed-out user gets the login popup through the auth service, and the profile dialog is
    // not opened.
    if (!auth->isSignedIn()) {
        auth->setShowLoginPopup(true);
        co_return;
    }
    // The usage figures are refreshed behind the dialog.
    [](QPointer<BookManageTopBar> bar, AuthService *service, BookService *books) -> QCoro::Task<> {
        // Everything this coroutine needs comes in as a parameter. Parameters are copied into the
        // coroutine's own frame, whereas captures would live in the temporary lambda, which is
        // gone once this statement ends. The task is not awaited, so the dialog opens without
        // waiting for the figures.
        QString failure;
        try {
            const std::optional<QString> token = co_await service->getIdToken();
            if (!bar || !token || token->isEmpty() || !books)
                co_return;
            const QString value = *token;
            co_await books->fetchUserStorage(value);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        // A failed refresh is only logged, since the dialog opens either way.
        if (!failure.isNull())
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to fetch user storage: ") + failure;
    }(self, auth, _services.bookService);
    _showProfileDialog();
}

AccountProfileDialog *BookManageTopBar::profileDialog() const
{
    return _profileDialog.data();
}

void BookManageTopBar::_showProfileDialog()
{
    // One dialog at a time: a further click while it exists does nothing.
    if (_profileDialog)
        return;
    _profileDialog = new AccountProfileDialog(_services.authService, _services.bookService, _services.inbox, window());
    _profileDialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is closed before the next step starts. The inbox flow belongs to the bar, so it
    // carries on after the dialog has deleted itself.
    connect(_profileDialog, &AccountProfileDialog::inboxRequested, this, [this] {
        _profileDialog->close();
        openInbox();
    });
    connect(_profileDialog, &AccountProfileDialog::signOutRequested, this, [this] {
        _profileDialog->close();
        signOut();
    });
    _profileDialog->open();
}

QCoro::Task<> BookManageTopBar::openInbox()
{
    QPointer<BookManageTopBar> self(this);
    MessageInboxService *inbox = _services.inbox;
    if (!inbox)
        co_return;
    // Takes the list as it is at this moment for the dialog to show.
    const QList<PublicMessage> messages = inbox->messages();
    co_await MessageInboxDialog::show(this, messages);
    // If the bar is gone by now, the messages are not marked as seen.
    if (!self)
        co_return;
    QString failure;
    try {
        co_await inbox->markAllSeen();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to mark messages seen: ") + failure;
}

QCoro::Task<> BookManageTopBar::signOut()
{
    QPointer<BookManageTopBar> self(this);
    AuthService *auth = _services.authService;
    if (!auth)
        co_return;
    // The address is copied before signing out, as it is needed afterwards to tell the book
    // service whose session ended.
    const std::optional<QString> email = auth->email();
    // Syncing stops before the account is signed out, so it does not go on running for a user who
    // is leaving.
    if (_services.syncService)
        _services.syncService->stop();
    co_await auth->signOut();
    // The book service is told only about a real account: a missing or empty address and "guest"
    // are skipped.
    if (email && !email->isEmpty() && *email != QLatin1String("guest") && _services.bookService) {
        const QString previous = *email;
        co_await _services.bookService->onUserLogout(previous);
    }
    if (!self)
        co_return;
    const AppLocalizations *texts = AppLocalizations::of(this);
    CopyableSnackBar::show(this, texts ? texts->signedOutSuccess() : QStringLiteral("Successfully signed out."),
                           std::nullopt, false);
    // Sent last, after the sign-out and the book service's logout work have finished, so listeners
    // see the final state.
    emit signedOut();
}
