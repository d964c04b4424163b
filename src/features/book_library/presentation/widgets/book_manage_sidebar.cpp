/*
 * Shows the library's filters as a scrolling list of rows and chips, with book counts taken from a
 * database stream of the current user's books. Items hold no live state: a tap goes to the book
 * service, whose change signal leads to a full rebuild from the service's filters and the last
 * received books. Auth, file existence, language and theme changes end in the same rebuild. What
 * must outlive a rebuild, such as the expanded sections, the books and the scroll position, is
 * therefore kept outside the items. The stream has to be matched to the user before the items are
 * built.
 */
#include "features/book_library/presentation/widgets/book_manage_sidebar.h"

#include "core/theme/themed_style.h"

#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/book_library/presentation/widgets/create_collection_dialog.h"
#include "features/book_library/presentation/widgets/library_icons.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/flow_layout.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <functional>

namespace {

// Scales the alpha the colour already has and does not replace it: a colour at 0.5 with a factor
// of 0.38 ends at 0.19.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

// Colours of an item by its selection and state.
struct ItemColors
{
    QColor fill;
    QColor label;
    QColor icon;
    QColor border;
};

// Selection and state are both needed for a highlight. The state belongs to the whole filter key,
// so an unselected chip can carry include or exclude and must still look neutral.
ItemColors chipColors(const ColorScheme &scheme, bool selected, BookFilterState state)
{
    if (selected && state == BookFilterState::include)
        return {scheme.primaryContainer, scheme.onPrimaryContainer, scheme.primary, scheme.primary};
    if (selected && state == BookFilterState::exclude)
        return {scheme.errorContainer, scheme.onErrorContainer, scheme.error, scheme.error};
    return {scheme.surface, scheme.onSurface, scheme.onSurfaceVariant, scheme.outlineVariant};
}

// The disabled case is tested first, so it wins over any selection. Rows have no outline, hence
// the empty border colour in each result.
ItemColors navColors(const ColorScheme &scheme, bool enabled, bool selected, BookFilterState state)
{
    if (!enabled)
        return {Qt::transparent, withAlpha(scheme.onSurface, 0.38), withAlpha(scheme.onSurfaceVariant, 0.38), {}};
    if (selected && state == BookFilterState::include)
        return {scheme.primaryContainer, scheme.onPrimaryContainer, scheme.onPrimaryContainer, {}};
    if (selected && state == BookFilterState::exclude)
        return {scheme.errorContainer, scheme.onErrorContainer, scheme.error, {}};
    return {Qt::transparent, scheme.onSurface, scheme.onSurfaceVariant, {}};
}

// A tappable painted item; the tap runs on release inside the item.
class TapItem : public QWidget
{
public:
    std::function<void()> onTap;

    explicit TapItem(QWidget *parent)
        : QWidget(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the rect test lets the user cancel a tap by dragging off the item.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled()
            && onTap) {
            const auto tap = onTap; // the tap may rebuild the panel
            tap();
        }
    }
    // Gives keyboard users the same action as a click; the tab focus set in the constructor is
    // what brings the keys here. Other keys go to the base class so that they can travel on to the
    // parent.
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && onTap) {
            // The copy keeps the callback and its captured values alive until it returns, whatever
            // the tap does to this item.
            const auto tap = onTap;
            tap();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

// A navigation row: icon 20, label, excluded mark, count.
class NavRow : public TapItem
{
public:
    LibraryIcons::Kind icon;
    QString label;
    QString count;
    bool selected = false;
    BookFilterState state = BookFilterState::none;

    NavRow(LibraryIcons::Kind iconKind, QString labelText, QString countText, bool isSelected,
           BookFilterState filterState, bool enabled, QWidget *parent)
        : TapItem(parent)
        , icon(iconKind)
        , label(std::move(labelText))
        , count(std::move(countText))
        , selected(isSelected)
        , state(filterState)
    {
        setEnabled(enabled);
        // Outer margin 2, padding 10, icon 20, padding 10 and margin 2 make 44. paintEvent takes
        // the same insets off again, so both have to change together.
        setFixedHeight(2 + 10 + 20 + 10 + 2);
        setAccessibleName(count.isEmpty() ? label : label + QStringLiteral(", ") + count);
        const ColorScheme scheme = AppTheme::of(parent).colorScheme;
        // The class is local to this file, so these properties are how outside code can read a
        // row's state. They are a snapshot from construction, which is enough because a rebuild
        // replaces the row instead of updating it.
        setProperty("labelText", label);
        setProperty("countText", count);
        setProperty("selected", selected);
        setProperty("filterState", int(state));
        setProperty("enabledItem", enabled);
        setProperty("fillColor", navColors(scheme, enabled, selected, state).fill);
    }

protected:
    // Places the icon on the left, then works inwards from the right edge with the count and the
    // excluded mark, so that the label gets the remaining width. In a row 250 wide the inner area
    // runs from 24 to 226; a count 14 wide moves the right limit to 204, the mark moves it to 182,
    // and the label gets 126 from x = 56.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = AppTheme::of(this).colorScheme;
        const ItemColors colors = navColors(scheme, isEnabled(), selected, state);
        const QRectF box = QRectF(rect()).adjusted(12, 2, -12, -2);
        p.setPen(Qt::NoPen);
        p.setBrush(colors.fill);
        p.drawRoundedRect(box, 12, 12);
        // A selected row already has a fill of its own, so the hover tint is left to enabled,
        // unselected rows.
        if (isEnabled() && underMouse() && !selected) {
            p.setBrush(withAlpha(scheme.onSurface, 0.06));
            p.drawRoundedRect(box, 12, 12);
        }
        const QRectF inner = box.adjusted(12, 10, -12, -10);
        // The empty source rectangle means the whole pixmap, scaled into the 20 × 20 target, so
        // the pixmap's own pixel size does not affect the layout.
        p.drawPixmap(QRectF(inner.left(), inner.top(), 20, 20), LibraryIcons::pixmap(icon, colors.icon, 20),
                     QRectF());
        qreal right = inner.right();
        QFont countFont = font();
        countFont.setPixelSize(11);
        countFont.setWeight(QFont::Medium);
        // An empty count reserves no space, not even the gap of 8, as with the clear filters row.
        if (!count.isEmpty()) {
            const qreal width = QFontMetricsF(countFont).horizontalAdvance(count);
            QColor countColor = selected ? colors.label : QColor(0x9E, 0x9E, 0x9E);
            if (!isEnabled())
                countColor = withAlpha(QColor(0x9E, 0x9E, 0x9E), 0.38);
            p.setPen(countColor);
            p.setFont(countFont);
            p.drawText(QRectF(right - width, inner.top(), width, inner.height()), Qt::AlignVCenter | Qt::AlignRight,
                       count);
            right -= width + 8;
        }
        if (selected && state == BookFilterState::exclude) {
            p.drawPixmap(QRectF(right - 16, inner.center().y() - 8, 16, 16),
                         LibraryIcons::pixmap(LibraryIcons::excluded, scheme.error, 16), QRectF());
            right -= 16 + 6;
        }
        QFont labelFont = font();
        labelFont.setPixelSize(14);
        labelFont.setWeight(selected ? QFont::Bold : QFont::Normal);
        p.setFont(labelFont);
        p.setPen(colors.label);
        const QRectF labelBox(inner.left() + 32, inner.top(), right - inner.left() - 32, inner.height());
        // Elided with the metrics of the font just set: a selected label is bold and runs out of
        // room earlier than a normal one.
        p.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(labelFont).elidedText(label, Qt::ElideRight, labelBox.width()));
    }
    // The hover tint depends on underMouse(), so entering and leaving must each ask for a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
};

// A chip: a leading mark when selected, then text or 1..5 stars and a count.
class FilterChip : public TapItem
{
public:
    QString text;
    int stars = 0; // 0: plain text chip
    QString starCount;
    bool selected = false;
    BookFilterState state = BookFilterState::none;

    FilterChip(QString chipText, int starNumber, QString starCountText, bool isSelected, BookFilterState filterState,
               QWidget *parent)
        : TapItem(parent)
        , text(std::move(chipText))
        , stars(starNumber)
        , starCount(std::move(starCountText))
        , selected(isSelected)
        , state(filterState)
    {
        const ColorScheme scheme = AppTheme::of(parent).colorScheme;
        // Stars are painted as pixmaps, so their text form is spelled out here: three stars with a
        // count of 7 read "★★★ (7)". The accessible name below reuses it.
        setProperty("labelText", stars > 0 ? QString(stars, QChar(0x2605)) + QLatin1Char(' ') + starCount : text);
        setProperty("selected", selected);
        setProperty("filterState", int(state));
        setProperty("enabledItem", true);
        setProperty("fillColor", chipColors(scheme, selected, state).fill);
        setAccessibleName(property("labelText").toString());
        // Has to come after the members are set, since the hint depends on text, stars, selection
        // and state. The size can be fixed because a change of selection makes a new chip.
        setFixedSize(sizeHint());
    }

    // Adds up the widths that paintEvent steps through, so the two must stay in agreement. Three
    // unselected stars with a count 15 wide give 16 + 42 + 4 + 15 + 2 = 79; the mark of a selected
    // chip adds 18 more.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(_font());
        int width = 2 + 6 + 6 + 2;
        if (selected && state != BookFilterState::none)
            width += 14 + 4;
        if (stars > 0)
            width += stars * 14 + 4 + metrics.horizontalAdvance(starCount);
        else
            width += metrics.horizontalAdvance(text);
        return QSize(width + 2, 28);
    }

protected:
    // Shared by measuring and painting. If only one of them used bold for a selected chip, the
    // text would not fit the fixed width.
    QFont _font() const
    {
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(selected ? QFont::Bold : QFont::Normal);
        return f;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = AppTheme::of(this).colorScheme;
        const ItemColors colors = chipColors(scheme, selected, state);
        // An inset of 1.5 centres the 1 px border on a pixel row, which keeps the straight edges
        // sharp and leaves a free pixel around the chip.
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        p.setPen(QPen(colors.border, 1));
        p.setBrush(colors.fill);
        p.drawRoundedRect(box, 8, 8);
        qreal x = box.left() + 2 + 6;
        const qreal mid = box.center().y();
        if (selected && state != BookFilterState::none) {
            const bool include = state == BookFilterState::include;
            p.drawPixmap(QRectF(x, mid - 7, 14, 14),
                         LibraryIcons::pixmap(include ? LibraryIcons::included : LibraryIcons::excluded,
                                              include ? scheme.primary : scheme.error, 14),
                         QRectF());
            x += 14 + 4;
        }
        p.setFont(_font());
        p.setPen(colors.label);
        if (stars > 0) {
            // Amber is the resting colour; a selected chip takes a colour that goes with its
            // include or exclude fill.
            QColor starColor = QColor(0xFF, 0xA0, 0x00);
            if (selected && state == BookFilterState::include)
                starColor = colors.label;
            else if (selected && state == BookFilterState::exclude)
                starColor = scheme.error;
            for (int i = 0; i < stars; ++i) {
                p.drawPixmap(QRectF(x, mid - 7, 14, 14), LibraryIcons::pixmap(LibraryIcons::star, starColor, 14),
                             QRectF());
                x += 14;
            }
            x += 4;
            p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       starCount);
        } else {
            p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        }
    }
};

QFrame *sidebarDivider(QWidget *parent)
{
    auto *holder = new QFrame(parent);
    holder->setObjectName(QStringLiteral("sidebarDivider"));
    holder->setFixedHeight(24);
    auto *layout = new QVBoxLayout(holder);
    // Margins of 11 and 12 leave exactly 1 of the fixed height of 24 for the line.
    layout->setContentsMargins(16, 11, 16, 12);
    auto *line = new QFrame(holder);
    line->setFixedHeight(1);
    ThemedStyle::set(line, QStringLiteral("background: {outlineVariant};"));
    layout->addWidget(line);
    return holder;
}

} // namespace

BookManageSidebar::BookManageSidebar(AppDatabase *database, BookService &bookService, AuthService *auth,
                                     const CachedFileExistence *existence, QWidget *parent)
    : QWidget(parent)
    , _database(database)
    , _bookService(&bookService)
    , _auth(auth)
    , _existence(existence)
{
    setObjectName(QStringLiteral("BookManageSidebar"));
    // Without this attribute a QWidget subclass does not paint a style sheet background. The
    // #sidebarContent selector in the next line covers the content widget that each rebuild
    // creates.
    setAttribute(Qt::WA_StyledBackground);
    ThemedStyle::set(this, QStringLiteral("#BookManageSidebar, #sidebarContent { background: {surface}; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(_scroll);
    connect(&bookService, &BookService::changed, this, [this] {
        // Runs before the comparison because a change of user needs a new stream. The user id is
        // also part of the compared state, so such a change gets past the early return and the
        // cleared book list is shown.
        _ensureStream();
        // The service notifies for every change, a download's progress after
        // each chunk too: the items are built again only when what they
        // show of it changed.
        if (_serviceShown && *_serviceShown == _serviceState())
            return;
        _rebuild();
    });
    if (_auth)
        connect(_auth, &AuthService::changed, this, &BookManageSidebar::_rebuild);
    if (existence)
        connect(existence, &CachedFileExistence::invalidationRevisionChanged, this, &BookManageSidebar::_rebuild);
    // The stream comes first so that it is already tied to the current user when the first items
    // are built.
    _ensureStream();
    _rebuild();
}

BookManageSidebar::~BookManageSidebar() = default;

// Keeps the book stream tied to the current user. Calling it again for the same user does nothing,
// so the service's change handler can call it on every signal. It does not rebuild by itself when
// the user changes: both callers do that afterwards.
void BookManageSidebar::_ensureStream()
{
    if (!_database || !_bookService)
        return;
    const QString userId = _bookService->currentUserId();
    if (_streamUserId == userId)
        return;
    _streamUserId = userId;
    // Dropped at once so that the previous user's books are not counted while the new stream has
    // yet to deliver.
    _books.clear();
    try {
        _stream = _database->watchAllBooks(userId);
        _stream->listen(this, [this](const std::vector<Book> &books) {
            // A delivery equal to the list already held would give the same counts, so the items
            // are left alone.
            if (books == _books)
                return;
            _books = books;
            _rebuild();
        });
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load the library: ") + QString::fromUtf8(e.what());
    }
}

// The flag lives in the panel and not in the header widget, because the rebuild replaces that
// header along with the section's items.
void BookManageSidebar::toggleSection(Section section)
{
    _expanded[section] = !_expanded[section];
    _rebuild();
}

// Searches the current content for the properties that _rebuild puts on filter rows and chips. The
// items of a collapsed section are not built, so they give null. A returned pointer is good only
// until the next rebuild.
QWidget *BookManageSidebar::item(const QString &key, const QString &value) const
{
    if (!_content)
        return nullptr;
    const QList<QWidget *> widgets = _content->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (widget->property("filterKey").toString() == key && widget->property("filterValue").toString() == value)
            return widget;
    }
    return nullptr;
}

// Each rebuild makes new headers, so the result must not be kept across one.
QWidget *BookManageSidebar::sectionHeader(Section section) const
{
    return _headers[section];
}

QString BookManageSidebar::_getClearFiltersLabel(const QString &localeName)
{
    // Cuts the name at the first underscore, then at the first hyphen, so "ja_JP" and "ja-JP" both
    // become "ja". An empty name falls through to the English text.
    const QString language = localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    if (language == QLatin1String("zh"))
        return QStringLiteral("清除条件");
    if (language == QLatin1String("ja"))
        return QStringLiteral("条件をクリア");
    return QStringLiteral("Clear Filters");
}

QString BookManageSidebar::_getLanguageDisplayName(const QString &code)
{
    // The two Chinese scripts are matched before the subtag is cut off, because afterwards both
    // would be just "zh".
    if (code == QLatin1String("zh-hant"))
        return QStringLiteral("繁體中文");
    if (code == QLatin1String("zh-hans"))
        return QStringLiteral("简体中文");
    const QString base = code.trimmed().toLower().section(QLatin1Char('-'), 0, 0);
    static const QHash<QString, QString> names = {
        {QStringLiteral("en"), QStringLiteral("English")},  {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},     {QStringLiteral("la"), QStringLiteral("Latina")},
        {QStringLiteral("fr"), QStringLiteral("Français")}, {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("es"), QStringLiteral("Español")},  {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("pt"), QStringLiteral("Português")}, {QStringLiteral("ru"), QStringLiteral("Русский")},
    };
    // A code outside the table is shown unchanged: "en-US" is reduced to "en" and gives English,
    // while "nl" stays "nl".
    return names.value(base, code);
}

QString BookManageSidebar::_getStorageStatusLabel(const QString &status) const
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (status == QLatin1String("local_only"))
        return texts ? texts->localOnly() : QStringLiteral("Saved locally only");
    if (status == QLatin1String("cloud_only"))
        return texts ? texts->syncStateCloudOnly() : QStringLiteral("Cloud Only");
    if (status == QLatin1String("synced"))
        return texts ? texts->synced() : QStringLiteral("Synced");
    // An unknown status is shown as it stands instead of being hidden.
    return status;
}

void BookManageSidebar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ParentChange) {
        // These events can arrive without changing anything the items use. Comparing with the look
        // recorded by the last rebuild avoids replacing every widget for nothing.
        if (!_builtLook || !(*_builtLook == _currentLook()))
            _rebuild();
    }
}

// Holds what the built items take from their surroundings: texts, theme and font. Anything else an
// item comes to depend on in this way belongs here too, or changeEvent will not notice that it
// changed.
BookManageSidebar::Look BookManageSidebar::_currentLook() const
{
    return Look{AppLocalizations::of(this), AppTheme::of(this), font()};
}

// The items are not touched here; their new state comes back through the service's change signal.
// The signal that follows tells the owner that a choice was made, and only for filters that ask
// for it.
void BookManageSidebar::_tap(const QString &key, const QString &value, bool closesDrawer)
{
    if (!_bookService)
        return;
    _bookService->toggleFilter(key, value);
    if (closesDrawer)
        emit choiceMade();
}

// Called on every rebuild, but fetches once per signed-in user: _lastUserId remembers who was
// asked for. Signing out clears it, so the same user signing in again gets a fresh fetch. While
// auth is not initialized nothing is recorded, and a later rebuild tries again.
void BookManageSidebar::_requestStorageQuota()
{
    if (!_auth || !_bookService)
        return;
    if (!_auth->isSignedIn()) {
        _lastUserId.reset();
        return;
    }
    if (!_auth->isInitialized() || _bookService->currentUserId() == _lastUserId)
        return;
    // Recorded before the fetch starts, so rebuilds that happen while it is running do not start
    // another.
    _lastUserId = _bookService->currentUserId();
    QPointer<BookManageSidebar> self(this);
    // Put off to the next turn of the event loop, so that nothing the fetch sets off runs in the
    // middle of the rebuild that asked for it.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->_auth)
            return;
        // The panel is passed as a parameter and not captured: parameters are copied into the
        // coroutine's frame, while captures belong to the lambda object, which is gone after the
        // first suspension.
        [](QPointer<BookManageSidebar> sidebar) -> QCoro::Task<> {
            QString failure;
            try {
                const std::optional<QString> token = co_await sidebar->_auth->getIdToken();
                // The panel may have been destroyed during the wait, so the guarded pointer is
                // tested again before use. No token ends the fetch without a warning.
                if (!sidebar || !token || !sidebar->_bookService)
                    co_return;
                co_await sidebar->_bookService->fetchUserStorage(*token);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
            if (!failure.isNull())
                qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to fetch user storage: ") + failure;
        }(self);
    });
}

// The part of the service that the items show: user, filter states and filter values. The change
// handler compares only this, so an item that shows something more of the service needs it added
// here.
BookManageSidebar::ServiceShown BookManageSidebar::_serviceState() const
{
    if (!_bookService)
        return {};
    return {_bookService->currentUserId(), _bookService->filterStates(), _bookService->filterValues()};
}

void BookManageSidebar::_rebuild()
{
    if (!_bookService)
        return;
    // The service state and the look are recorded at the start, as the values the new items are
    // built from; later signals and events are compared with them.
    _serviceShown = _serviceState();
    _requestStorageQuota();
    _builtLook = _currentLook();
    _counts = BookFacetCounts::compute(_books, _existence);
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    BookService &service = *_bookService;
    // The old items go at the next turn: a tap that rebuilt is still in their handler.
    // The new items keep the place the reader scrolled to.
    const int scrolledTo = _scroll->verticalScrollBar()->value();
    // QScrollArea::setWidget deletes the previous widget at once, so the old content is taken out
    // first and deleted later. The scroll value is read before this because removing the content
    // can change the bar's range.
    if (_content)
        _scroll->takeWidget()->deleteLater();
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("sidebarContent"));
    auto *list = new QVBoxLayout(_content);
    list->setContentsMargins(0, 16, 0, 16);
    list->setSpacing(0);
    // The old headers are about to be deleted; the header helper below fills each slot again.
    for (QWidget *&header : _headers)
        header = nullptr;

    // Marks a widget with its filter so that item() can find it. The object name joins the same
    // two values, as in filter_rating_3.
    const auto filterOf = [&service](QWidget *widget, const QString &key, const QString &value) {
        widget->setProperty("filterKey", key);
        widget->setProperty("filterValue", value);
        widget->setObjectName(QStringLiteral("filter_%1_%2").arg(key, value));
    };
    // Compares the value only. The state is read per key: with rating 3 excluded, all six rating
    // chips receive exclude, but only the chip for 3 is selected and painted so.
    const auto isSelected = [&service](const QString &key, const QString &value) {
        return service.getFilterValue(key) == value;
    };
    const auto navRow = [&](LibraryIcons::Kind icon, const QString &label, const QString &count, const QString &key,
                            const QString &value) {
        const bool selected = isSelected(key, value);
        auto *row = new NavRow(icon, label, count, selected, service.getFilterState(key), true, _content);
        filterOf(row, key, value);
        // Key and value are captured by copy because the callback outlives this function and the
        // references passed in.
        row->onTap = [this, key, value] { _tap(key, value, true); };
        list->addWidget(row);
    };
    // Returns the holder together with its layout because a chip needs the one as its parent and
    // the other for its place.
    const auto wrap = [&]() {
        auto *holder = new QWidget(_content);
        auto *layout = new FlowLayout(holder, 8, 8);
        layout->setContentsMargins(20, 8, 20, 8);
        list->addWidget(holder);
        return std::pair<QWidget *, FlowLayout *>(holder, layout);
    };
    // Ratings pass true for closesDrawer, so one tap completes the choice. Languages, tags and
    // storage pass false and send no choiceMade, which lets the user go on tapping.
    const auto chip = [&](QWidget *holder, FlowLayout *layout, const QString &text, int stars, const QString &count,
                          const QString &key, const QString &value, bool closesDrawer) {
        const bool selected = isSelected(key, value);
        auto *item = new FilterChip(text, stars, count, selected, service.getFilterState(key), holder);
        filterOf(item, key, value);
        item->onTap = [this, key, value, closesDrawer] { _tap(key, value, closesDrawer); };
        layout->addWidget(item);
    };
    const auto placeholder = [&](const QString &text) {
        auto *label = new QLabel(text, _content);
        label->setObjectName(QStringLiteral("sidebarPlaceholder"));
        QFont font = label->font();
        font.setPixelSize(12);
        font.setItalic(true);
        label->setFont(font);
        label->setContentsMargins(24, 8, 24, 8);
        // Full variant colour: any fading takes it below a readable contrast.
        ThemedStyle::set(label, QStringLiteral("QLabel { color: {onSurfaceVariant}; }"));
        list->addWidget(label);
    };
    // Builds a section's title row, and an add button when onAdd is given. It is called for
    // collapsed sections too, since the header is what opens them again.
    const auto header = [&](Section section, const QString &title, std::function<void()> onAdd = {},
                            const QString &addTooltip = {}) {
        auto *row = new QWidget(_content);
        row->setObjectName(QStringLiteral("sectionHeader%1").arg(int(section)));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 8, 0);
        layout->setSpacing(0);
        auto *tap = new TapItem(row);
        tap->setAccessibleName(title);
        tap->setProperty("expanded", _expanded[section]);
        auto *inner = new QHBoxLayout(tap);
        inner->setContentsMargins(24, 8, 24, 8);
        auto *label = new QLabel(title, tap);
        QFont font = label->font();
        font.setPixelSize(11);
        font.setWeight(QFont::Bold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        label->setFont(font);
        ThemedStyle::set(label, QStringLiteral("color: {primary};"));
        auto *arrow = new QLabel(tap);
        arrow->setPixmap(LibraryIcons::pixmap(_expanded[section] ? LibraryIcons::expandLess : LibraryIcons::expandMore,
                                              scheme.primary, 16));
        inner->addWidget(label, 1);
        inner->addWidget(arrow);
        tap->onTap = [this, section] { toggleSection(section); };
        layout->addWidget(tap, 1);
        if (onAdd) {
            // The button is a sibling of the tappable title and not its child, so pressing it does
            // not also toggle the section.
            auto *add = new QToolButton(row);
            add->setObjectName(QStringLiteral("createCollectionButton"));
            add->setAutoRaise(true);
            add->setToolTip(addTooltip);
            add->setIconSize(QSize(18, 18));
            add->setIcon(LibraryIcons::icon(LibraryIcons::add, scheme.primary, 18));
            add->setFixedSize(32, 32);
            connect(add, &QToolButton::clicked, this, onAdd);
            layout->addWidget(add);
        }
        _headers[section] = row;
        list->addWidget(row);
    };

    // 1. Clear filters.
    const bool active = service.hasActiveFilters();
    // Without active filters the row is built disabled: it is painted faded, and Qt delivers no
    // clicks or keys to it.
    auto *clear = new NavRow(LibraryIcons::clearFilter, _getClearFiltersLabel(texts ? texts->localeName() : QString()),
                             QString(), false, BookFilterState::none, active, _content);
    clear->setObjectName(QStringLiteral("clearFiltersRow"));
    clear->onTap = [this] {
        if (_bookService)
            _bookService->clearFilters();
        emit choiceMade();
    };
    _clearRow = clear;
    list->addWidget(clear);
    list->addWidget(sidebarDivider(_content));

    // 2. Ratings.
    header(ratings, texts ? texts->ratingsSection() : QStringLiteral("RATINGS"));
    if (_expanded[ratings]) {
        auto [holder, layout] = wrap();
        // The rating is also the index into the counts. Rating 0 becomes a text chip because
        // FilterChip reads zero stars as plain text; 1 to 5 pass the star number and keep the
        // count apart.
        for (int rating = 0; rating <= 5; ++rating) {
            const int count = _counts.ratings[size_t(rating)];
            if (rating == 0)
                chip(holder, layout,
                     (texts ? texts->noRating() : QStringLiteral("No rating")) + QStringLiteral(" (%1)").arg(count), 0,
                     QString(), QStringLiteral("rating"), QStringLiteral("0"), true);
            else
                chip(holder, layout, QString(), rating, QStringLiteral("(%1)").arg(count), QStringLiteral("rating"),
                     QString::number(rating), true);
        }
    }
    list->addWidget(sidebarDivider(_content));

    // 3. Formats.
    header(formats, texts ? texts->formatsSection() : QStringLiteral("FORMATS"));
    if (_expanded[formats]) {
        // Both formats are listed whatever their counts, so the section needs no placeholder.
        navRow(LibraryIcons::book, QStringLiteral("EPUB"), QString::number(_counts.epub), QStringLiteral("format"),
               QStringLiteral("epub"));
        navRow(LibraryIcons::pdf, QStringLiteral("PDF"), QString::number(_counts.pdf), QStringLiteral("format"),
               QStringLiteral("pdf"));
    }
    list->addWidget(sidebarDivider(_content));

    // 4. Collections.
    QPointer<BookManageSidebar> self(this);
    // The books are read when the button is pressed, not when the header is built, so the dialog
    // gets the list held at that moment.
    header(
        collections, texts ? texts->collectionsSection() : QStringLiteral("COLLECTIONS"),
        [self] {
            if (self && self->_bookService)
                showCreateCollectionDialog(self, *self->_bookService, self->_books);
        },
        texts ? texts->createCollection() : QStringLiteral("Create Collection"));
    if (_expanded[collections]) {
        if (_counts.collections.isEmpty())
            placeholder(texts ? texts->noCollectionsYet() : QStringLiteral("No collections yet"));
        for (auto it = _counts.collections.cbegin(); it != _counts.collections.cend(); ++it)
            navRow(LibraryIcons::collection, it.key(), QString::number(it.value()), QStringLiteral("collection"),
                   it.key());
    }
    list->addWidget(sidebarDivider(_content));

    // 5. Languages.
    header(languages, texts ? texts->languagesSection() : QStringLiteral("LANGUAGES"));
    if (_expanded[languages]) {
        if (_counts.languages.isEmpty()) {
            placeholder(texts ? texts->noLanguagesYet() : QStringLiteral("No languages yet"));
        } else {
            auto [holder, layout] = wrap();
            // The label shows the readable name while the filter value stays the raw code, since
            // that is what the service is given.
            for (auto it = _counts.languages.cbegin(); it != _counts.languages.cend(); ++it)
                chip(holder, layout, _getLanguageDisplayName(it.key()) + QStringLiteral(" (%1)").arg(it.value()), 0,
                     QString(), QStringLiteral("language"), it.key(), false);
        }
    }
    list->addWidget(sidebarDivider(_content));

    // 6. Tags.
    header(tags, texts ? texts->tagsSection() : QStringLiteral("TAGS"));
    if (_expanded[tags]) {
        if (_counts.tags.isEmpty()) {
            placeholder(texts ? texts->noTagsYet() : QStringLiteral("No tags yet"));
        } else {
            auto [holder, layout] = wrap();
            for (auto it = _counts.tags.cbegin(); it != _counts.tags.cend(); ++it)
                chip(holder, layout, it.key() + QStringLiteral(" (%1)").arg(it.value()), 0, QString(),
                     QStringLiteral("tag"), it.key(), false);
        }
    }
    list->addWidget(sidebarDivider(_content));

    // 7. Storage.
    header(storage, texts ? texts->storageSection() : QStringLiteral("STORAGE"));
    if (_expanded[storage]) {
        auto [holder, layout] = wrap();
        // The statuses are listed here and not taken from the counts, so all three chips appear in
        // this order even when no book has one of them.
        for (const QString &status : {QStringLiteral("local_only"), QStringLiteral("cloud_only"), QStringLiteral("synced")})
            chip(holder, layout, _getStorageStatusLabel(status) + QStringLiteral(" (%1)").arg(_counts.storage.value(status)),
                 0, QString(), QStringLiteral("storageStatus"), status, false);
    }
    // The scroll area stretches the content to its own height; the stretch takes the spare room so
    // that the items stay at the top.
    list->addStretch(1);
    _scroll->setWidget(_content);
    _restoreScroll(scrolledTo);
    emit rebuilt();
}

// The new content's height is known only once it is laid out: the place is
// set at once when the range allows it, else when the range has grown.
void BookManageSidebar::_restoreScroll(int value)
{
    QScrollBar *bar = _scroll->verticalScrollBar();
    // Ends a wait left by an earlier rebuild, which would otherwise move the bar to an outdated
    // position.
    QObject::disconnect(_scrollRestore);
    bar->setValue(value);
    if (bar->value() == value)
        return;
    // QScrollBar limits a value to its range. For a place of 400 while the maximum is 0 the bar
    // stays at 0; a growth to 250 moves it to 250 and the wait goes on; at 600 it reaches 400 and
    // the connection is dropped, leaving the bar to the user.
    _scrollRestore = connect(bar, &QScrollBar::rangeChanged, this, [this, bar, value](int, int max) {
        bar->setValue(value);
        if (max >= value)
            QObject::disconnect(_scrollRestore);
    });
}
