#pragma once

#include "core/database/tables/highlight_sync_record.h"
#include "reader_stores/highlight.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppDatabase;

// The highlight store of one window: the current user's live highlights and
// notes, grouped by book and content (an EPUB chapter path or what the PDF
// reader passes), written through to highlight_sync_records (which the cloud
// sync pushes). A note is a highlight whose note text is set.
//
// Invariants:
// - The cache holds exactly the user's rows of type "highlight" with a
//   content id that are not deleted, as of the last init() plus the changes
//   made through this object. Its lists keep load order, then the order of
//   addition; getHighlights() sorts a copy.
// - Within one content no two stored highlights overlap: addHighlight()
//   merges the new range with every highlight it overlaps (ranges that only
//   touch stay apart).
// - A change reaches the database first, in one transaction; the cache and
//   revision() change only after the commit, so a failed write leaves both
//   as they were and the error reaches the caller.
//
// Writes to the table by anyone else (another window of the process, which
// the database object hears of, or another service of this window) load the
// cache again, a turn later and once for a run of them.
//
// Every load and every change raises revision() by one and emits
// revisionChanged() and changed(); views and panels redraw on it.
//
// Without a database (before init) the writing operations do nothing.
class HighlightManager : public QObject
{
    Q_OBJECT
public:
    // Highlights made without a colour choice: yellow, the first colour of
    // the selection menu's palette.
    static constexpr quint32 kDefaultColor = 0xFFFFEB3Bu;

    explicit HighlightManager(QObject *parent = nullptr);

    // Loads the user's ("guest" when empty) highlights; a user switch is
    // another init(). Database errors reach the caller and leave the store
    // as it was.
    QCoro::Task<> init(AppDatabase *database, const QString &userId = QStringLiteral("guest"));

    // A sorted copy (by compareHighlightsByPosition) of the content's
    // highlights; empty for an unknown content.
    QList<Highlight> getHighlights(const QString &contentId, const std::optional<QString> &bookUuid) const;

    // Adds a highlight over the range (given in either order), merged with
    // the highlights of the content it overlaps: the merged range covers
    // them all, takes the new colour and text, and keeps their notes (joined
    // by blank lines, the new note last). Answers the new highlight's id, or
    // none without a database.
    std::optional<QString> addHighlight(const QString &contentId, const QString &startNodeId, int startOffset,
                                        const QString &endNodeId, int endOffset, quint32 color,
                                        const std::optional<QString> &bookUuid, const std::optional<QString> &text,
                                        const std::optional<QString> &locationData = std::nullopt,
                                        const std::optional<QString> &note = std::nullopt,
                                        std::optional<int> pageNumber = std::nullopt);
    // Both do nothing when the user has no row with that id.
    void updateHighlightNote(const QString &id, const QString &contentId, const std::optional<QString> &note);
    void updateHighlightText(const QString &id, const QString &contentId, const std::optional<QString> &text);
    // Soft-deletes the record (also when no row has that id) and drops the
    // highlight from the content's list.
    void removeHighlight(const QString &id, const QString &contentId);
    // A colour change: the highlight is removed and a highlight over its
    // range with the new colour, its note and the text (its own text when
    // none is given) is added, in one transaction. Answers the new id, or
    // none when the user has no row with that id or there is no database.
    std::optional<QString> recolorHighlight(const QString &id, const QString &contentId, quint32 color,
                                            const std::optional<QString> &text = std::nullopt);

    QString userId() const { return _userId; }
    int revision() const { return _revision; }

    // Node order: chapter path as text, then the paragraph number as an
    // integer (a total order; see compareNodeIds in reader_utils.h).
    static int compareNodeIds(const QString &a, const QString &b);
    // By node, then by offset. Negative when a comes first.
    static int comparePosition(const QString &nodeA, int offsetA, const QString &nodeB, int offsetB);
    // By start position; ends are not looked at.
    static int compareHighlightsByPosition(const Highlight &a, const Highlight &b);
    // A content id with "_chunk_" is cut before its first occurrence (the
    // segments of a split chapter share the chapter's highlights).
    static QString cleanContentId(const QString &contentId);
    // bookUuid "::" cleaned content id; the content id alone without a book.
    static QString cacheKey(const QString &contentId, const std::optional<QString> &bookUuid);

signals:
    void revisionChanged(int revision);
    // Emitted with every revision change.
    void changed();

private:
    struct AddPlan;
    AddPlan _planAdd(const QString &key, const QString &startNodeId, int startOffset, const QString &endNodeId,
                     int endOffset, const QString &skipId, const std::optional<QString> &note) const;
    HighlightSyncRecord _newRecord(const AddPlan &plan, const QString &cleanedContentId, quint32 color,
                                   const std::optional<QString> &bookUuid, const std::optional<QString> &text,
                                   const std::optional<QString> &locationData, std::optional<int> pageNumber) const;
    void _commitAdd(const AddPlan &plan, const HighlightSyncRecord &record, const QString &removedId);
    std::optional<HighlightSyncRecord> _row(const QString &id);
    // Changes one field of the user's row and of its cached copy.
    void _updateRow(const QString &id, const QString &contentId,
                    const std::function<void(HighlightSyncRecord &)> &changeRow,
                    const std::function<void(Highlight &)> &changeCached);
    void _bumpRevision();
    void _load(AppDatabase *database, const QString &userId);

    AppDatabase *_database = nullptr;
    QString _userId = QStringLiteral("guest");
    QMetaObject::Connection _elsewhere;
    bool _reloadScheduled = false;
    // Inside a write of this object: its own commit needs no reload.
    bool _writing = false;
    QHash<QString, QList<Highlight>> _cache;
    int _revision = 0;
};
