/*
 * Turns store signals into changed() for one chapter by comparing stored state with fresh state. A
 * theme or mention signal runs only the signature check. A marks signal first compares the
 * read-aloud state, which has its own path, and then runs the signature check as well. Each
 * handler stores what it saw before it emits, so the next signal is measured against the newest
 * state.
 */
#include "features/reader/presentation/widgets/views/chapter_decoration_notifier.h"

#include "reader_stores/book_mention_status_cache.h"
#include "features/reader/presentation/widgets/views/chapter_view.h"
#include "layout/views/lookup_marks.h"

#include <QHashFunctions>

ChapterDecorationNotifier::ChapterDecorationNotifier(QString chapterPath, QString bookUuid,
                                                     VerticalReaderSources *sources, QObject *parent)
    : QObject(parent), _chapterPath(std::move(chapterPath)), _bookUuid(std::move(bookUuid)), _sources(sources)
{
    // Without sources nothing is connected and the signature stays 0.
    if (!_sources)
        return;
    // The starting state is taken before connecting, so the first signal is compared with what the
    // stores held at construction.
    _signature = _signatureFor(_chapterPath, _bookUuid, *_sources);
    _lastReadAloud = _sources->currentReadAloud();
    _lastTtsChapterPath = ChapterView::_chapterPathFromNodeId(_lastReadAloud.nodeId);
    // Highlights, look-ups, AI sessions and read-aloud all arrive through
    // marksChanged (read-aloud is told apart there).
    _connections << connect(_sources, &VerticalReaderSources::marksChanged, this,
                            &ChapterDecorationNotifier::_handleMarksChanged);
    _connections << connect(_sources, &VerticalReaderSources::themeIdChanged, this,
                            &ChapterDecorationNotifier::_handleRenderInputChanged);
    if (_sources->bookMentionStatuses)
        _connections << connect(_sources->bookMentionStatuses, &BookMentionStatusCache::revisionChanged, this,
                                &ChapterDecorationNotifier::_handleRenderInputChanged);
}

ChapterDecorationNotifier::~ChapterDecorationNotifier()
{
    dispose();
}

void ChapterDecorationNotifier::dispose()
{
    // The destructor calls this too; after an earlier call the list is empty and nothing happens.
    for (const QMetaObject::Connection &c : std::as_const(_connections))
        disconnect(c);
    _connections.clear();
}

size_t ChapterDecorationNotifier::_signatureFor(const QString &chapterPath, const QString &bookUuid,
                                                const VerticalReaderSources &sources)
{
    const std::optional<QString> uuid(bookUuid);
    QList<Highlight> marks = sources.highlightsFor(chapterPath, uuid);
    marks += lookupMarksForChapter(chapterPath, sources.lookupsFor(uuid));
    const int revision = sources.bookMentionStatuses ? sources.bookMentionStatuses->revision() : 0;
    return qHashMulti(0, sources.currentThemeId(), revision, ChapterView::_highlightsHash(marks),
                      ChapterView::_aiSessionsHash(sources.sessionsFor(chapterPath, uuid)));
}

void ChapterDecorationNotifier::_handleRenderInputChanged()
{
    if (!_sources)
        return;
    const size_t signature = _signatureFor(_chapterPath, _bookUuid, *_sources);
    if (signature == _signature)
        return;
    _signature = signature;
    emit changed();
}

void ChapterDecorationNotifier::_handleTtsChanged()
{
    if (!_sources)
        return;
    _lastReadAloud = _sources->currentReadAloud();
    const std::optional<QString> newChapter = ChapterView::_chapterPathFromNodeId(_lastReadAloud.nodeId);
    // When reading moves from chapter a to chapter b, a's notifier matches the last path, b's
    // matches the new one, and c's matches neither. A missing node id gives no path, which equals
    // no chapter.
    const bool affected = std::optional<QString>(_chapterPath) == _lastTtsChapterPath
                          || std::optional<QString>(_chapterPath) == newChapter;
    // Stored even when this chapter is not affected, or the next move would be judged against an
    // outdated chapter.
    _lastTtsChapterPath = newChapter;
    if (!affected)
        return;
    // Refreshed before emitting, so that the signature check _handleMarksChanged runs next finds
    // no difference and does not notify twice.
    _signature = _signatureFor(_chapterPath, _bookUuid, *_sources);
    // The read-aloud mark moved inside, into or out of this chapter.
    emit changed();
}

void ChapterDecorationNotifier::_handleMarksChanged()
{
    if (!_sources)
        return;
    const VerticalReaderSources::ReadAloud now = _sources->currentReadAloud();
    const bool ttsChanged = now.isPlaying != _lastReadAloud.isPlaying || now.nodeId != _lastReadAloud.nodeId
                            || now.startOffset != _lastReadAloud.startOffset
                            || now.endOffset != _lastReadAloud.endOffset;
    if (ttsChanged)
        _handleTtsChanged();
    // Runs after a read-aloud change too, since one marksChanged may also carry a new highlight or
    // look-up.
    _handleRenderInputChanged();
}
