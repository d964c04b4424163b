#pragma once

#include "layout/views/vertical_reader_sources.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

// Merges the change signals of the stores that feed a chapter's decorations
// (highlights, saved look-ups, AI sessions, the theme, the book-mention
// revision, read-aloud) into one changed() for one chapter, and stays silent
// when a change does not touch that chapter.
//
// Store changes are compared through an integer signature of the chapter's
// decorations (_signatureFor), so a highlight added in another chapter never
// rebuilds this one. Read-aloud is the exception: its mark is not part of the
// signature, so a read-aloud move notifies exactly the chapter it left and
// the chapter it entered (and the chapter it moves inside).
//
// The sources report every mark change through one marksChanged(); the
// notifier tells a read-aloud change from the others by the read-aloud state
// it saw last.
class ChapterDecorationNotifier : public QObject
{
    Q_OBJECT
public:
    ChapterDecorationNotifier(QString chapterPath, QString bookUuid, VerticalReaderSources *sources,
                              QObject *parent = nullptr);
    ~ChapterDecorationNotifier() override;

    const QString &chapterPath() const { return _chapterPath; }
    const QString &bookUuid() const { return _bookUuid; }
    size_t signature() const { return _signature; }
    const std::optional<QString> &lastTtsChapterPath() const { return _lastTtsChapterPath; }

    // Stops listening to every store; later store changes are ignored.
    void dispose();

    // Hash of the theme id, the mention revision, the chapter's user
    // highlights with its look-up marks, and its AI sessions.
    static size_t _signatureFor(const QString &chapterPath, const QString &bookUuid,
                                const VerticalReaderSources &sources);

    void _handleRenderInputChanged();
    void _handleTtsChanged();

signals:
    // The chapter's decorations may have changed.
    void changed();

private:
    void _handleMarksChanged();

    QString _chapterPath;
    QString _bookUuid;
    QPointer<VerticalReaderSources> _sources;
    std::optional<QString> _lastTtsChapterPath;
    VerticalReaderSources::ReadAloud _lastReadAloud;
    size_t _signature = 0;
    QList<QMetaObject::Connection> _connections;
};
