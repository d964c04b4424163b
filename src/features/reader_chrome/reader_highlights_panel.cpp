/*
 * Shows a book's highlights as a list that can be searched, tapped to jump, and edited or deleted
 * singly or as a selection. Without a query listing() supplies the highlights in spine order, with
 * one search() supplies ranked hits; _rebuildList turns either into item widgets, which
 * _relayoutList places by hand. Edits and deletions go to the HighlightManager, and the list
 * follows its revisionChanged signal. Query, items and selection are the shared state: a changed
 * query needs _rebuildList, a changed selection needs _updateHeader. Dialogs work asynchronously,
 * so their callbacks hold copies of ids and paths, not items.
 */
#include "features/reader_chrome/reader_highlights_panel.h"

#include "core/database/database_error.h"
#include "core/theme/app_theme.h"
#include "epub/book_search_service.h"
#include "reader_stores/highlight_manager.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/highlight_dialogs.h"
#include "features/reader_chrome/highlight_list_item.h"
#include "features/reader_chrome/mobile_note_dialog.h"
#include "streamdown/markdown_plain_text.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/write_failure_notice.h"
#include "epub/reader_utils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

// Pixels above and below the items; also left and right of them while no search is active.
constexpr int kListPadding = 8;

// The texts of the panel in the window's language (English outside a scope).
struct Texts
{
    const AppLocalizations *l10n;
    explicit Texts(const QWidget *w) : l10n(AppLocalizations::of(w)) {}
// Each use below makes a method that calls the AppLocalizations method of the same name, so the
// name must exist there and take no argument. Texts with an argument are written out by hand after
// the macro.
#define QV_TEXT(name, english)                                                                                        \
    QString name() const { return l10n ? l10n->name() : QStringLiteral(english); }
    QV_TEXT(noHighlightsYet, "No highlights yet")
    QV_TEXT(noResultsFound, "No results found")
    QV_TEXT(menuCopy, "Copy")
    QV_TEXT(edit, "Edit")
    QV_TEXT(menuDelete, "Delete")
    QV_TEXT(loadIntoContext, "Load into Context")
    QV_TEXT(copiedToClipboard, "Copied to clipboard")
    QV_TEXT(cancel, "Cancel")
    QV_TEXT(deleteSelectedHighlightsConfirm, "Are you sure you want to delete the selected highlights?")
    QV_TEXT(deleteSelectedTooltip, "Delete Selected")
    QV_TEXT(searchHighlightsHint, "Search highlights...")
    QV_TEXT(menuNote, "Note")
    QV_TEXT(textMode, "Text")
    QV_TEXT(aiContextToggle, "Context")
#undef QV_TEXT
    QString loadedIntoContext(const QString &text) const
    {
        return l10n ? l10n->loadedIntoContext(text) : QStringLiteral("Loaded into context: ") + text;
    }
    QString deleteMultipleHighlightsConfirm(int n) const
    {
        return l10n ? l10n->deleteMultipleHighlightsConfirm(n)
                    : QStringLiteral("Are you sure you want to delete these %1 highlights?").arg(n);
    }
    QString selectedCount(int n) const
    {
        return l10n ? l10n->selectedCount(n) : QStringLiteral("Selected: %1").arg(n);
    }
};

// Sort key of a search hit, lowest first: 0 for a note, 1 for the highlighted text, 2 for whatever
// else, which from search() is the surrounding paragraph.
int matchRank(const QString &type)
{
    if (type == QLatin1String("note"))
        return 0;
    if (type == QLatin1String("select_text"))
        return 1;
    return 2;
}

// The first node, depth-first and parent first, whose paragraph index is n.
const EpubNode *findParagraph(const EpubNode &node, int n)
{
    // A node without an index is passed over, but its children are still searched.
    if (node.logicalIndex && *node.logicalIndex == n)
        return &node;
    for (const EpubNode &child : node.children)
        if (const EpubNode *found = findParagraph(child, n))
            return found;
    return nullptr;
}

// The text below a node, ruby readings and their brackets left out.
void collectText(const EpubNode &node, QString &out)
{
    // Returning here drops the whole subtree. For a ruby with the base 漢字, the reading かんじ in an
    // rt and brackets in rp, only 漢字 is added, so a search for the base text is not broken up by
    // its reading.
    if (node.tag.compare(QLatin1String("rt"), Qt::CaseInsensitive) == 0 ||
        node.tag.compare(QLatin1String("rp"), Qt::CaseInsensitive) == 0)
        return;
    if (node.isText() && node.text)
        out += *node.text;
    for (const EpubNode &child : node.children)
        collectText(child, out);
}

// Searches depth-first with the parent before its children, and compares without fragments. When
// an entry points to ch1.xhtml and its child to ch1.xhtml#s2, the parent's title wins. The file
// must be passed without a fragment, or nothing matches.
std::optional<QString> findTitle(const QList<TocItem> &items, const QString &file)
{
    for (const TocItem &item : items) {
        if (pathWithoutFragment(item.path) == file)
            return item.title;
        if (auto found = findTitle(item.children, file))
            return found;
    }
    return std::nullopt;
}

// An icon drawn by a paint function, for menu entries.
QIcon paintedIcon(const std::function<void(QPainter &, const QRectF &)> &paint)
{
    QPixmap pixmap(QSize(40, 40));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(0, 0, 40, 40));
    // The painter has to let go of the pixmap before the icon takes it over.
    painter.end();
    return QIcon(pixmap);
}

// An icon-only button drawing one of the shared glyphs.
class GlyphButton : public QAbstractButton
{
public:
    GlyphButton(MaterialGlyphs::Glyph glyph, int size, const QColor &color, const QString &tooltip, QWidget *parent)
        : QAbstractButton(parent), _glyph(glyph), _size(size), _color(color)
    {
        setToolTip(tooltip);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(size + 16, size + 16);
        // Makes Qt repaint the button when the pointer enters or leaves, which the hover circle in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
        if (isEnabled() && underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(SchemeColors::withOpacity(_color, 0.1));
            painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
        const QColor color = isEnabled() ? _color : SchemeColors::withOpacity(colors.scheme.onSurface, 0.38);
        // Centres the glyph: a size of 20 makes a button of 36 x 36, so the glyph's box starts at
        // (8, 8).
        const QRectF box((width() - _size) / 2.0, (height() - _size) / 2.0, _size, _size);
        MaterialGlyphs::paint(painter, box, _glyph, color);
    }

private:
    MaterialGlyphs::Glyph _glyph;
    int _size;
    QColor _color;
};

// The selection header's band: the primary container colour at 20 %.
class TintedBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
        // A scheme may come without a container colour; the plain primary colour then takes its
        // place.
        const QColor base = scheme.primaryContainer.isValid() ? scheme.primaryContainer : scheme.primary;
        painter.fillRect(rect(), SchemeColors::withOpacity(base, 0.2));
    }
};

// The rounded search box: the highest container colour at 50 % with a thin
// outline at 30 %.
class SearchBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
        const QColor fill = colors.surfaceContainerHighest.isValid() ? colors.surfaceContainerHighest
                                                                     : colors.scheme.surface;
        painter.setBrush(SchemeColors::withOpacity(fill, 0.5));
        painter.setPen(QPen(SchemeColors::withOpacity(colors.scheme.onSurfaceVariant, 0.3), 1));
        // The half pixel inset puts the outline, one pixel wide, on pixel centres so that it stays
        // sharp and inside the widget. The radius of 20 is half the height the panel gives the
        // box, which makes both ends round.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    }
};

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    // The frame has no shape and draws nothing by itself; the line is its background, filled with
    // the Window colour set below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, ReaderChromeStyle::of(parent).divider);
    line->setPalette(palette);
    return line;
}

} // namespace

// Builds the widgets once; later changes show, hide or refill them. The store is borrowed, so it
// has to outlive the panel. The document may be null: listing and search then find nothing and the
// empty message appears.
ReaderHighlightsPanel::ReaderHighlightsPanel(EpubV2Resolver *document, const QString &bookUuid,
                                             const QList<TocItem> &tocItems, JumpToNode onJumpToNode,
                                             HighlightManager &store, QWidget *parent)
    : QWidget(parent), _document(document), _bookUuid(bookUuid), _tocItems(tocItems),
      _onJumpToNode(std::move(onJumpToNode)), _store(store)
{
    setObjectName(QStringLiteral("ReaderHighlightsPanel"));
    ReaderChromeStyle::applyThemePalette(this);
    const Texts texts(parent);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1. The selection header (selection mode only).
    _header = new QWidget(this);
    _header->setObjectName(QStringLiteral("highlightSelectionHeader"));
    auto *headerColumn = new QVBoxLayout(_header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    auto *bar = new TintedBar(_header);
    bar->setFixedHeight(48);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 16, 0);
    barRow->setSpacing(0);
    auto *close = new ChromeIconButton(ReaderChromeStyle::Icon::Close, texts.cancel(), 20, bar);
    close->setObjectName(QStringLiteral("selectionCancelButton"));
    connect(close, &QAbstractButton::clicked, this, &ReaderHighlightsPanel::endSelectionMode);
    barRow->addWidget(close);
    barRow->addSpacing(8);
    _selectedLabel = new QLabel(bar);
    _selectedLabel->setObjectName(QStringLiteral("selectedCountLabel"));
    QFont bold = _selectedLabel->font();
    bold.setBold(true);
    _selectedLabel->setFont(bold);
    barRow->addWidget(_selectedLabel);
    barRow->addStretch(1);
    _deleteSelected = new GlyphButton(MaterialGlyphs::Delete, 20, HighlightDialogs::errorColors(this).first,
                                      texts.deleteSelectedTooltip(), bar);
    _deleteSelected->setObjectName(QStringLiteral("deleteSelectedButton"));
    connect(_deleteSelected, &QAbstractButton::clicked, this, [this] { _deleteSelectedHighlights(); });
    barRow->addWidget(_deleteSelected);
    headerColumn->addWidget(bar);
    headerColumn->addWidget(divider(_header));
    _header->hide();
    column->addWidget(_header);

    // 2. The search box, 3. a divider.
    auto *searchArea = new QWidget(this);
    auto *searchPadding = new QVBoxLayout(searchArea);
    searchPadding->setContentsMargins(12, 12, 12, 12);
    auto *box = new SearchBox(searchArea);
    box->setObjectName(QStringLiteral("highlightSearchBox"));
    box->setFixedHeight(40);
    _buildSearchBox(box);
    searchPadding->addWidget(box);
    column->addWidget(searchArea);
    column->addWidget(divider(this));

    // 4. The list (or its empty message).
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("highlightList"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // _relayoutList sizes the body itself. A resizable scroll area would set the body's size too
    // and work against it.
    _scroll->setWidgetResizable(false);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _listBody = new QWidget;
    _listBody->setObjectName(QStringLiteral("highlightListBody"));
    _scroll->setWidget(_listBody);
    // The cards and lines paint themselves over the panel's own surface.
    _listBody->setAutoFillBackground(false);
    // The items' width follows the viewport, which also changes when the vertical scroll bar comes
    // or goes while the panel keeps its size. Watching the viewport catches both cases.
    _scroll->viewport()->installEventFilter(this);
    column->addWidget(_scroll, 1);
    _emptyLabel = new QLabel(this);
    _emptyLabel->setObjectName(QStringLiteral("highlightEmptyMessage"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _emptyLabel->setWordWrap(true);
    _emptyLabel->hide();
    // Has the same stretch as the scroll area. _rebuildList shows one of the two at a time, so the
    // visible one fills the space below the search box.
    column->addWidget(_emptyLabel, 1);
    Q_UNUSED(colors);

    // The slot does nothing while _holdRebuild is set. A signal that arrives then is dropped, not
    // kept for later, so whoever sets the flag has to rebuild afterwards.
    connect(&_store, &HighlightManager::revisionChanged, this, [this] {
        if (!_holdRebuild)
            _rebuildList();
    });
    // These three calls come last because they use the label, the search field, the delete button,
    // the scroll area and the empty label made above.
    _applyTextColors();
    _updateHeader();
    _rebuildList();
}

// Fills the given box and sets _searchField and _clearButton, which _onQueryChanged and
// _applyTextColors need later.
void ReaderHighlightsPanel::_buildSearchBox(QWidget *box)
{
    const Texts texts(parentWidget() ? parentWidget() : this);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    auto *icon = new ChromeIconButton(ReaderChromeStyle::Icon::Search, QString(), 18, box);
    // The button serves as a picture here: clicks go through to the box behind it, and it is left
    // out of the focus order.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setFocusPolicy(Qt::NoFocus);
    icon->setIconColor(ReaderChromeStyle::of(this).scheme.onSurfaceVariant);
    icon->setFixedSize(18, 18);
    row->addWidget(icon);
    row->addSpacing(8);
    _searchField = new QLineEdit(box);
    _searchField->setObjectName(QStringLiteral("highlightSearchField"));
    _searchField->setPlaceholderText(texts.searchHighlightsHint());
    _searchField->setFrame(false);
    _searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    connect(_searchField, &QLineEdit::textChanged, this, &ReaderHighlightsPanel::_onQueryChanged);
    row->addWidget(_searchField, 1);
    auto *clear = new ChromeIconButton(ReaderChromeStyle::Icon::Close, QString(), 16, box);
    clear->setObjectName(QStringLiteral("highlightSearchClear"));
    clear->setFixedSize(24, 24);
    // Clearing emits textChanged, so _onQueryChanged hides this button and brings back the full
    // list; nothing more is needed here.
    connect(clear, &QAbstractButton::clicked, this, [this] { _searchField->clear(); });
    clear->hide();
    _clearButton = clear;
    row->addWidget(clear);
}

// --- what the list shows -------------------------------------------------------------------

int ReaderHighlightsPanel::paragraphIndexOf(const QString &nodeId)
{
    return paragraphIndexOfNodeId(nodeId);
}

// Gives -1 both without a document and for a path the spine does not hold. For a repeated path it
// is the first position.
int ReaderHighlightsPanel::_spineIndex(const QString &chapterPath) const
{
    return _document ? int(_document->spine().indexOf(chapterPath)) : -1;
}

// Walks the spine and asks the store for each path, so a highlight stored under a path outside the
// spine is not listed.
QList<ReaderHighlightsPanel::ListingEntry> ReaderHighlightsPanel::listing() const
{
    QList<ListingEntry> entries;
    if (!_document)
        return entries;
    for (const QString &path : _document->spine())
        for (const Highlight &h : _store.getHighlights(path, _bookUuid))
            entries << ListingEntry{h, path};
    // A path the spine holds twice brings its highlights twice; the order
    // is the first position of the path, then the position in the chapter.
    QHash<QString, int> index;
    // Looked up once for each path, so that the comparison below does not search the spine again
    // for every pair it compares.
    for (const ListingEntry &e : std::as_const(entries))
        if (!index.contains(e.chapterPath))
            index.insert(e.chapterPath, _spineIndex(e.chapterPath));
    // With a spine of a, b, a the entries are gathered as a, b, a and sorted to a, a, b, because a
    // has index 0 and b index 1. The stable sort leaves entries at equal positions in the order
    // they were gathered.
    std::stable_sort(entries.begin(), entries.end(), [&](const ListingEntry &a, const ListingEntry &b) {
        const int ia = index.value(a.chapterPath), ib = index.value(b.chapterPath);
        if (ia != ib)
            return ia < ib;
        return HighlightManager::compareHighlightsByPosition(a.highlight, b.highlight) < 0;
    });
    return entries;
}

// Tries the note, then the highlighted text, then the surrounding paragraph, and stops at the
// first that contains the query, so a highlight gives at most one hit for each place its chapter
// has in the spine. Case is ignored, but the query is not trimmed: " sea" does not match a text
// that begins with "Sea". An empty query would match almost everything; _rebuildList calls this
// only when there is more than blanks.
QList<HighlightSearchResult> ReaderHighlightsPanel::search(const QString &query) const
{
    QList<HighlightSearchResult> hits;
    if (!_document)
        return hits;
    const QString q = query.toLower();
    QHash<QString, int> spineIndex;
    for (const QString &path : _document->spine()) {
        if (!spineIndex.contains(path))
            spineIndex.insert(path, _spineIndex(path));
        const QString title = _getChapterTitle(path);
        for (const Highlight &h : _store.getHighlights(path, _bookUuid)) {
            HighlightSearchResult hit;
            hit.highlight = h;
            hit.chapterPath = path;
            hit.chapterTitle = title;
            hit.paragraphIndex = paragraphIndexOf(h.startNodeId);
            // The note is compared and shown as plain text, so Markdown signs neither produce a
            // match nor turn up in the snippet.
            const QString note = h.note ? MarkdownPlainText::of(*h.note) : QString();
            if (!note.isEmpty() && note.toLower().contains(q)) {
                hit.matchType = QStringLiteral("note");
                hit.snippet = note;
            } else if (h.text && h.text->toLower().contains(q)) {
                hit.matchType = QStringLiteral("select_text");
                hit.snippet = *h.text;
            } else {
                // Tried last because it needs the chapter's node tree; a highlight whose note or
                // text matched does not get here.
                const QString paragraph = _getParagraphText(h.startNodeId);
                if (!paragraph.toLower().contains(q))
                    continue;
                hit.matchType = QStringLiteral("context");
                hit.snippet = BookSearchService::_getSmartExcerpt(paragraph, query);
            }
            hits << hit;
        }
    }
    // The kind of match counts before the place in the book: a note hit in the ninth chapter comes
    // before a text hit in the first. Within one kind the order is chapter, paragraph, then start
    // offset.
    std::stable_sort(hits.begin(), hits.end(), [&](const HighlightSearchResult &a, const HighlightSearchResult &b) {
        const int ta = matchRank(a.matchType), tb = matchRank(b.matchType);
        if (ta != tb)
            return ta < tb;
        const int ca = spineIndex.value(a.chapterPath), cb = spineIndex.value(b.chapterPath);
        if (ca != cb)
            return ca < cb;
        if (a.paragraphIndex != b.paragraphIndex)
            return a.paragraphIndex < b.paragraphIndex;
        return a.highlight.startOffset < b.highlight.startOffset;
    });
    return hits;
}

// Reads the node id as chapter path, underscore, paragraph number. The split is at the last
// underscore because a path may hold others: "ch_01.xhtml_12" gives the path "ch_01.xhtml" and the
// number 12. An id without an underscore or number, and a chapter or paragraph that is not found,
// give an empty text, which search() treats as no match.
QString ReaderHighlightsPanel::_getParagraphText(const QString &nodeId) const
{
    const qsizetype underscore = nodeId.lastIndexOf(QLatin1Char('_'));
    if (underscore < 0 || !_document)
        return QString();
    bool ok = false;
    const int n = nodeId.mid(underscore + 1).toInt(&ok);
    if (!ok)
        return QString();
    try {
        // Holds the tree for the rest of the block; the paragraph pointer found below points into
        // it.
        const std::shared_ptr<const EpubNode> root = _document->getChapter(nodeId.left(underscore));
        if (!root)
            return QString();
        const EpubNode *paragraph = findParagraph(*root, n);
        if (!paragraph)
            return QString();
        QString text;
        collectText(*paragraph, text);
        return text;
    } catch (...) {
        // An unknown chapter or a chapter that does not parse: no context.
        return QString();
    }
}

// Takes the title from the contents entries. Without one the spine position is used, counted from
// 1, so index 2 gives "Chapter 3"; a path outside the spine gives the bare word. The contents are
// searched without the fragment, the spine with the path as it came.
QString ReaderHighlightsPanel::_getChapterTitle(const QString &chapterPath) const
{
    const QString file = pathWithoutFragment(chapterPath);
    if (const auto title = findTitle(_tocItems, file))
        return *title;
    const int index = _spineIndex(chapterPath);
    if (index >= 0)
        return QStringLiteral("Chapter ") + QString::number(index + 1);
    return QStringLiteral("Chapter");
}

void ReaderHighlightsPanel::setTocItems(const QList<TocItem> &tocItems)
{
    // A rebuild scrolls the list back to the top, so unchanged entries should not cause one.
    if (tocItems == _tocItems)
        return;
    _tocItems = tocItems;
    // Chapter titles appear only on search hits; the plain list does not depend on them and stays
    // as it is.
    if (!_query.trimmed().isEmpty())
        _rebuildList();
}

// --- the list --------------------------------------------------------------------------------

QList<HighlightListItem *> ReaderHighlightsPanel::items() const
{
    // An item destroyed since it was added leaves a null pointer in _items, which is skipped here.
    QList<HighlightListItem *> list;
    for (const QPointer<HighlightListItem> &item : _items)
        if (item)
            list << item.data();
    return list;
}

QString ReaderHighlightsPanel::emptyMessage() const
{
    // Asks whether the label would show if the panel did, so the answer is right even while the
    // panel itself is hidden.
    return _emptyLabel->isVisibleTo(this) ? _emptyLabel->text() : QString();
}

void ReaderHighlightsPanel::_onQueryChanged(const QString &text)
{
    // Follows the raw text: a single space shows the clear button, although _rebuildList still
    // treats that query as no search.
    _clearButton->setVisible(!text.isEmpty());
    if (text == _query)
        return;
    _query = text;
    _rebuildList();
}

// Replaces the items and the empty message, then scrolls to the top. Any kind of change ends up
// here in full; nothing is patched in place. The selection is left alone, and _wireItem puts it
// onto the new items.
void ReaderHighlightsPanel::_rebuildList()
{
    // Items may be in the middle of their own event (a tap that led here):
    // they go later.
    for (const QPointer<HighlightListItem> &item : std::as_const(_items))
        if (item) {
            // Until the event loop deletes them, the old items remain children of the list body;
            // without hiding they would be drawn among the new ones.
            item->hide();
            item->deleteLater();
        }
    // Emptied before new items are added, so that _relayoutList and _updateHeader no longer reach
    // the old ones.
    _items.clear();
    const Texts texts(this);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const bool searching = !_query.trimmed().isEmpty();
    QString empty;
    if (!searching) {
        const QList<ListingEntry> entries = listing();
        for (const ListingEntry &entry : entries) {
            auto *item = new HighlightListItem(entry.highlight, entry.chapterPath, _listBody);
            _wireItem(item);
        }
        if (entries.isEmpty()) {
            empty = texts.noHighlightsYet();
            QPalette palette = _emptyLabel->palette();
            palette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF9E9E9E));
            _emptyLabel->setPalette(palette);
            // One label serves both messages, so each branch sets colour, font and margins;
            // otherwise the look of the previous message would remain.
            _emptyLabel->setFont(font());
            _emptyLabel->setContentsMargins(0, 0, 0, 0);
        }
    } else {
        const QList<HighlightSearchResult> hits = search(_query);
        const QString q = _query.toLower();
        for (qsizetype i = 0; i < hits.size(); ++i) {
            const HighlightSearchResult &hit = hits.at(i);
            HighlightListItem::HitLine line;
            line.chapterTitle = hit.chapterTitle;
            line.label = hit.matchType == QLatin1String("note")          ? texts.menuNote()
                         : hit.matchType == QLatin1String("select_text") ? texts.textMode()
                                                                         : texts.aiContextToggle();
            line.paragraphIndex = hit.paragraphIndex;
            line.snippet = hit.snippet;
            line.query = q;
            auto *item = new HighlightListItem(hit.highlight, hit.chapterPath, line, _listBody);
            // A line goes between hits but not below the last: with three hits, those at 0 and 1
            // get one and the hit at 2 does not.
            item->setDividerBelow(i + 1 < hits.size());
            _wireItem(item);
        }
        if (hits.isEmpty()) {
            empty = texts.noResultsFound();
            QPalette palette = _emptyLabel->palette();
            palette.setColor(QPalette::WindowText, colors.scheme.onSurfaceVariant);
            _emptyLabel->setPalette(palette);
            QFont small = font();
            small.setPixelSize(13);
            _emptyLabel->setFont(small);
            _emptyLabel->setContentsMargins(24, 24, 24, 24);
        }
    }
    _emptyLabel->setText(empty);
    _emptyLabel->setVisible(!empty.isEmpty());
    _scroll->setVisible(empty.isEmpty());
    _scroll->verticalScrollBar()->setValue(0);
    // Needed after every rebuild: the items are in no layout, so they get their place and the body
    // its height from this call.
    _relayoutList();
}

// Completes a new item for either kind of list. The selection is kept by highlight id, so an item
// made by a rebuild starts with the current mode and its own mark.
void ReaderHighlightsPanel::_wireItem(HighlightListItem *item)
{
    item->setSelectionMode(_selectionMode, isSelected(item->highlight().id));
    // The captured item is also the sender, so the connection ends with it and the pointer is not
    // used after that.
    connect(item, &HighlightListItem::tapped, this, [this, item] { _onTap(item); });
    connect(item, &HighlightListItem::longPressed, this, [this, item] { _onLongPress(item); });
    connect(item, &HighlightListItem::contextMenuRequested, this, [this, item](const QPoint &global) {
        if (!_selectionMode)
            _showContextMenu(global, item->highlight(), item->chapterPath());
    });
    // A child added to a parent that is already visible stays hidden until it is shown.
    item->show();
    _items << item;
}

// Stacks the items from top to bottom. With a viewport 300 wide and no search they start at x 8
// and are 284 wide; heights of 60 and 80 put them at y 8 and 68, and the body becomes 156 high.
// Search hits use the full width, from x 0.
void ReaderHighlightsPanel::_relayoutList()
{
    const int viewport = _scroll->viewport()->width();
    const bool searching = !_query.trimmed().isEmpty();
    const int x = searching ? 0 : kListPadding;
    // Keeps the width from going negative when the viewport is narrower than its two paddings.
    const int width = std::max(0, viewport - 2 * x);
    int y = kListPadding;
    for (const QPointer<HighlightListItem> &item : std::as_const(_items)) {
        if (!item)
            continue;
        const int height = item->heightForWidth(width);
        item->setGeometry(x, y, width, height);
        y += height;
    }
    _listBody->resize(viewport, y + kListPadding);
}

bool ReaderHighlightsPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only reacts and does not consume the event; the viewport still handles its own resize.
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize)
        _relayoutList();
    return QWidget::eventFilter(watched, event);
}

// The null checks matter while the constructor runs, where a palette change can come before the
// label and the field exist. _applyTextColors sets the palettes of those two children, not of the
// panel, so it does not lead back here.
void ReaderHighlightsPanel::changeEvent(QEvent *event)
{
    // A theme change reaches the panel as a new palette.
    if (event->type() == QEvent::PaletteChange && _selectedLabel && _searchField)
        _applyTextColors();
    QWidget::changeEvent(event);
}

// --- taps, selection ---------------------------------------------------------------------------

void ReaderHighlightsPanel::_onTap(HighlightListItem *item)
{
    // In selection mode a tap marks or unmarks the item and does not jump.
    if (_selectionMode) {
        _toggleSelection(item->highlight().id, item->chapterPath());
        return;
    }
    if (_onJumpToNode)
        _onJumpToNode(item->highlight().startNodeId, item->highlight().startOffset);
}

// Starts selection mode with the pressed item as the only one marked. Once the mode is on, a long
// press does nothing; marks then change by tapping.
void ReaderHighlightsPanel::_onLongPress(HighlightListItem *item)
{
    if (_selectionMode)
        return;
    _selectionMode = true;
    // The chapter path is kept beside the id because the store needs both to remove a highlight.
    _selectedHighlights = {{item->highlight().id, item->chapterPath()}};
    _updateHeader();
}

bool ReaderHighlightsPanel::isSelected(const QString &id) const
{
    return std::any_of(_selectedHighlights.cbegin(), _selectedHighlights.cend(),
                       [&](const std::pair<QString, QString> &entry) { return entry.first == id; });
}

void ReaderHighlightsPanel::_toggleSelection(const QString &id, const QString &chapterPath)
{
    const auto at = std::find_if(_selectedHighlights.begin(), _selectedHighlights.end(),
                                 [&](const std::pair<QString, QString> &entry) { return entry.first == id; });
    if (at != _selectedHighlights.end())
        _selectedHighlights.erase(at);
    else
        _selectedHighlights.append({id, chapterPath});
    // Unmarking the last item also leaves selection mode, so tapping cannot end in a header that
    // counts zero.
    if (_selectedHighlights.isEmpty())
        _selectionMode = false;
    _updateHeader();
}

// Both fields are reset before _updateHeader, which reads them to hide the header and to clear the
// items' marks and checkboxes.
void ReaderHighlightsPanel::endSelectionMode()
{
    _selectionMode = false;
    _selectedHighlights.clear();
    _updateHeader();
}

void ReaderHighlightsPanel::_applyTextColors()
{
    // The reader's chrome colours, which the window's palette does not carry
    // in every reader theme.
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    // Starts from the label's present palette and changes one role, so its other colours stay as
    // they were.
    QPalette label = _selectedLabel->palette();
    label.setColor(QPalette::WindowText, scheme.onSurface);
    _selectedLabel->setPalette(label);
    QPalette field = _searchField->palette();
    field.setColor(QPalette::Text, scheme.onSurface);
    field.setColor(QPalette::PlaceholderText, scheme.onSurfaceVariant);
    _searchField->setPalette(field);
}

// Brings the header, the delete button and the existing items in line with _selectionMode and
// _selectedHighlights. Code that changes either of them has to call this afterwards.
void ReaderHighlightsPanel::_updateHeader()
{
    const Texts texts(this);
    _header->setVisible(_selectionMode);
    _selectedLabel->setText(texts.selectedCount(int(_selectedHighlights.size())));
    _deleteSelected->setEnabled(!_selectedHighlights.isEmpty());
    bool geometry = false;
    for (const QPointer<HighlightListItem> &item : std::as_const(_items))
        if (item) {
            // Has to be read before setSelectionMode, while the item still shows its old state. It
            // becomes true only when the mode itself changed and checkboxes appear or go; marking
            // one more item needs no new layout.
            geometry = geometry || item->showsCheckbox() != _selectionMode;
            item->setSelectionMode(_selectionMode, isSelected(item->highlight().id));
        }
    if (geometry)
        _relayoutList();
}

// --- menu, dialogs ---------------------------------------------------------------------------

QMenu *ReaderHighlightsPanel::_showContextMenu(const QPoint &globalPosition, const Highlight &highlight,
                                               const QString &chapterPath)
{
    const Texts texts(this);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QColor error = HighlightDialogs::errorColors(this).first;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("highlightContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor iconColor = colors.scheme.onSurfaceVariant;
    // The value is both the action's object name and its data. The triggered handler compares this
    // data with the same four strings, so it does not depend on the translated label.
    auto add = [&](const QString &value, const QString &label, const QIcon &icon) {
        QAction *action = menu->addAction(icon, label);
        action->setObjectName(value);
        action->setData(value);
        return action;
    };
    // paintedIcon runs the function at once and keeps no hold on it, which is why capturing local
    // colours by reference works.
    add(QStringLiteral("copy"), texts.menuCopy(), paintedIcon([&](QPainter &p, const QRectF &box) {
            MaterialGlyphs::paint(p, box, MaterialGlyphs::ContentCopy, iconColor);
        }));
    add(QStringLiteral("edit"), texts.edit(),
        paintedIcon([&](QPainter &p, const QRectF &box) {
            MaterialGlyphs::paint(p, box, MaterialGlyphs::Edit, iconColor);
        }));
    add(QStringLiteral("delete"), texts.menuDelete(), paintedIcon([&](QPainter &p, const QRectF &box) {
            MaterialGlyphs::paint(p, box, MaterialGlyphs::Delete, error);
        }));
    add(QStringLiteral("load_into_context"), texts.loadIntoContext(),
        paintedIcon([&](QPainter &p, const QRectF &box) {
            MaterialGlyphs::paint(p, box, MaterialGlyphs::AutoStories, iconColor);
        }));
    QPointer<ReaderHighlightsPanel> self(this);
    // The highlight and path are captured as copies, because a rebuild may delete the item they
    // came from while the menu is still open.
    connect(menu, &QMenu::triggered, this, [self, highlight, chapterPath](QAction *action) {
        if (!self)
            return;
        const QString value = action->data().toString();
        const Texts texts(self);
        // A highlight without text copies or loads as an empty string.
        const QString text = highlight.text.value_or(QString());
        if (value == QLatin1String("copy")) {
            QApplication::clipboard()->setText(text);
            if (CopyableSnackBar *bar = CopyableSnackBar::show(self, texts.copiedToClipboard(), std::nullopt, false))
                bar->setDisplayMs(kSnackBarMs);
        } else if (value == QLatin1String("edit")) {
            self->_editHighlightNote(highlight, chapterPath);
        } else if (value == QLatin1String("delete")) {
            self->_deleteHighlight(highlight, chapterPath);
        } else if (value == QLatin1String("load_into_context")) {
            if (CopyableSnackBar *bar =
                    CopyableSnackBar::show(self, texts.loadedIntoContext(text), std::nullopt, false))
                bar->setDisplayMs(kSnackBarMs);
        }
    });
    // Returns at once, without waiting for a choice; the handler above does the work. The returned
    // menu deletes itself after it closes.
    menu->popup(globalPosition);
    return menu;
}

// Asks first and removes only on acceptance. The list is not touched here; it is rebuilt when the
// store reports a new revision.
QDialog *ReaderHighlightsPanel::_deleteHighlight(const Highlight &highlight, const QString &chapterPath)
{
    QDialog *dialog = HighlightDialogs::deleteHighlightDialog(this);
    QPointer<ReaderHighlightsPanel> self(this);
    // Copied because the highlight belongs to the caller and may be gone when the user answers.
    const QString id = highlight.id;
    connect(dialog, &QDialog::accepted, this, [self, id, chapterPath] {
        if (!self)
            return;
        try {
            self->_store.removeHighlight(id, chapterPath);
        } catch (const std::exception &e) {
            self->_tellDeleteFailure(e);
        }
    });
    dialog->open();
    return dialog;
}

// Chooses the editor by the width of the whole window, not of the panel. Both editors save through
// _saveNote and show the text it returns when the save fails.
QWidget *ReaderHighlightsPanel::_editHighlightNote(const Highlight &highlight, const QString &chapterPath)
{
    if (window()->width() >= kNoteDialogMinWindowWidth)
        return _showDesktopNoteEditor(highlight, chapterPath);
    // Narrow windows: the selection menu's note editor, which hands over
    // the trimmed text; a tap outside closes it without saving.
    QPointer<ReaderHighlightsPanel> self(this);
    const QString id = highlight.id;
    // The dialog stays with the text when the note could not be stored.
    auto editor = std::make_shared<QPointer<MobileNoteDialog>>();
    // The save callback has to reach the dialog, which does not exist until this constructor
    // returns. It therefore captures a shared holder that is filled right after. The QPointer
    // inside turns null when the dialog is deleted, and the callback then shows no failure.
    auto *dialog = new MobileNoteDialog(
        highlight.note.value_or(QString()),
        [self, id, chapterPath, editor](const QString &note) {
            if (!self)
                return;
            if (const std::optional<QString> failure = self->_saveNote(id, chapterPath, note); failure && *editor)
                (*editor)->showSaveFailure(*failure);
        },
        this);
    *editor = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setBarrierDismissible(true);
    dialog->open();
    return dialog;
}

std::optional<QString> ReaderHighlightsPanel::_saveNote(const QString &id, const QString &chapterPath,
                                                        const QString &note)
{
    // An empty note removes it.
    try {
        _store.updateHighlightNote(id, chapterPath, note.isEmpty() ? std::nullopt : std::optional<QString>(note));
        // None means stored. Otherwise the answer is the message to show in the editor, which
        // still has the user's text.
        return std::nullopt;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Failed to update note: ") + QString::fromUtf8(e.what());
        const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
        // An empty note was an attempt to remove it, so the message speaks of deleting rather than
        // saving.
        return WriteFailureNotice::text(note.isEmpty() ? l10n.deleteFailedNote() : l10n.saveFailedNote(),
                                        DatabaseError::writeFailureOf(e), l10n);
    }
}

// Shared by the single and the multiple deletion. Their dialogs are already hidden when the
// removal runs, so the failure is shown on the panel and not in the dialog.
void ReaderHighlightsPanel::_tellDeleteFailure(const std::exception &error)
{
    qWarning().noquote() << QStringLiteral("Failed to delete highlight: ") + QString::fromUtf8(error.what());
    WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).deleteFailedHighlight(), error);
}

QDialog *ReaderHighlightsPanel::_showDesktopNoteEditor(const Highlight &highlight, const QString &chapterPath)
{
    // noteEditDialog sets this to its text field. It has to be set before the save function below
    // copies the pointer.
    QPlainTextEdit *field = nullptr;
    QDialog *dialog = HighlightDialogs::noteEditDialog(this, highlight.note.value_or(QString()), &field);
    QPointer<ReaderHighlightsPanel> self(this);
    const QString id = highlight.id;
    // The function answers none when the note was stored, or the failure text. If the panel has
    // gone it also answers none, and nothing is saved.
    HighlightDialogs::acceptWhen(dialog, [self, id, chapterPath, field]() -> std::optional<QString> {
        // The text as typed, not trimmed.
        return self ? self->_saveNote(id, chapterPath, field->toPlainText()) : std::nullopt;
    });
    dialog->open();
    field->setFocus();
    return dialog;
}

QDialog *ReaderHighlightsPanel::_deleteSelectedHighlights()
{
    // The button is disabled without a selection; this check covers any other call and returns no
    // dialog.
    if (_selectedHighlights.isEmpty())
        return nullptr;
    const Texts texts(this);
    QDialog *dialog = HighlightDialogs::alertDialog(
        this, QStringLiteral("deleteSelectedDialog"), texts.deleteSelectedHighlightsConfirm(),
        HighlightDialogs::messageLabel(texts.deleteMultipleHighlightsConfirm(int(_selectedHighlights.size()))),
        texts.cancel(), texts.menuDelete(), true);
    QPointer<ReaderHighlightsPanel> self(this);
    connect(dialog, &QDialog::accepted, this, [self] {
        if (!self)
            return;
        // Read on acceptance rather than when the dialog opened. The loop runs over its own copy,
        // so a change to the selection during the removals cannot disturb it.
        const QList<std::pair<QString, QString>> entries = self->_selectedHighlights;
        // One rebuild after the last removal instead of one per removal.
        self->_holdRebuild = true;
        for (const auto &[id, chapterPath] : entries) {
            try {
                self->_store.removeHighlight(id, chapterPath);
            } catch (const std::exception &e) {
                // Said once: the next removals meet the same disk.
                self->_tellDeleteFailure(e);
                // Removals already made stay: if the third of five fails, two are gone and three
                // remain in the store. Selection mode still ends below.
                break;
            }
        }
        // The revision signals were ignored during the loop, so the rebuild is done by hand, also
        // after a failure part of the way through. The selection ends first, so the new items are
        // made without checkboxes.
        self->_holdRebuild = false;
        self->endSelectionMode();
        self->_rebuildList();
    });
    dialog->open();
    return dialog;
}
