#pragma once

#include "epub/toc_item.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

// The contents tree of a reader (EPUB and PDF): one row per entry, indented
// 16 px per level, parents with a trailing expand button.
//
// Selection: an entry is selected when its path equals the current path; when
// no entry anywhere has exactly that path, entries of the same file (paths
// equal before "#") are selected. A parent with a selected descendant is
// active and always shown expanded (its collapse button does nothing). The
// selected entry is scrolled to the middle of the list over 200 ms when it
// first appears and whenever the current path changes.
//
// A right click (or a press held for 500 ms) on an entry opens its menu: a
// popup menu in the desktop side panel, a bottom sheet in the drawer. The
// panel learns where it sits from its "inDrawer" property (the navigation
// tabs set it).
class ReaderTocPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kIndentStep = 16;
    static constexpr int kScrollMs = 200;

    struct Callbacks
    {
        std::function<void(const QString &path)> onItemTap;
        std::function<void(const TocItem &)> onTalkToChapter;   // may be empty
        std::function<void(const TocItem &)> onManageResources; // may be empty
        std::function<void(const TocItem &)> onDeleteCustomItem;
    };

    ReaderTocPanel(QList<TocItem> items, std::optional<QString> currentPath, bool isInDrawer, Callbacks callbacks,
                   QWidget *parent = nullptr);

    void setItems(const QList<TocItem> &items);
    void setCurrentPath(const std::optional<QString> &path);
    QList<TocItem> items() const { return _items; }
    std::optional<QString> currentPath() const { return _currentPath; }
    bool isInDrawer() const;

    // The key of an entry: its path, "_", its title.
    static QString keyOf(const TocItem &item) { return item.path + QLatin1Char('_') + item.title; }
    bool isSelected(const TocItem &item) const;
    bool isActive(const TocItem &item) const;
    bool isExpanded(const TocItem &item) const;
    // The expand button of a parent: flips the user's choice (an active
    // parent stays open).
    void toggleExpanded(const TocItem &item);

    // Rows as shown (by key), their expand buttons, the list.
    QWidget *rowFor(const TocItem &item) const { return _rows.value(keyOf(item)); }
    QAbstractButton *expandButtonFor(const TocItem &item) const { return _expandButtons.value(keyOf(item)); }
    QList<QWidget *> visibleRows() const { return _rowOrder; }
    QScrollArea *scrollArea() const { return _scroll; }
    // The text shown instead of the list when there are no entries (a PDF
    // without an outline, a book without contents); empty otherwise.
    QString emptyText() const;

    // Opens the entry's menu at a global point: answers the popup menu
    // (desktop) or the bottom sheet (drawer).
    QWidget *_showTocItemMenu(const TocItem &item, const QPoint &globalPos);
    // Titles of the menu's entries for an item in the desktop panel.
    QStringList menuEntriesFor(const TocItem &item) const;
    void _copyName(const TocItem &item);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _rebuild(bool currentChanged);
    void _updateEmptyMessage();
    void _buildLevel(const QList<TocItem> &items, int indent, QVBoxLayout *layout, QWidget *parent);
    void _scrollToSelected();
    bool _anyExact(const QList<TocItem> &items) const;
    void _act(const QString &value, const TocItem &item);

    QList<TocItem> _items;
    std::optional<QString> _currentPath;
    bool _hasExactPath = false;
    Callbacks _callbacks;
    QSet<QString> _expandedKeys;
    QScrollArea *_scroll = nullptr;
    QLabel *_emptyLabel = nullptr;
    QHash<QString, QWidget *> _rows;
    QHash<QString, QAbstractButton *> _expandButtons;
    QList<QWidget *> _rowOrder;
    QPointer<QWidget> _firstSelectedRow;
    QPointer<QVariantAnimation> _scrollAnimation;
    bool _scrollPending = false;
};
