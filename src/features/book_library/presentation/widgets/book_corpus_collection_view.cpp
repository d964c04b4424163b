// The vocabulary view's state, its two watches, the saved list and its
// cards. The look-up is in book_corpus_lookup.cpp, the AI definitions in
// book_corpus_ai.cpp.
#include "features/book_library/presentation/widgets/book_corpus_collection_view.h"
#include "shared/markdown/app_streamdown.h"

#include "core/config/app_language_support.h"
#include "core/database/app_database.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/book_library/presentation/widgets/book_corpus_widgets.h"
#include "features/book_library/presentation/widgets/collection_pagination_controls.h"
#include "shared/widgets/highlighted_sentence_view.h"
#include "language/dictionary/wiktionary_formatter.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "l10n/app_localizations.h"
#include "language/text/part_of_speech_labels.h"
#include "services/ai_answer_utils.h"
#include "services/ai_stream.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/scheme_colors.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace BookCorpusWidgets;

namespace {

// Returns nothing for a value that is not an object, a missing key or a number that is not an
// integer. The contains() test has to come before the lookup, because operator[] on a const json
// object with a missing key is undefined.
std::optional<int> intOf(const nlohmann::json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_number_integer())
        return std::nullopt;
    return object[key].get<int>();
}

// Reads a string the same guarded way as intOf. A missing key, a wrong type and an empty string
// all come back as an empty QString, so callers test isEmpty() and cannot tell these cases apart.
QString textOf(const nlohmann::json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return QString();
    return QString::fromStdString(object[key].get<std::string>());
}

// The base form when the record has one, otherwise the term as it was looked up. It is both the
// title of a card and the key under which _onRecords files AI answers, so the two must keep using
// this one function.
QString headwordOf(const DictionaryLookupSyncRecord &record)
{
    return record.baseForm.value_or(record.term);
}

// The definitions block of a card: cut to 90 px with a 24 px fade to the
// card colour unless expanded; a click toggles. The content keeps its own
// height and is clipped, so a long definition is not squeezed.
class FoldedBlock : public QWidget
{
public:
    static constexpr int foldedHeight = 90;

    // Takes over content as a child widget. The expanded state is fixed for the life of the block:
    // a click does not change it here but calls onTap, and the view then builds a new block in the
    // other state.
    FoldedBlock(QWidget *content, bool expanded, QColor fadeColor, std::function<void()> onTap)
        : _content(content)
        , _expanded(expanded)
        , _onTap(std::move(onTap))
    {
        content->setParent(this);
        _fade = new Fade(fadeColor, this);
        // Hidden until resizeEvent knows the real height and can tell whether anything is cut off.
        _fade->hide();
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The text wraps, so the height the block needs depends on the width it is given. The
        // overrides of hasHeightForWidth and heightForWidth below answer for the same reason.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setCursor(Qt::PointingHandCursor);
    }

    // True only while the fade is really on screen. isVisible() also needs the parents to be
    // shown, so a folded block in a hidden view reports false.
    bool isCut() const { return _fade->isVisible(); }
    bool hasHeightForWidth() const override { return true; }
    // The height asked of the layout. Content 240 px high gives 90 when folded and 240 when
    // expanded, while content 60 px high gives 60 in both states, so short definitions leave no
    // gap.
    int heightForWidth(int width) const override
    {
        const int full = _contentHeight(width);
        return _expanded ? full : std::min(full, foldedHeight);
    }
    QSize sizeHint() const override
    {
        const int width = _content->sizeHint().width();
        return QSize(width, heightForWidth(width));
    }
    // Zero lets a layout make the block smaller than its content, which is then clipped rather
    // than forcing the card wider.
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The tap rebuilds the view, which hides this block and schedules its deletion, so it is
        // queued to run after the mouse handler has returned. With this as the context the call is
        // dropped if the block dies first, and the lambda holds its own copy of the callback.
        if (event->button() == Qt::LeftButton && _onTap)
            QMetaObject::invokeMethod(this, [tap = _onTap] { tap(); }, Qt::QueuedConnection);
        QWidget::mousePressEvent(event);
    }
    // The content gets its full height even when the block is lower, and the block's own edge
    // clips it. With content of 240 px in a folded block of 90 px, the content is laid out at 240
    // and the fade covers y 66 to 90.
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const int full = _contentHeight(width());
        _content->setGeometry(0, 0, width(), full);
        _fade->setVisible(!_expanded && full > height());
        _fade->setGeometry(0, height() - 24, width(), 24);
        // Keeps the fade above the content, which is its sibling and would otherwise be able to
        // cover it.
        _fade->raise();
    }

private:
    // Asks for the height at this width where the content can give one, and falls back to the size
    // hint where it cannot or where the answer is negative.
    int _contentHeight(int width) const
    {
        const int forWidth = _content->hasHeightForWidth() ? _content->heightForWidth(width) : -1;
        return forWidth >= 0 ? forWidth : _content->sizeHint().height();
    }

    class Fade : public QWidget
    {
    public:
        Fade(QColor color, QWidget *parent)
            : QWidget(parent)
            , _color(color)
        {
            // Clicks on the fade strip go through to what lies beneath, so the bottom 24 px of a
            // folded block toggle it like the rest.
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            QLinearGradient gradient(0, 0, 0, height());
            // The same colour with no opacity at the top, so only the opacity changes down the
            // strip and its lower edge merges with the card.
            QColor clear = _color;
            clear.setAlpha(0);
            gradient.setColorAt(0, clear);
            gradient.setColorAt(1, _color);
            painter.fillRect(rect(), gradient);
        }

    private:
        QColor _color;
    };

    QWidget *_content;
    bool _expanded;
    std::function<void()> _onTap;
    Fade *_fade = nullptr;
};

} // namespace

// The order matters: refreshUser ends in _rebuild, which uses the column, the search bar and the
// pagination without creating them, so it must come last. Japanese as the start language matches
// index 0, which _buildSearchBar selects.
BookCorpusCollectionView::BookCorpusCollectionView(Dependencies dependencies, int bottomInset, QWidget *parent)
    : QWidget(parent)
    , _deps(std::move(dependencies))
    , _bottomInset(bottomInset)
    , _selectedLanguage(AppLanguageSupport::japanese)
{
    setObjectName(QStringLiteral("bookCorpusCollectionView"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(16, 12, 16, 0);
    _column->setSpacing(12);
    _searchBar = _buildSearchBar();
    _column->addWidget(_searchBar);
    // Left out of the column on purpose: it floats over the list, and resizeEvent places it by
    // hand.
    _pagination = new CollectionPaginationControls(0, 0, pageSize, [this](int page) { setPage(page); }, this);
    _pagination->setObjectName(QStringLiteral("corpusPagination"));
    _pagination->hide();
    refreshUser();
}

// Cancels the AI answers still under way, so that no stream goes on working for a view that is
// gone. An entry may hold no stream and is then skipped.
BookCorpusCollectionView::~BookCorpusCollectionView()
{
    for (auto &[key, stream] : _aiSubscriptions)
        if (stream)
            stream->cancel();
}

// --- pure helpers ---------------------------------------------------------------------

QList<AppLanguage> BookCorpusCollectionView::languages()
{
    // The order is also the row order of the language selector. resizeEvent and selectLanguage
    // turn positions in this list into selector rows and back, so the selector must be filled from
    // this same list.
    return {AppLanguageSupport::japanese, AppLanguageSupport::english, AppLanguageSupport::spanish,
            AppLanguageSupport::chinese};
}

// Matches by language code. French is mapped although languages() does not offer it, and a code
// without a match gives unknown.
DetectedLanguage BookCorpusCollectionView::detectedLanguageForAppLanguage(const AppLanguage &language)
{
    const QString &code = language.code;
    if (code == QLatin1String("ja"))
        return DetectedLanguage::japanese;
    if (code == QLatin1String("en"))
        return DetectedLanguage::english;
    if (code == QLatin1String("es"))
        return DetectedLanguage::spanish;
    if (code == QLatin1String("zh"))
        return DetectedLanguage::chinese;
    if (code == QLatin1String("fr"))
        return DetectedLanguage::french;
    return DetectedLanguage::unknown;
}

// Counts headwords without regard to case or surrounding spaces: "Cat", " cat " and "dog" give 2.
int BookCorpusCollectionView::uniqueWordCount(const QStringList &headwords)
{
    QSet<QString> keys;
    keys.reserve(headwords.size());
    for (const QString &headword : headwords)
        keys.insert(headword.trimmed().toLower());
    return int(keys.size());
}

// Expects an object with a "definitions" array and returns its object elements in their stored
// order. Absent, broken or differently shaped JSON gives an empty list, not an error, so callers
// need to test only for emptiness before they use front().
std::vector<nlohmann::json> BookCorpusCollectionView::parseDefinitions(const DictionaryLookupSyncRecord &record)
{
    std::vector<nlohmann::json> result;
    if (!record.definitionJson)
        return result;
    // The last argument turns exceptions off: text that does not parse yields a discarded value,
    // which the next test catches.
    const nlohmann::json parsed = nlohmann::json::parse(record.definitionJson->toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("definitions")
        || !parsed["definitions"].is_array())
        return result;
    for (const nlohmann::json &element : parsed["definitions"])
        if (element.is_object())
            result.push_back(element);
    return result;
}

// A record counts as an AI answer when its first definition has the part of speech "AI". An AI
// entry without a gloss gives an empty string, which is still different from the nullopt of a
// record that is no AI answer.
std::optional<QString> BookCorpusCollectionView::aiResponseFromRecord(const DictionaryLookupSyncRecord &record)
{
    const std::vector<nlohmann::json> definitions = parseDefinitions(record);
    if (definitions.empty() || textOf(definitions.front(), "pos") != QLatin1String("AI"))
        return std::nullopt;
    return textOf(definitions.front(), "gloss");
}

// The first match wins: the record's own source, then the dictionary name of the first definition,
// then "AI" for an AI entry, and last the general offline label.
QString BookCorpusCollectionView::sourceLabel(const DictionaryLookupSyncRecord &record)
{
    if (record.source && !record.source->isEmpty())
        return *record.source;
    const std::vector<nlohmann::json> definitions = parseDefinitions(record);
    if (definitions.empty())
        return QStringLiteral("Offline Dictionary");
    const nlohmann::json &first = definitions.front();
    if (first.contains("dictName") && first["dictName"].is_string())
        return textOf(first, "dictName");
    if (textOf(first, "pos") == QLatin1String("AI"))
        return QStringLiteral("AI");
    return QStringLiteral("Offline Dictionary");
}

// All three conditions must hold for the same definition, and the gloss must match exactly.
// Entries whose part of speech is not "AI" do not count, even with the same name and text.
bool BookCorpusCollectionView::isDefInRecord(const DictionaryLookupSyncRecord &record, const QString &dictionaryName,
                                             const QString &gloss)
{
    for (const nlohmann::json &definition : parseDefinitions(record))
        if (textOf(definition, "dictName") == dictionaryName && textOf(definition, "pos") == QLatin1String("AI")
            && textOf(definition, "gloss") == gloss)
            return true;
    return false;
}

// --- user, watches and pages ------------------------------------------------------------

void BookCorpusCollectionView::refreshUser()
{
    // A missing callback and an empty id both mean the guest user, so the queries below have a
    // user to filter by.
    QString user = _deps.currentUserId ? _deps.currentUserId() : QString();
    if (user.isEmpty())
        user = QStringLiteral("guest");
    // Makes repeated calls cheap: the watches and the list are replaced only when the user has
    // really changed.
    if (_userId == user)
        return;
    _userId = user;
    // The old user's rows, total and watches go before the rebuild, so the screen shows the
    // spinner and not someone else's words. The new rows arrive through the watch that _subscribe
    // starts.
    _loading = true;
    _page = 0;
    _pageRecords.clear();
    _total = 0;
    _booksWatch.reset();
    _lookupsWatch.reset();
    _rebuild();
    _subscribe();
}

// Starts the two watches for the current user. The first keeps the book titles for the cards. The
// second reports the saved look-ups, and each report leads through _onRecords to a fresh page
// load.
void BookCorpusCollectionView::_subscribe()
{
    if (!_deps.database)
        return;
    const QString user = userId();
    try {
        _booksWatch = _deps.database->watchAllBooks(user);
        _booksWatch->listen(this, [this](const std::vector<Book> &books) {
            QHash<QString, QString> titles;
            for (const Book &book : books)
                titles.insert(book.uuid, book.title);
            // Cards need nothing but the titles of the books, so a report that leaves these
            // unchanged is ignored. A rebuild would replace the whole body, including the list's
            // scroll area.
            if (titles == _bookTitles)
                return;
            _bookTitles = titles;
            _rebuild();
        });
        // Only rows of this user that are not marked as deleted. deleteSavedRecord marks a row and
        // does not touch the list itself, so the card's removal depends on this watch.
        _lookupsWatch = _deps.database->watch(
            _deps.database->dictionaryLookupSyncRecords(),
            Where::eq(QStringLiteral("user_id"), user) && Where::eq(QStringLiteral("is_deleted"), false));
        _lookupsWatch->listen(this, [this](const std::vector<DictionaryLookupSyncRecord> &records) {
            _onRecords(records);
        });
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << "Error loading saved lookup page: " + QString::fromUtf8(error.what());
        // Ends the spinner when the watches cannot be set up. Otherwise the view would go on
        // waiting for a report that does not come.
        _loading = false;
        _rebuild();
    }
}

void BookCorpusCollectionView::_onRecords(const std::vector<DictionaryLookupSyncRecord> &records)
{
    // The watch delivers the records of all pages and languages, so AI answers are collected here
    // for more than the visible page. If two records share a headword, the later one in the list
    // replaces the earlier.
    _allRecords = QList<DictionaryLookupSyncRecord>(records.begin(), records.end());
    for (const DictionaryLookupSyncRecord &record : records)
        if (const std::optional<QString> ai = aiResponseFromRecord(record))
            _aiResponses.insert(headwordOf(record), *ai);
    _rebuild();
    loadSavedLookupsPage();
}

void BookCorpusCollectionView::setBottomInset(int inset)
{
    // The inset goes into the list's bottom margin and the pagination's position, so a real change
    // needs a rebuild and an equal value does not.
    if (inset == _bottomInset)
        return;
    _bottomInset = inset;
    _rebuild();
}

bool BookCorpusCollectionView::_isSelectedLanguageFull() const
{
    return _selectedLanguage.supportLevel == AppLanguageSupportLevel::full;
}

// Without full support there is no filter and the queries get nullopt. Otherwise it is the name of
// the matching DetectedLanguage, so the code "ja" filters by the name of
// DetectedLanguage::japanese.
std::optional<QString> BookCorpusCollectionView::_languageFilter() const
{
    if (!_isSelectedLanguageFull())
        return std::nullopt;
    return detectedLanguageName(detectedLanguageForAppLanguage(_selectedLanguage));
}

// Reads the count, the unique words and one page of rows, then shows them. There is no co_await in
// it and a QCoro task starts at once, so all of it has run by the time the call returns, and
// callers need not wait for the result.
QCoro::Task<> BookCorpusCollectionView::loadSavedLookupsPage()
{
    if (!_deps.database)
        co_return;
    try {
        const std::optional<QString> filter = _languageFilter();
        const QString user = userId();
        const int total = int(_deps.database->getDictionaryLookupSyncRecordsCount(user, filter));
        // The unique words come from the very rows the total counts: a
        // watch's older snapshot could disagree with it. Only the headwords
        // are read; the definitions would make every page load read them all.
        const int unique = uniqueWordCount(_deps.database->getDictionaryLookupHeadwords(user, filter));
        // Rounds up, so a partly filled last page counts. If pageSize were 20, 41 rows would give
        // (41 + 19) / 20 = 3 pages and 40 rows would give 2.
        const int pages = (total + pageSize - 1) / pageSize;
        // Rows may have gone since the page was chosen. If the last row of page index 2 is deleted
        // and two pages remain, the index becomes 1. The zero case is separate because std::clamp
        // must not get an upper bound below the lower one.
        const int page = pages == 0 ? 0 : std::clamp(_page, 0, pages - 1);
        // The second argument is a row offset, not a page number. The number of rows this query
        // returns has to agree with pageSize, or neighbouring pages would overlap or skip rows.
        const std::vector<DictionaryLookupSyncRecord> rows =
            _deps.database->getDictionaryLookupSyncRecordsPage(user, page * pageSize, filter);
        // The members change only after every query has succeeded, so a failure half way leaves
        // the earlier rows and both figures in place together.
        _page = page;
        _pageRecords = QList<DictionaryLookupSyncRecord>(rows.begin(), rows.end());
        _total = total;
        _uniqueWords = unique;
        _loading = false;
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << "Error loading saved lookup page: " + QString::fromUtf8(error.what());
        _loading = false;
    }
    // Runs after success and failure alike, since both have cleared _loading and the spinner must
    // go.
    _rebuild();
}

void BookCorpusCollectionView::setPage(int page)
{
    // The index counts from zero and is not checked here, because loadSavedLookupsPage brings it
    // into range against the current total.
    _page = page;
    _loading = true;
    _rebuild();
    loadSavedLookupsPage();
}

int BookCorpusCollectionView::uniqueWords() const
{
    // Covers all saved words of the selected language as of the last successful load, not just the
    // page on screen.
    return _uniqueWords;
}

void BookCorpusCollectionView::toggleRecordExpanded(const QString &uuid)
{
    // QSet::remove tells whether the uuid was there, so one test does the toggle. The set is kept
    // in the view and not in the cards, so open cards stay open through a rebuild or a page
    // change.
    if (!_expandedRecords.remove(uuid))
        _expandedRecords.insert(uuid);
    _rebuild();
}

// Takes the record by value because this is a coroutine: it may be suspended while the card and
// the button that passed the record are already deleted, and a reference would then point to
// nothing.
QCoro::Task<> BookCorpusCollectionView::deleteSavedRecord(DictionaryLookupSyncRecord record)
{
    QPointer<BookCorpusCollectionView> self(this);
    if (!_deps.database)
        co_return;
    // Copied out before the delete, so the reload at the end reads no member of a view that may be
    // gone by then.
    DictionaryLookupManager *lookups = _deps.lookupManager;
    QString failure;
    try {
        _deps.database->softDeleteDictionaryLookupSyncRecord(record.uuid, record.userId);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        qCWarning(lcLibrary).noquote() << "Failed to delete the saved look-up: " + failure;
        // The message needs a living widget to appear on. If the view has gone, the log entry
        // above is all that is left of the failure.
        if (self)
            CopyableSnackBar::show(this, failure);
        co_return;
    }
    if (lookups)
        co_await lookups->reload();
}

// An accepted choice goes through these steps in order: drop the old look-up, rebuild, load the
// first page for the new language, then look up the text still in the field again.
void BookCorpusCollectionView::selectLanguage(const QString &code)
{
    std::optional<AppLanguage> chosen;
    for (const AppLanguage &language : languages())
        if (language.code == code)
            chosen = language;
    if (!chosen || chosen->supportLevel != AppLanguageSupportLevel::full) {
        // Planned languages are shown but cannot be chosen.
        if (_languageSelector) {
            const QSignalBlocker blocker(_languageSelector);
            // The selector may already show the refused row, so it is set back to the language
            // that is really in use.
            _languageSelector->setCurrentIndex(int(languages().indexOf(_selectedLanguage)));
        }
        return;
    }
    _selectedLanguage = *chosen;
    // The old page index belongs to another language's list, which may have had more pages.
    _page = 0;
    _resetLookupState();
    if (_languageSelector) {
        const QSignalBlocker blocker(_languageSelector);
        _languageSelector->setCurrentIndex(int(languages().indexOf(_selectedLanguage)));
    }
    _rebuild();
    loadSavedLookupsPage();
    const QString text = _searchField ? _searchField->text() : QString();
    if (!text.trimmed().isEmpty())
        performLookup(text);
}

void BookCorpusCollectionView::_resetLookupState()
{
    // A new number for each reset lets work begun before it be told apart from work begun after
    // it. The fields below then go back to the state without a look-up.
    ++_lookupGeneration;
    _tokens.clear();
    _activeDictionaries.clear();
    _languageSupported = false;
    _hasDictionary = false;
    _isLookingUp = false;
    _error.reset();
    _selectedTokenIndex = 0;
    _definitionsKey.clear();
    _definitions.clear();
}

// --- building ---------------------------------------------------------------------------

void BookCorpusCollectionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Centres the floating pagination 12 px above the bottom inset. In a view of 800 by 600 with
    // no inset and a hint of 300 by 40, it lands at x 250 and y 548. _rebuild calls this handler
    // too, to place it again.
    if (_pagination) {
        const QSize hint = _pagination->sizeHint();
        _pagination->setGeometry((width() - hint.width()) / 2, height() - _bottomInset - hint.height() - 12,
                                 hint.width(), hint.height());
    }
    if (_languageSelector) {
        // Narrow windows show the chosen language's code.
        const bool narrow = width() < 600;
        const QList<AppLanguage> all = languages();
        for (int i = 0; i < all.size(); ++i) {
            // This overwrites the texts set in _buildSearchBar, so the suffix has to be the same
            // in both places. The tooltip keeps the full name while a narrow window shows just the
            // code, such as "JA".
            const QString name = all[i].supportLevel == AppLanguageSupportLevel::full
                                     ? all[i].name
                                     : all[i].name + QStringLiteral(" (coming soon)");
            _languageSelector->setItemData(i, narrow ? all[i].code.toUpper() : name, Qt::DisplayRole);
            _languageSelector->setItemData(i, name, Qt::ToolTipRole);
        }
    }
}

// Creates the controls and connects them, and leaves the theme-dependent part to _styleSearchBar,
// which can be run again later.
QWidget *BookCorpusCollectionView::_buildSearchBar()
{
    const SchemeColors colors = SchemeColors::of(this);
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("corpusSearchBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 4, 8, 4);
    row->setSpacing(8);

    _languageSelector = new QComboBox(bar);
    _languageSelector->setObjectName(QStringLiteral("corpusLanguageSelector"));
    _languageSelector->setFrame(false);
    // An item model, because single rows must be disabled and coloured.
    auto *model = new QStandardItemModel(_languageSelector);
    for (const AppLanguage &language : languages()) {
        const bool full = language.supportLevel == AppLanguageSupportLevel::full;
        auto *item = new QStandardItem(full ? language.name : language.name + QStringLiteral(" (coming soon)"));
        // The code is what identifies a row. The visible text changes with the window's width and
        // cannot be used for that.
        item->setData(language.code, Qt::UserRole);
        if (!full) {
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            item->setForeground(SchemeColors::withOpacity(colors.onSurface, 0.4));
        }
        model->appendRow(item);
    }
    _languageSelector->setModel(model);
    _languageSelector->setCurrentIndex(0);
    // activated is sent for a choice by the user and not for setCurrentIndex, so the corrections
    // in selectLanguage do not lead back into it.
    connect(_languageSelector, &QComboBox::activated, this,
            [this](int index) { selectLanguage(_languageSelector->itemData(index, Qt::UserRole).toString()); });
    row->addWidget(_languageSelector);

    auto *divider = new QFrame(bar);
    divider->setObjectName(QStringLiteral("corpusSearchDivider"));
    divider->setFixedSize(1, 28);
    row->addWidget(divider);

    _searchField = new QLineEdit(bar);
    _searchField->setObjectName(QStringLiteral("corpusSearchField"));
    _searchField->setFrame(false);
    _searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    connect(_searchField, &QLineEdit::returnPressed, this, [this] { submitSearch(_searchField->text()); });
    row->addWidget(_searchField, 1);

    _clearButton = new QToolButton(bar);
    _clearButton->setObjectName(QStringLiteral("corpusClearSearch"));
    _clearButton->setAutoRaise(true);
    _clearButton->hide();
    connect(_clearButton, &QToolButton::clicked, this, &BookCorpusCollectionView::clearSearch);
    // The clear button and the body follow the field's text; typing alone
    // starts no look-up.
    connect(_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        _clearButton->setVisible(!text.isEmpty());
        const bool blank = text.trimmed().isEmpty();
        // The body depends only on whether there is text, so it is rebuilt when that changes:
        // going from nothing to "c" rebuilds, going from "c" to "ca" does not. Spaces alone count
        // as blank here, although they do show the clear button.
        if (blank != _searchBlank) {
            _searchBlank = blank;
            _rebuild();
        }
    });
    row->addWidget(_clearButton);
    // Must come after the selector, the field and the clear button exist, since it uses all three.
    _styleSearchBar(bar);
    return bar;
}

// Colours and texts of the search bar, again whenever the theme or the
// language changes (the view may be made before its window has either).
void BookCorpusCollectionView::_styleSearchBar(QWidget *bar)
{
    // There may be no localizations yet, so the placeholder has an English text to fall back on.
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    bar->setStyleSheet(QStringLiteral("#corpusSearchBar { background: %1; border: 1px solid %2; border-radius: 22px; }"
                                      " #corpusSearchDivider { background: %2; }")
                           .arg(rgba(colors.onSurface, 0.05), rgba(colors.outlineVariant, 1.0)));
    _languageSelector->setStyleSheet(QStringLiteral("QComboBox { background: transparent; border: none; color: %1; "
                                                    "padding: 2px 4px; font-weight: 600; }")
                                         .arg(rgba(colors.onSurface, 1.0)));
    if (auto *model = qobject_cast<QStandardItemModel *>(_languageSelector->model())) {
        for (int row = 0; row < model->rowCount(); ++row) {
            QStandardItem *item = model->item(row);
            // Goes by the enabled flag that _buildSearchBar set, so no language list is needed
            // here. The empty QVariant removes a colour of the item's own and leaves enabled rows
            // to the general style.
            item->setData(item->isEnabled() ? QVariant() : QVariant(SchemeColors::withOpacity(colors.onSurface, 0.4)),
                          Qt::ForegroundRole);
        }
    }
    _searchField->setPlaceholderText(texts ? texts->searchOrLookupTerms() : QStringLiteral("Search or look up terms..."));
    _clearButton->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 18, colors.onSurfaceVariant));
    _clearButton->setToolTip(QStringLiteral("Clear"));
}

void BookCorpusCollectionView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::LanguageChange)
        return;
    // A window's theme is remembered after its palette is set: read it in a later turn.
    QTimer::singleShot(0, this, [this] {
        if (_searchBar)
            _styleSearchBar(_searchBar);
        _rebuild();
    });
}

void BookCorpusCollectionView::submitSearch(const QString &text)
{
    // setText would move the cursor and drop the undo history, so it is skipped when the field
    // already holds the text, as it does after Return. A different text also sends textChanged,
    // which updates the clear button and the body first.
    if (_searchField && _searchField->text() != text)
        _searchField->setText(text);
    performLookup(text);
}

void BookCorpusCollectionView::clearSearch()
{
    // Emptying the field sends textChanged, which hides the clear button and, if there was real
    // text, switches the body back to the saved words.
    _searchField->clear();
    performLookup(QString());
}

// Replaces the body according to the current state. Loading comes before everything else, then
// text in the search field, then an empty collection, and last the saved list. Nothing is updated
// in place, so code that changes the state calls this afterwards.
void BookCorpusCollectionView::_rebuild()
{
    if (!_column)
        return;
    // The rebuild may have been started by a signal from a widget inside the old body, so that
    // body is deleted later and not at once. Hiding it now keeps it from taking up space beside
    // the new one.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    const QString search = _searchField ? _searchField->text() : QString();
    bool showPagination = false;
    if (_loading) {
        _body = new QWidget(this);
        auto *center = new QVBoxLayout(_body);
        center->addStretch(1);
        center->addWidget(new ProgressSpinner(32, std::nullopt, _body), 0, Qt::AlignHCenter);
        center->addStretch(1);
        // While loading only the indicator shows.
        _searchBar->hide();
    } else {
        _searchBar->show();
        if (!search.trimmed().isEmpty()) {
            _body = _buildLookupBody();
        } else if (_total == 0) {
            _body = _buildEmptyState();
        } else {
            _body = _buildSavedList();
            showPagination = true;
        }
    }
    // Gives a name only to a body that has none, so the saved list keeps "corpusSavedList".
    if (_body->objectName().isEmpty())
        _body->setObjectName(QStringLiteral("corpusBody"));
    _column->addWidget(_body, 1);
    // Shown now, not on the layout's next turn: the state it shows is current.
    _body->show();
    _pagination->setState(_page, _total, pageSize);
    _pagination->setVisible(showPagination);
    if (showPagination) {
        // The new body is a younger sibling and would lie above the pagination. The new state may
        // also have changed its size hint, so the resize handler is called by hand although the
        // view's size is the same.
        _pagination->raise();
        QResizeEvent resize(size(), size());
        resizeEvent(&resize);
    }
    // Sent last, when the new body is visible and the pagination is in place, so receivers find
    // the finished state.
    emit rebuilt();
}

QWidget *BookCorpusCollectionView::_buildEmptyState()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    auto *empty = new QWidget(this);
    auto *column = new QVBoxLayout(empty);
    column->addStretch(1);
    auto *icon = new QLabel(empty);
    icon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::AutoStories, 64,
                                           SchemeColors::withOpacity(colors.onSurface, 0.3)));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *title = label(texts ? texts->corpusTab() : QStringLiteral("Corpus"), 20, true);
    title->setObjectName(QStringLiteral("corpusEmptyTitle"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    QLabel *description = label(texts ? texts->personalCorpusDescription()
                                      : QStringLiteral("Your vocabulary repository. Use the search bar above to look "
                                                       "up terms offline and save them to your personal database."),
                                13);
    description->setObjectName(QStringLiteral("corpusEmptyDescription"));
    // The scheme's colours by name: labels made without a parent do not
    // always take the window's palette in a dark theme.
    title->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colors.onSurface, 1.0)));
    description->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colors.onSurfaceVariant, 1.0)));
    description->setAlignment(Qt::AlignHCenter);
    description->setMaximumWidth(420);
    // Centred by stretches, not by an alignment flag: an aligned label gets
    // its one-line width and loses the wrapped lines.
    auto *descriptionRow = new QHBoxLayout;
    descriptionRow->addStretch(1);
    // The large stretch factor gives the text nearly the whole row until it reaches its 420 px
    // limit, and the outer stretches share what is left. In a row of 1020 px that is about 300 px
    // on each side.
    descriptionRow->addWidget(description, 100);
    descriptionRow->addStretch(1);
    column->addLayout(descriptionRow);
    column->addStretch(1);
    return empty;
}

QWidget *BookCorpusCollectionView::_buildSavedList()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("corpusSavedList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget below hands it to the scroll area.
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    // Room for the pagination floating over the lower edge. Without it the last card could not be
    // scrolled clear of the controls.
    column->setContentsMargins(0, 0, 0, _bottomInset + 70);
    column->setSpacing(12);
    column->addWidget(_buildStatsBanner());
    // The number covers all pages, while the cards below are just those of the current page.
    QLabel *heading = label(QStringLiteral("My Vocabulary (%1)").arg(_total), 16, true);
    heading->setObjectName(QStringLiteral("corpusHeading"));
    column->addWidget(heading);
    for (const DictionaryLookupSyncRecord &record : std::as_const(_pageRecords))
        column->addWidget(_buildSavedLookupCard(record));
    // Takes up the spare height, so a few cards stay at the top and are not spread over the view.
    column->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

QWidget *BookCorpusCollectionView::_buildStatsBanner()
{
    auto *banner = new QFrame;
    banner->setObjectName(QStringLiteral("corpusStatsBanner"));
    // The container roles: a tinted banner in every theme, never a light
    // block in a dark window; role names follow the window's theme changes.
    ThemedStyle::set(banner, QStringLiteral("#corpusStatsBanner { border-radius: 16px; background: qlineargradient("
                                            "x1:0, y1:0, x2:1, y2:1, stop:0 {primaryContainer},"
                                            " stop:1 {secondaryContainer}); }"
                                            " QLabel { color: {onPrimaryContainer}; }"));
    auto *column = new QVBoxLayout(banner);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(4);
    column->addWidget(label(QStringLiteral("Saved Vocabulary Stats"), 16, true));
    QLabel *subtitle = label(QStringLiteral("Learning repository across all devices"), 12);
    column->addWidget(subtitle);
    auto *figures = new QWidget;
    // Stacked on narrow screens (the window, not this column).
    const int screenWidth = window() ? window()->width() : width();
    // The direction is chosen when the banner is built, at the window width of that moment. Both
    // branches are cast to the common base because the two layout types differ.
    QBoxLayout *layout = screenWidth < 600 ? static_cast<QBoxLayout *>(new QVBoxLayout(figures))
                                       : static_cast<QBoxLayout *>(new QHBoxLayout(figures));
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(24);
    auto statItem = [](const QString &name, int value, const QString &objectName) {
        auto *item = new QWidget;
        auto *itemColumn = new QVBoxLayout(item);
        itemColumn->setContentsMargins(0, 0, 0, 0);
        itemColumn->setSpacing(0);
        QLabel *number = label(QString::number(value), 26, true);
        number->setObjectName(objectName);
        itemColumn->addWidget(number);
        itemColumn->addWidget(label(name, 11));
        return item;
    };
    // The two figures differ when a word is saved more than once: two records for one headword
    // count as 2 look-ups and 1 unique word.
    layout->addWidget(statItem(QStringLiteral("Total Lookups"), _total, QStringLiteral("corpusTotalLookups")));
    layout->addWidget(statItem(QStringLiteral("Unique Words"), uniqueWords(), QStringLiteral("corpusUniqueWords")));
    layout->addStretch(1);
    column->addWidget(figures);
    return banner;
}

QWidget *BookCorpusCollectionView::_buildHighlightedText(const QString &sentence, const QString &word,
                                                         std::optional<int> start, std::optional<int> end)
{
    auto *view = new HighlightedSentenceView(sentence, word, start, end);
    view->setObjectName(QStringLiteral("corpusSentence"));
    return view;
}

QWidget *BookCorpusCollectionView::_buildSavedLookupCard(const DictionaryLookupSyncRecord &record)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("corpusCard"));
    card->setProperty("recordUuid", record.uuid);
    // The fade of the definitions block ends in this colour, so the mix has to stay equal to the
    // one in _buildDefinitionsBlock, or a strip would show on folded cards.
    const QColor cardColor = SchemeColors::mix(colors.surface, colors.onSurface, 0.04);
    card->setStyleSheet(QStringLiteral("#corpusCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(rgba(cardColor, 1.0), rgba(colors.outlineVariant, 1.0)));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);

    // The context is optional. If it is absent or does not parse, textOf and intOf below give
    // empty values, and the card simply has no book row and no sentence.
    const nlohmann::json context =
        record.contextJson ? nlohmann::json::parse(record.contextJson->toStdString(), nullptr, false) : nlohmann::json();
    const QString bookUuid = textOf(context, "bookUuid");
    const QString sentence = textOf(context, "sentence");
    const std::optional<int> start = intOf(context, "startOffset");
    const std::optional<int> end = intOf(context, "endOffset");
    // A record without a known book gets the general label. Titles come from a separate watch, so
    // one that arrives after the card was built corrects the label through the next rebuild.
    const QString bookLabel = _bookTitles.value(bookUuid, QStringLiteral("General Search"));
    const QString headword = headwordOf(record);
    const QString reading = record.reading.value_or(QString());

    auto *header = new QHBoxLayout;
    QLabel *word = label(headword + (reading.isEmpty() ? QString() : QStringLiteral("【") + reading + QStringLiteral("】")),
                         16, true);
    word->setObjectName(QStringLiteral("corpusCardHeadword"));
    header->addWidget(word, 1);
    auto *unsave = new QToolButton;
    unsave->setObjectName(QStringLiteral("corpusUnsave"));
    unsave->setAutoRaise(true);
    unsave->setToolTip(texts ? texts->unsaveWord() : QStringLiteral("Unsave Word"));
    unsave->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Star, 20, colors.primary));
    // The record is captured by value, since the parameter refers to an entry of _pageRecords that
    // a new page load replaces.
    connect(unsave, &QToolButton::clicked, this, [this, record] { deleteSavedRecord(record); });
    header->addWidget(unsave, 0, Qt::AlignTop);
    column->addLayout(header);

    QLabel *source = badge(sourceLabel(record), 9, SchemeColors::withOpacity(colors.primary, 0.15), colors.primary, 6);
    source->setObjectName(QStringLiteral("corpusSourceBadge"));
    column->addWidget(source, 0, Qt::AlignLeft);

    column->addWidget(_buildDefinitionsBlock(record));

    // The book's name explains where the sentence is from, so the two appear together or not at
    // all.
    if (!sentence.trimmed().isEmpty()) {
        auto *bookRow = new QHBoxLayout;
        bookRow->setSpacing(4);
        auto *icon = new QLabel;
        icon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::MenuBook, 14, colors.onSurfaceVariant));
        bookRow->addWidget(icon);
        QLabel *book = label(bookLabel, 11);
        book->setObjectName(QStringLiteral("corpusCardBook"));
        bookRow->addWidget(book, 1);
        column->addLayout(bookRow);
        column->addWidget(_buildHighlightedText(sentence, headword, start, end));
    }
    return card;
}

// Lays out one row per definition, with any referenced definitions indented beneath it, and wraps
// it all in a FoldedBlock that starts in the state kept in _expandedRecords.
QWidget *BookCorpusCollectionView::_buildDefinitionsBlock(const DictionaryLookupSyncRecord &record)
{
    const SchemeColors colors = SchemeColors::of(this);
    // Judges the theme by the surface's lightness and takes the paler purple on dark surfaces,
    // where the deep one would be hard to read.
    const bool dark = colors.surface.lightnessF() < 0.5;
    const QColor purple(dark ? 0xCE93D8 : 0x7B1FA2);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QString recordReading = record.reading.value_or(QString());
    // Chooses the widget by the raw part of speech: AI answers are cleaned up and rendered as
    // Markdown, Wiktionary entries go through their formatter, and other glosses are plain labels.
    auto textWidget = [](const QString &pos, const QString &gloss, const QString &headword) -> QWidget * {
        if (pos == QLatin1String("AI")) {
            auto *answer = new AppStreamdown(QString());
            QFont font = answer->font();
            font.setPixelSize(12);
            answer->setFont(font);
            answer->setData(sanitizeAiResponse(gloss));
            return answer;
        }
        return label(pos == QLatin1String("Wiktionary") ? WiktionaryFormatter::format(gloss, headword) : gloss, 12);
    };
    for (const nlohmann::json &definition : parseDefinitions(record)) {
        const QString pos = textOf(definition, "pos");
        const QString reading = textOf(definition, "reading");
        const QString headword = textOf(definition, "kanji");
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        if (!pos.isEmpty()) {
            const bool ai = pos == QLatin1String("AI");
            // Only the chip's text is translated. The comparisons with "AI" and "Wiktionary" need
            // the stored value, so the translated one must not take its place in pos.
            QLabel *chip = badge(PartOfSpeechLabels::forInterface(pos, AppLocalizations::ofOrEnglish(this).localeName()),
                                 9, SchemeColors::withOpacity(ai ? purple : colors.onSurface, 0.12),
                                 ai ? purple : colors.onSurfaceVariant, 4);
            chip->setObjectName(QStringLiteral("corpusPosChip"));
            row->addWidget(chip, 0, Qt::AlignTop);
        }
        // The card's header already shows the record's reading, so a definition repeats one only
        // where it differs.
        if (!reading.isEmpty() && reading != recordReading)
            row->addWidget(label(QStringLiteral("(") + reading + QStringLiteral(")"), 12), 0, Qt::AlignTop);
        QWidget *text = textWidget(pos, textOf(definition, "gloss"), headword);
        text->setObjectName(QStringLiteral("corpusDefinitionText"));
        row->addWidget(text, 1);
        column->addLayout(row);
        if (definition.contains("refDefinitions") && definition["refDefinitions"].is_array()) {
            for (const nlohmann::json &ref : definition["refDefinitions"]) {
                auto *refRow = new QHBoxLayout;
                refRow->setContentsMargins(16, 0, 0, 0);
                const QString refReading = textOf(ref, "reading");
                if (!refReading.isEmpty())
                    refRow->addWidget(label(QStringLiteral("【") + refReading + QStringLiteral("】"), 12, true), 0,
                                      Qt::AlignTop);
                // Passes on the part of speech for Wiktionary alone. Any other reference, an AI
                // one included, gets an empty value and so becomes a plain label.
                QWidget *refText = textWidget(textOf(ref, "pos") == QLatin1String("Wiktionary") ? textOf(ref, "pos")
                                                                                                : QString(),
                                              textOf(ref, "gloss"), textOf(ref, "kanji"));
                refText->setObjectName(QStringLiteral("corpusRefDefinitionText"));
                refRow->addWidget(refText, 1);
                column->addLayout(refRow);
            }
        }
    }
    const QString uuid = record.uuid;
    const QColor cardColor = SchemeColors::mix(colors.surface, colors.onSurface, 0.04);
    // Making the block hands content over to it. The click reaches the view through a QPointer and
    // a copied uuid, so it needs neither the record nor a view that is still alive.
    auto *block = new FoldedBlock(content, _expandedRecords.contains(uuid), cardColor,
                                  [self = QPointer<BookCorpusCollectionView>(this), uuid] {
                                      if (self)
                                          self->toggleRecordExpanded(uuid);
                                  });
    block->setObjectName(QStringLiteral("corpusDefinitions"));
    return block;
}
