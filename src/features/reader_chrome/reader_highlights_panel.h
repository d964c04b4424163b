#pragma once

#include "reader_stores/highlight.h"
#include "epub/toc_item.h"
#include "features/reader_chrome/highlight_search_result.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

class EpubV2Resolver;
class HighlightListItem;
class HighlightManager;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QAbstractButton;

// The highlights tab of the reader's navigation panel (desktop side panel
// and compact drawer): every highlight and note of the open book in reading
// order, a search over notes, highlighted texts and the paragraphs around
// them, a tap that jumps to a highlight, a right-click menu (copy, edit the
// note, delete, load into context) and a selection mode for deleting
// several at once.
//
// It reads and writes highlights only through the window's HighlightManager
// and rebuilds its list on every revisionChanged, so changes made in the
// reading view show here at once; nothing of the list is cached between
// builds. Selection mode and the selected entries survive searches and
// rebuilds: an entry stays selected while filtered out or deleted
// elsewhere, until it is toggled, the selection is cancelled or deleted.
class ReaderHighlightsPanel : public QWidget
{
    Q_OBJECT
public:
    // The reader's jump to a paragraph position (node id, offset).
    using JumpToNode = std::function<void(const QString &nodeId, int offset)>;

    // One card of the listing with the chapter it came from.
    struct ListingEntry
    {
        Highlight highlight;
        QString chapterPath;
        bool operator==(const ListingEntry &) const = default;
    };

    // The narrowest window that edits notes in the dialog (narrower windows
    // use the mobile note editor).
    static constexpr int kNoteDialogMinWindowWidth = 600;
    static constexpr int kSnackBarMs = 4000;

    ReaderHighlightsPanel(EpubV2Resolver *document, const QString &bookUuid, const QList<TocItem> &tocItems,
                          JumpToNode onJumpToNode, HighlightManager &store, QWidget *parent = nullptr);

    // --- what the list shows (read from the store at call time) ------------------
    // Every highlight of the book by spine index, then position.
    QList<ListingEntry> listing() const;
    // The hits for a query (lower-cased, untrimmed): notes, then texts, then
    // paragraph contexts, each by spine index, paragraph and start offset.
    QList<HighlightSearchResult> search(const QString &query) const;
    // Plain text of the paragraph of a node id, ruby readings left out; empty
    // for an id without "_<number>", an unknown chapter or paragraph.
    QString _getParagraphText(const QString &nodeId) const;
    // The contents title of the chapter, else "Chapter n" by spine position,
    // else "Chapter".
    QString _getChapterTitle(const QString &chapterPath) const;
    // The number after the last "_"; 0 without one or when it is no integer.
    static int paragraphIndexOf(const QString &nodeId);

    // --- actions (each answers the window it opened, for callers that follow it) --
    QMenu *_showContextMenu(const QPoint &globalPosition, const Highlight &highlight, const QString &chapterPath);
    QDialog *_deleteHighlight(const Highlight &highlight, const QString &chapterPath);
    QWidget *_editHighlightNote(const Highlight &highlight, const QString &chapterPath);
    void _toggleSelection(const QString &id, const QString &chapterPath);
    QDialog *_deleteSelectedHighlights();
    void setTocItems(const QList<TocItem> &tocItems);

    // --- state ------------------------------------------------------------------
    QString query() const { return _query; }
    bool selectionMode() const { return _selectionMode; }
    // Highlight id to chapter path, in the order they were selected.
    const QList<std::pair<QString, QString>> &selectedHighlights() const { return _selectedHighlights; }
    bool isSelected(const QString &id) const;
    void endSelectionMode();

    QLineEdit *searchField() const { return _searchField; }
    QWidget *selectionHeader() const { return _header; }
    QAbstractButton *deleteSelectedButton() const { return _deleteSelected; }
    QList<HighlightListItem *> items() const;
    // "No highlights yet" / "No results found" while the list is empty, else "".
    QString emptyMessage() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _buildSearchBox(QWidget *box);
    void _onQueryChanged(const QString &text);
    void _rebuildList();
    void _relayoutList();
    void _updateHeader();
    void _applyTextColors();
    void _wireItem(HighlightListItem *item);
    void _onTap(HighlightListItem *item);
    void _onLongPress(HighlightListItem *item);
    QDialog *_showDesktopNoteEditor(const Highlight &highlight, const QString &chapterPath);
    // Stores the note (an empty one removes it); answers what the editor
    // shows when it could not be stored.
    std::optional<QString> _saveNote(const QString &id, const QString &chapterPath, const QString &note);
    // Tells a removal that could not be stored.
    void _tellDeleteFailure(const std::exception &error);
    int _spineIndex(const QString &chapterPath) const;

    EpubV2Resolver *_document;
    QString _bookUuid;
    QList<TocItem> _tocItems;
    JumpToNode _onJumpToNode;
    HighlightManager &_store;

    QString _query;
    bool _selectionMode = false;
    QList<std::pair<QString, QString>> _selectedHighlights;
    // Set while a multi-delete removes its entries: one rebuild at the end.
    bool _holdRebuild = false;

    QWidget *_header = nullptr;
    QLabel *_selectedLabel = nullptr;
    QAbstractButton *_deleteSelected = nullptr;
    QLineEdit *_searchField = nullptr;
    QAbstractButton *_clearButton = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_listBody = nullptr;
    QLabel *_emptyLabel = nullptr;
    QList<QPointer<HighlightListItem>> _items;
};
