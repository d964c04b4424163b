#pragma once

#include "reader_stores/highlight.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class HighlightManager;
class QDialog;
class QEvent;
class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

// The highlights tab of the PDF reader's navigation panel: the book's PDF
// highlights in reading order under "p. N" page headings, each a tile with
// its colour, text and note, a tap that jumps to it and a menu to edit the
// note or delete it (after the same dialogs the EPUB panel shows).
//
// Nothing of the list is kept between builds: it is read from the store
// again on every revisionChanged, so changes made anywhere show at once.
class PdfHighlightsPanel : public QWidget
{
    Q_OBJECT
public:
    // The content id PDF highlights are stored under.
    static constexpr const char *kContentId = "pdf";
    static constexpr int kSnackBarMs = 4000;

    PdfHighlightsPanel(const QString &bookUuid, std::function<void(const Highlight &)> onHighlightTap,
                       HighlightManager &store, QWidget *parent = nullptr);

    // The book's PDF highlights by start node (page numbers as integers),
    // then start offset.
    QList<Highlight> _sortedHighlights() const;
    // The page of a highlight's start node; 0 when it is not a page node.
    static int pageOf(const Highlight &highlight);

    // What the list shows, for callers that follow it: the headings' texts
    // in order, the tiles, the empty message ("" while there are tiles).
    QStringList headings() const;
    QList<QWidget *> tiles() const;
    QString emptyMessage() const;
    // The menu button of a tile.
    QWidget *menuButtonOf(QWidget *tile) const;

    // Each answers the window it opened.
    QMenu *_showMenu(const Highlight &highlight, const QPoint &globalPosition);
    QDialog *_delete(const Highlight &highlight);
    QDialog *_editNote(const Highlight &highlight);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _onHighlightsChanged();
    void _rebuild();
    QWidget *_buildHighlightTile(const Highlight &highlight);
    QLabel *_buildHeading(int page);

    QString _bookUuid;
    std::function<void(const Highlight &)> _onHighlightTap;
    HighlightManager &_store;

    QScrollArea *_scroll = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_list = nullptr;
    QLabel *_emptyLabel = nullptr;
    QList<QPointer<QLabel>> _headings;
    QList<QPointer<QWidget>> _tiles;
};
