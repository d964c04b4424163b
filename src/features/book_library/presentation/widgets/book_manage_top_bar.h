#pragma once

#include "features/book_library/presentation/author_search_mode.h"
#include "features/book_library/presentation/widgets/year_range_picker_dialog.h"
#include "features/books/book_sort_field.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class AccountProfileDialog;
class AnimatedSyncButton;
class AuthService;
class BookService;
class LocalSyncService;
class MessageInboxService;
class QBoxLayout;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class UnreadBadge;

struct BookManageTopBarServices
{
    BookService *bookService = nullptr;
    AuthService *authService = nullptr;
    LocalSyncService *syncService = nullptr;
    MessageInboxService *inbox = nullptr;
};

// The bar over the library's content. The normal face: (narrow layouts) the
// drawer's menu button, the sort menu, the cloud sync button, the search,
// settings and profile buttons. The search face: back, the title field, the
// author field with its match mode, the year field (the year picker) and
// Search. The bar holds no search state: the screen sets the texts and the
// mode and hears every edit through the signals. The Annotations tab's
// variant is never in search mode; its search button only asks for the
// annotation search.
//
// The profile button: a guest gets the sign-in pop-up; a signed-in user's
// usage figures are refreshed and the account dialog opens (inbox, usage
// bars, Sign Out).
class BookManageTopBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 64;
    static constexpr int yearFieldWidth = 110;

    explicit BookManageTopBar(const BookManageTopBarServices &services, QWidget *parent = nullptr);

    // --- inputs ---
    void setSearchMode(bool on);
    bool searchMode() const { return _searchMode; }
    void setTitleText(const QString &text);
    void setAuthorText(const QString &text);
    void setYearText(const QString &text);
    QString yearText() const { return _yearText; }
    void setAuthorMatchMode(AuthorSearchMode mode);
    AuthorSearchMode authorMatchMode() const { return _authorMode; }
    void setYearBounds(int earliest, int latest);
    int earliestYear() const { return _earliest; }
    int latestYear() const { return _latest; }
    // The Annotations tab's bar: never in search mode, mode contains, years
    // 1800..2026.
    void setAnnotationsVariant(bool on);

    // --- actions ---
    // A sort menu choice: "__asc__", "__desc__" or a field's name.
    void chooseSort(const QString &value);
    static QString sortFieldName(BookSortField field);
    static std::optional<BookSortField> sortFieldFromName(const QString &name);
    QString sortLabel(BookSortField field) const;
    QCoro::Task<> _handleProfileClick();
    QCoro::Task<> _showYearRangePicker();
    // The year text as the picker's first selection, and a picker answer as
    // the year text.
    static YearRange yearRangeFromText(const QString &text);
    static QString yearTextFromRange(const YearRange &range);
    QCoro::Task<> signOut();
    QCoro::Task<> openInbox();

    // --- parts ---
    bool isNarrow() const { return _narrow; }
    QToolButton *menuButton() const { return _menuButton; }
    QToolButton *sortButton() const { return _sortButton; }
    QMenu *sortMenu() const { return _sortMenu; }
    AnimatedSyncButton *syncButton() const { return _syncButton; }
    QToolButton *searchButton() const { return _searchButton; }
    QToolButton *settingsButton() const { return _settingsButton; }
    QToolButton *profileButton() const { return _profileButton; }
    UnreadBadge *profileBadge() const { return _profileBadge; }
    QToolButton *backButton() const { return _backButton; }
    QLineEdit *titleField() const { return _titleField; }
    QLineEdit *authorField() const { return _authorField; }
    QToolButton *authorModeButton() const { return _authorModeButton; }
    QMenu *authorModeMenu() const { return _authorModeMenu; }
    QWidget *yearField() const { return _yearBox; }
    QLabel *yearLabel() const { return _yearLabel; }
    QToolButton *performSearchButton() const { return _performButton; }
    AccountProfileDialog *profileDialog() const;

signals:
    void titleQueryChanged(const QString &text);
    void authorQueryChanged(const QString &text);
    void yearTextChanged(const QString &text);
    void openSearchRequested();
    void closeSearchRequested();
    void authorMatchModeChanged(AuthorSearchMode mode);
    void performSearchRequested();
    void settingsRequested();
    void openMenuRequested();
    // A finished sign-out (after the library moved to the guest).
    void signedOut();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_buildNormalFace();
    QWidget *_buildSearchFace();
    QWidget *_buildSearchField(QLineEdit *&field, const QString &objectName);
    void _arrangeSearchFace();
    void _applyNarrow();
    void _retranslate();
    void _updateSortMenu();
    void _updateSync();
    void _updateProfile();
    void _updateYearField();
    void _updateAuthorMode();
    void _showProfileDialog();

    BookManageTopBarServices _services;
    // The order the sort menu was last built for.
    std::optional<std::pair<BookSortField, bool>> _sortMenuShows;
    bool _searchMode = false;
    bool _annotationsVariant = false;
    bool _narrow = false;
    AuthorSearchMode _authorMode = AuthorSearchMode::contains;
    QString _yearText;
    int _earliest = 1800;
    int _latest = 2026;

    QStackedWidget *_faces = nullptr;
    QToolButton *_menuButton = nullptr;
    QWidget *_menuSpace = nullptr;
    QToolButton *_sortButton = nullptr;
    QMenu *_sortMenu = nullptr;
    AnimatedSyncButton *_syncButton = nullptr;
    QToolButton *_searchButton = nullptr;
    QToolButton *_settingsButton = nullptr;
    QToolButton *_profileButton = nullptr;
    UnreadBadge *_profileBadge = nullptr;

    QGridLayout *_searchGrid = nullptr;
    QToolButton *_backButton = nullptr;
    QWidget *_titleBox = nullptr;
    QLineEdit *_titleField = nullptr;
    QWidget *_authorBox = nullptr;
    QLineEdit *_authorField = nullptr;
    QToolButton *_authorModeButton = nullptr;
    QMenu *_authorModeMenu = nullptr;
    QWidget *_yearBox = nullptr;
    QLabel *_yearIcon = nullptr;
    QLabel *_yearLabel = nullptr;
    QToolButton *_yearClear = nullptr;
    QToolButton *_performButton = nullptr;
    QWidget *_spacer48 = nullptr;
    QPointer<AccountProfileDialog> _profileDialog;
};
