#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"
#include "layout/builder/reader_layout_settings.h"
#include "reader_stores/reader_marks.h"
#include "reader_stores/book_mention_record.h"
#include "layout/views/ai_session_anchor.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

// What the vertical view reads of the reader screen's stores: the reader
// settings, the theme id, highlights, saved look-ups, the live selection,
// read-aloud and the AI sessions. Every getter reads its store at call time
// (so each paint and each hover sees the current state); the window's
// context wires them to its services and forwards their change signals to
// marksChanged() (the repaint trigger) and themeIdChanged().
//
// Getters left unset answer the defaults: base settings, "light", no marks,
// no selection, nothing read aloud.
class AIConversationSession;
class AppDatabase;
class BookMentionResourceService;
class BookMentionStatusCache;
class SelectionNotifier;

class VerticalReaderSources : public QObject
{
    Q_OBJECT
public:
    struct ReadAloud
    {
        bool isPlaying = false;
        std::optional<QString> nodeId;
        int startOffset = 0;
        int endOffset = 0;
    };

    explicit VerticalReaderSources(QObject *parent = nullptr) : QObject(parent) {}

    std::function<ReaderLayoutSettings()> settings;
    std::function<QString()> themeId;
    // Sorted copy of the content's highlights (the view passes the chapter path).
    std::function<QList<Highlight>(const QString &chapterPath, const std::optional<QString> &bookUuid)> highlights;
    std::function<QList<DictionaryLookupSyncRecord>(const std::optional<QString> &bookUuid)> lookups;
    std::function<SelectionState()> selection;
    std::function<ReadAloud()> readAloud;
    std::function<QList<AISessionAnchor>(const QString &chapterPath, const std::optional<QString> &bookUuid)> aiSessions;

    ReaderLayoutSettings currentSettings() const { return settings ? settings() : ReaderLayoutSettings{}; }
    QString currentThemeId() const { return themeId ? themeId() : QStringLiteral("light"); }
    QList<Highlight> highlightsFor(const QString &chapterPath, const std::optional<QString> &bookUuid) const
    {
        return highlights ? highlights(chapterPath, bookUuid) : QList<Highlight>{};
    }
    QList<DictionaryLookupSyncRecord> lookupsFor(const std::optional<QString> &bookUuid) const
    {
        return lookups ? lookups(bookUuid) : QList<DictionaryLookupSyncRecord>{};
    }
    SelectionState currentSelection() const { return selection ? selection() : SelectionState{}; }
    ReadAloud currentReadAloud() const { return readAloud ? readAloud() : ReadAloud{}; }
    QList<AISessionAnchor> sessionsFor(const QString &chapterPath, const std::optional<QString> &bookUuid) const
    {
        return aiSessions ? aiSessions(chapterPath, bookUuid) : QList<AISessionAnchor>{};
    }

signals:
    // Highlights, look-ups, AI sessions, the selection or read-aloud changed.
    void marksChanged();
    void themeIdChanged();

    // --- what the continuous horizontal view reads besides ----------------
public:
    // The reader settings manager's layout-change counter (0 when unset).
    std::function<int()> layoutRevision;
    // The signed-in user's id ("guest" when unset or signed out).
    std::function<QString()> userId;
    // The live AI sessions of a chapter (the builder draws their anchors and
    // status icons from the objects themselves).
    std::function<QList<QPointer<AIConversationSession>>(const QString &chapterPath,
                                                         const std::optional<QString> &bookUuid)>
        aiSessionObjects;
    // AIConversationManager::expandSession of the window.
    std::function<void(const QString &sessionId)> expandAISession;
    // Stores the chapter items use directly; null ones are skipped.
    QPointer<SelectionNotifier> selectionNotifier;
    QPointer<BookMentionStatusCache> bookMentionStatuses;
    QPointer<BookMentionResourceService> bookMentionResources;
    AppDatabase *database = nullptr;

    int currentLayoutRevision() const { return layoutRevision ? layoutRevision() : 0; }
    QString currentUserId() const
    {
        const QString id = userId ? userId().trimmed() : QString();
        return id.isEmpty() ? QStringLiteral("guest") : id;
    }
    QList<QPointer<AIConversationSession>> sessionObjectsFor(const QString &chapterPath,
                                                             const std::optional<QString> &bookUuid) const
    {
        return aiSessionObjects ? aiSessionObjects(chapterPath, bookUuid) : QList<QPointer<AIConversationSession>>{};
    }

signals:
    // Font size, line or block spacing, font family, text align or page
    // padding changed; views whose content depends on them check it.
    void settingsChanged();
};
