#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"
#include "features/reader/presentation/widgets/builder/reader_layout_settings.h"
#include "features/reader/presentation/widgets/builder/reader_marks.h"
#include "features/book_mentions/book_mention_record.h"
#include "features/reader/presentation/widgets/views/ai_session_anchor.h"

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

    // --- what the horizontal views read besides ---------------------------
public:
    // The signed-in user ("guest" when signed out).
    std::function<QString()> userId;
    // The user's book-mention statuses (title key -> status).
    std::function<QHash<QString, QString>()> bookMentionStatuses;
    // Mentions held in memory for (book, chapter, content hash), without
    // reading the database; none when nothing is cached.
    std::function<std::optional<QHash<QString, QList<BookMentionRecord>>>(
        const QString &bookUuid, const QString &chapterPath, const QString &contentHash)>
        cachedBookMentions;
    // Stores a chapter's mentions in the background; failures are ignored.
    std::function<void(const QString &bookUuid, const QString &chapterPath, const QString &contentHash,
                       const QList<BookMentionRecord> &mentions)>
        persistBookMentions;
    // The live AI sessions of a chapter (the builder's status icons listen to them).
    std::function<QList<QPointer<AIConversationSession>>(const QString &chapterPath,
                                                        const std::optional<QString> &bookUuid)>
        aiSessionObjects;
    // AIConversationManager::expandSession of the window.
    std::function<void(const QString &sessionId)> expandAISession;
    // The window's selection holder (taps on saved highlights clear it).
    std::function<SelectionNotifier *()> selectionNotifier;

    QString currentUserId() const { return userId ? userId() : QStringLiteral("guest"); }

signals:
    // Font size, line or block spacing, font family, text align or page
    // padding changed.
    void settingsChanged();
};
