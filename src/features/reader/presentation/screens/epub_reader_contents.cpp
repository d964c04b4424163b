// The contents of the reader screen: which entries the contents panel shows
// (the book's own with the user's merged in), which entry belongs to the
// reading position, and the user's own entries, stored as JSON in the book
// row.
#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/reader_custom_toc.h"
#include "features/book_mentions/chapter_resource_management_dialog.h"
#include "features/reader_chrome/reader_highlights_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reader_toc_panel.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "epub/reader_utils.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

// --- what the panel shows ---------------------------------------------------------------

QList<TocItem> EPUBReader::_displayToc() const
{
    // Without a resolver there is no spine to place the user's entries by, so the book's own list
    // is returned alone.
    if (!_resolver || _customToc.isEmpty())
        return _toc;
    const QStringList spine = _resolver->spine();
    // The callback ranks an entry by the spine position of its file. In a spine of 12 files an
    // entry in the fourth ranks 3, and one whose file is not in the spine ranks 12, behind all
    // others.
    return mergeCustomTocItems(_toc, _customToc, [&spine](const TocItem &item) {
        // An entry with children is ranked by its first leaf, one without by its own path.
        const QList<TocItem> leaves = item.leafDescendants();
        const QString path = pathWithoutFragment((leaves.isEmpty() ? item : leaves.first()).path);
        const qsizetype index = spine.indexOf(path);
        return index < 0 ? int(spine.size()) : int(index);
    });
}

QList<TocItem> EPUBReader::_flattenTocItems(const QList<TocItem> &items)
{
    // Each entry comes directly before its descendants: A with children A1 and A2, then B, gives
    // A, A1, A2, B. The searches below rely on this order to choose between entries of the same
    // file.
    QList<TocItem> flat;
    for (const TocItem &item : items) {
        flat.append(item);
        flat.append(_flattenTocItems(item.children));
    }
    return flat;
}

QString EPUBReader::_resolveTocPathForPosition(const QString &chapterPath, std::optional<int> paraIndex,
                                               const std::optional<QString> &nodeId) const
{
    if (_toc.isEmpty())
        return chapterPath;
    // A fixed page inside a longer story has no entry of its own and takes that of the story's
    // start.
    if (const std::optional<TocItem> entry = _contentsEntryOfPage(chapterPath))
        return entry->path;
    int paragraph = 0;
    // An explicit paragraph wins over the node id. With neither, the position counts as the
    // chapter's start, paragraph 0.
    if (paraIndex) {
        paragraph = *paraIndex;
    } else if (nodeId) {
        paragraph = paragraphIndexOfNodeId(*nodeId);
    }
    // The answer for when anchors cannot be examined: the chapter's own entry if the contents have
    // one, which is the same path.
    const std::optional<QString> exact =
        _allTocPaths.contains(chapterPath) ? std::optional<QString>(chapterPath) : std::nullopt;
    // Anchors can only be placed in a parsed chapter. Asking for cached ones keeps this lookup
    // from loading a chapter.
    if (!_resolver || !_resolver->isChapterCached(chapterPath))
        return exact.value_or(chapterPath);
    try {
        const std::shared_ptr<const EpubNode> root = _resolver->getChapter(chapterPath);
        if (!root)
            return exact.value_or(chapterPath);
        std::optional<QString> fileLevel = exact;
        // Looks for the last anchor at or before the paragraph. With anchors at paragraphs 0, 12
        // and 30, paragraph 20 belongs to the one at 12.
        std::optional<QString> best;
        int bestParagraph = -1;
        for (const TocItem &item : _flattenTocItems(_toc)) {
            const QString file = item.path.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
            if (file != chapterPath)
                continue;
            const qsizetype hash = item.path.lastIndexOf(QLatin1Char('#'));
            if (hash < 0) {
                // An entry without an anchor stands for the whole file; the first one found is
                // kept.
                if (!fileLevel)
                    fileLevel = item.path;
                continue;
            }
            const QString anchor = item.path.mid(hash + 1).section(QLatin1Char('?'), 0, 0);
            if (anchor.isEmpty())
                continue;
            const std::optional<int> anchorParagraph = _findParaIndexForId(*root, anchor);
            if (!anchorParagraph)
                continue;
            // At the very start the file's entry wins over an anchor on paragraph 0. From
            // paragraph 1 on that anchor counts again, since an anchor is preferred to the file's
            // entry below.
            if (fileLevel && paragraph == 0 && *anchorParagraph == 0)
                continue;
            if (*anchorParagraph > paragraph)
                continue;
            // The strict comparison lets the first of several entries on the same paragraph win.
            if (*anchorParagraph > bestParagraph) {
                best = item.path;
                bestParagraph = *anchorParagraph;
            }
        }
        if (best)
            return *best;
        if (fileLevel)
            return *fileLevel;
        return chapterPath;
    } catch (const std::exception &) {
        return exact.value_or(chapterPath);
    }
}

std::optional<TocItem> EPUBReader::_contentsEntryOfPage(const QString &chapterPath) const
{
    // Only fixed pages in the linear reading order borrow an entry; other chapters are resolved by
    // their anchors.
    if (!_resolver || !_resolver->isFixedSpineItem(chapterPath) || !_resolver->isLinearSpineItem(chapterPath))
        return std::nullopt;
    const QList<TocItem> entries = _flattenTocItems(_toc);
    const auto fileOf = [](const TocItem &item) {
        return item.path.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    };
    // A page that has entries of its own is marked by them.
    if (std::any_of(entries.cbegin(), entries.cend(), [&](const TocItem &item) { return fileOf(item) == chapterPath; }))
        return std::nullopt;
    // A story runs over many pages and the contents name where it starts:
    // a page belongs to the last entry before it in the reading order.
    const QStringList &spine = _resolver->spine();
    // Walks back through the spine to the nearest file with an entry. With entries on pages 2 and
    // 5, page 7 gets the one of page 5. A path outside the spine starts below zero, so the loop
    // does not run.
    for (qsizetype i = spine.indexOf(chapterPath) - 1; i >= 0; --i) {
        // Read backwards, so a file with several entries gives its last one.
        for (auto it = entries.crbegin(); it != entries.crend(); ++it)
            if (fileOf(*it) == spine.at(i))
                return *it;
    }
    return std::nullopt;
}

// --- the panels -----------------------------------------------------------------------------

ReaderTocPanel *EPUBReader::_buildTocPanel(bool inDrawer)
{
    ReaderTocPanel::Callbacks callbacks;
    // The callbacks live in the panel and may fire after the reader is gone, so each tests this
    // pointer first.
    QPointer<EPUBReader> self(this);
    callbacks.onItemTap = [self](const QString &path) {
        if (!self)
            return;
        // In the drawer the tap closes it first (the mobile contents jump).
        if (self->_navigationDrawer && self->_navigationDrawer->isOpen())
            self->_navigationDrawer->close();
        // The jump is not awaited; it runs on by itself after the tap is handled.
        self->_jumpToChapter(path);
    };
    callbacks.onDeleteCustomItem = [self](const TocItem &item) {
        if (self)
            self->_deleteCustomTocItem(item);
    };
    callbacks.onTalkToChapter = [self](const TocItem &item) {
        if (self)
            self->_onTalkToChapter(item);
    };
    callbacks.onManageResources = [self](const TocItem &item) {
        if (self && self->_resolver)
            showChapterResourceManagementDialog(self, self->bookTitle(), self->_bookUuid, item, self->_resolver.get(),
                                                ChapterResourceManagementDialog::Dependencies::of(self->_context));
    };
    // "Talk to Chapter" and "Resource Management" come with the reader's AI
    // actions and the resource dialog; without their handlers the menu omits them.
    auto *panel = new ReaderTocPanel(_displayToc(), _currentTocPath, inDrawer, callbacks);
    // Panels deleted since the last build leave null pointers behind, which are cleared before the
    // new one is added.
    _tocPanels.removeAll(nullptr);
    _tocPanels << panel;
    return panel;
}

QList<ReaderTocPanel *> EPUBReader::tocPanels() const
{
    QList<ReaderTocPanel *> panels;
    // Panels marked as closing still exist but no longer count as open.
    for (const QPointer<ReaderTocPanel> &panel : _tocPanels)
        if (panel && !panel->property("closing").toBool())
            panels << panel.data();
    return panels;
}

void EPUBReader::_refreshTocPanels()
{
    const QList<TocItem> items = _displayToc();
    // Unlike tocPanels(), this also updates panels that are closing.
    for (const QPointer<ReaderTocPanel> &panel : std::as_const(_tocPanels)) {
        if (!panel)
            continue;
        panel->setItems(items);
        panel->setCurrentPath(_currentTocPath);
    }
    // The highlights tab names chapters by the same entries.
    for (ReaderHighlightsPanel *panel : highlightsPanels())
        panel->setTocItems(items);
}

// --- the user's entries -----------------------------------------------------------------------

QDialog *EPUBReader::_showAddCustomTocItemDialog()
{
    QPointer<EPUBReader> self(this);
    return showAddCustomTocItemDialog(this, [self](const QString &title) {
        if (self)
            self->_addCustomTocItem(title);
    });
}

QCoro::Task<bool> EPUBReader::_addCustomTocItem(QString title)
{
    // The new entry points at the contents entry being read, or at the chapter if none is marked.
    const std::optional<QString> target = _currentTocPath ? _currentTocPath : _currentChapterPath;
    const QString trimmed = title.trimmed();
    if (!target || trimmed.isEmpty())
        co_return false;
    TocItem item;
    item.title = trimmed;
    item.path = *target;
    item.level = 0;
    item.isUserCreated = true;
    // The id is what _deleteCustomTocItem goes by, so entries with the same title and target stay
    // distinct.
    item.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The change is made on a copy, because _storeCustomToc needs the untouched list to fall back
    // on.
    QList<TocItem> next = _customToc;
    next.append(item);
    // Nothing is awaited on the way, so the entry is stored or refused by the time the call
    // returns.
    co_return _storeCustomToc(next);
}

QCoro::Task<bool> EPUBReader::_deleteCustomTocItem(TocItem item)
{
    QList<TocItem> next;
    for (const TocItem &entry : std::as_const(_customToc))
        if (entry.uuid != item.uuid)
            next.append(entry);
    co_return _storeCustomToc(next);
}

bool EPUBReader::_storeCustomToc(const QList<TocItem> &next)
{
    if (!_book)
        return false;
    // Shown at once; a failed write puts the previous list back, so the list
    // never claims an entry that is not stored.
    const QList<TocItem> previous = _customToc;
    _customToc = next;
    _refreshTocPanels();
    const QString json = encodeCustomTocItems(next);
    std::optional<WriteFailure> failure;
    // A writer that has been set replaces the database. It only says yes or no, so its refusal is
    // turned into a general failure.
    if (!_customTocWriter)
        failure = writeCustomTocJson(_context.database(), *_book, json);
    else if (!_customTocWriter(json))
        failure = WriteFailure{WriteFailure::Reason::other, {}, QStringLiteral("write failed")};
    if (failure) {
        // The panels already show the new list, so they are refreshed again once the old one is
        // back.
        _customToc = previous;
        _refreshTocPanels();
        reportCustomTocWriteFailure(this, *failure);
        return false;
    }
    // The book's copy of the JSON changes only after the write succeeded, and before listeners are
    // told.
    _book->customTocJson = json;
    emit customTocChanged();
    return true;
}
