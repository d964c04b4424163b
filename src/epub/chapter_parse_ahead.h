#pragma once

#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct EpubNode;
class QThreadPool;

// Chapters parsed on a thread pool before anyone asks for them, so that the
// parse of the next chapter runs while the current one is laid out.
//
// A parse is a function that builds the tree from copies it holds; it never
// touches its owner. Whoever asks for a chapter takes its parse: a parse the
// pool has not started yet runs on the taker's thread at once (so a take
// never waits for a free pool thread), a running one is waited for, a
// finished one hands over its tree. Cancelling (the book closed, another
// book loaded) drops the queued parses unrun and forgets the running ones;
// those end on their own and their trees are freed with them.
class ChapterParseAhead
{
public:
    using Tree = std::shared_ptr<const EpubNode>;
    using Parse = std::function<Tree()>;
    // Parses kept waiting to be taken; starting one more cancels the oldest.
    static constexpr int kMaxParses = 3;

    // `pool`: none for the global pool.
    explicit ChapterParseAhead(QThreadPool *pool = nullptr);
    ~ChapterParseAhead(); // cancels
    ChapterParseAhead(const ChapterParseAhead &) = delete;
    ChapterParseAhead &operator=(const ChapterParseAhead &) = delete;

    // Queues the parse of `path` unless one is queued, running or done.
    void start(const QString &path, Parse parse);
    bool contains(const QString &path) const { return _parses.contains(path); }
    // The tree of the parse started for `path` (none when none was), which
    // is then forgotten. Rethrows what the parse threw.
    std::optional<Tree> take(const QString &path);
    // The same without waiting: the parse's future (none when none was
    // started); a queued parse stays on the pool.
    std::optional<QFuture<Tree>> takeFuture(const QString &path);
    void cancel(const QString &path);
    void cancelAll();

    // Parses that ran on the pool, cancelled or not (for tests).
    int poolParseCount() const;

private:
    struct Job;
    QThreadPool *_pool;
    QHash<QString, std::shared_ptr<Job>> _parses;
    QStringList _order; // oldest first
    std::shared_ptr<struct ChapterParseAheadCounters> _counters;
};
