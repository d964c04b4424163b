/*
 * Turns a mention's stored position into surrounding text by reading its chapter again from the
 * book file. A request goes through contextFor, which answers from memory or joins a running load,
 * then _load, which gets the book's scanner from _scannerFor and picks the paragraph by index.
 * Both sharing levels work alike: a future is published before the wait, the outcome is stored,
 * and then the future is finished so that waiters find it. The loader may be destroyed during a
 * wait, so the coroutines test a QPointer to it before touching members again.
 */
#include "features/book_mentions/book_mention_context_loader.h"

#include "core/utils/log_categories.h"
#include "features/book_mentions/book_mention_occurrence.h"
#include "features/book_mentions/book_resource_scanner.h"
#include "language/text/sentence_extractor.h"
#include "services/target_tags.h"

#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QStringList>

#include <qcoro/qcorofuture.h>

#include <exception>

BookMentionContextLoader::BookMentionContextLoader(BookMentionResourceService *mentions, QObject *parent)
    : QObject(parent)
    , _mentions(mentions)
{
}

// Defined here because the header merely forward-declares BookResourceScanner, and destroying the
// unique_ptr map needs the complete type.
BookMentionContextLoader::~BookMentionContextLoader() = default;

std::optional<QString> BookMentionContextLoader::peekContextFor(const Book &book, const QString &chapterPath,
                                                                const BookMentionRecord &record) const
{
    // A missing key and a stored "no context" both give an empty optional here; hasResolved tells
    // them apart.
    return _resolved.value(BookMentionOccurrence::keyFor(book.uuid, chapterPath, record));
}

bool BookMentionContextLoader::hasResolved(const Book &book, const QString &chapterPath,
                                           const BookMentionRecord &record) const
{
    return _resolved.contains(BookMentionOccurrence::keyFor(book.uuid, chapterPath, record));
}

std::optional<QString> BookMentionContextLoader::chapterTitleFor(const Book &book, const QString &chapterPath) const
{
    if (auto found = _scanners.find(book.uuid); found != _scanners.end())
        return found->second->chapterTitleFor(chapterPath);
    // A book that could not be opened has no contents to ask, so "text/c4.xhtml" becomes "c4".
    // While the book is still opening it is in neither container, and the answer is none.
    if (_unopenable.contains(book.uuid))
        return QFileInfo(chapterPath).completeBaseName();
    return std::nullopt;
}

// The arguments are taken by value because the coroutine can outlive the caller's variables.
QCoro::Task<std::optional<QString>> BookMentionContextLoader::contextFor(Book book, QString chapterPath,
                                                                         BookMentionRecord record)
{
    const QString key = BookMentionOccurrence::keyFor(book.uuid, chapterPath, record);
    if (_resolved.contains(key))
        co_return _resolved.value(key);
    QPointer<BookMentionContextLoader> self(this);
    if (_pending.contains(key)) {
        QFuture<std::optional<QString>> shared = _pending.value(key);
        const std::optional<QString> result = co_await shared;
        co_return result;
    }
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    _pending.insert(key, promise->future());
    std::optional<QString> result;
    // An exception becomes "no context", so the promise below is still finished and callers
    // sharing it do not wait forever.
    try {
        result = co_await _load(book, chapterPath, record);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load mention context: ")
                + QString::fromUtf8(e.what());
        result.reset();
    }
    // Moved from pending to resolved before the promise finishes, so a caller resumed by it
    // already sees the remembered result. The promise is finished even when the loader is gone.
    if (self) {
        _pending.remove(key);
        _resolved.insert(key, result);
    }
    promise->addResult(result);
    promise->finish();
    if (self)
        emit resolved(key);
    co_return result;
}

QCoro::Task<BookResourceScanner *> BookMentionContextLoader::_scannerFor(Book book)
{
    const QString uuid = book.uuid;
    QPointer<BookMentionContextLoader> self(this);
    // Another coroutine is opening this book. After the wait the lookups below find what it left:
    // a scanner or an entry in _unopenable.
    if (_opening.contains(uuid)) {
        QFuture<void> opening = _opening.value(uuid);
        co_await opening;
        if (!self)
            co_return nullptr;
    }
    if (auto found = _scanners.find(uuid); found != _scanners.end())
        co_return found->second.get();
    if (_unopenable.contains(uuid))
        co_return nullptr;
    QPromise<void> promise;
    promise.start();
    _opening.insert(uuid, promise.future());
    ++_openedBooks;
    std::unique_ptr<BookResourceScanner> scanner = co_await BookResourceScanner::open(book, _mentions);
    // Taken before the unique_ptr is moved into the map. If the loader is gone, the scanner dies
    // with this coroutine, so null is returned instead of this pointer.
    BookResourceScanner *opened = scanner.get();
    if (self) {
        _opening.remove(uuid);
        if (scanner)
            _scanners[uuid] = std::move(scanner);
        else
            _unopenable.insert(uuid);
    }
    promise.finish();
    co_return self ? opened : nullptr;
}

QCoro::Task<std::optional<QString>> BookMentionContextLoader::_load(Book book, QString chapterPath,
                                                                    BookMentionRecord record)
{
    QPointer<BookMentionContextLoader> self(this);
    const std::optional<int> index = BookMentionOccurrence::paragraphIndexOfParagraphKey(record.paragraphNodeId);
    if (!index)
        co_return std::nullopt;
    BookResourceScanner *scanner = co_await _scannerFor(book);
    if (!self || !scanner)
        co_return std::nullopt;
    // The scanner belongs to the loader's map, so it is guarded as well while the chapter is read.
    QPointer<BookResourceScanner> guardedScanner(scanner);
    const QMap<int, QString> paragraphs = co_await scanner->paragraphsFor(chapterPath);
    if (!self || !guardedScanner)
        co_return std::nullopt;
    if (!paragraphs.contains(*index))
        co_return std::nullopt;
    // The fetcher takes list positions, not paragraph indexes, and the indexes may have gaps. With
    // paragraphs 3, 5 and 9, index 5 becomes position 1.
    QStringList texts;
    int position = -1;
    for (auto it = paragraphs.cbegin(); it != paragraphs.cend(); ++it) {
        if (it.key() == *index)
            position = int(texts.size());
        texts << it.value();
    }
    const QString context =
        TextContextFetcher::getContextFromWidgets(texts, position, record.start, position, record.end);
    if (context.trimmed().isEmpty())
        co_return std::nullopt;
    co_return context;
}

// For "a <target>B</target> c" the markers start at 2 and 11, which gives "a ", "B" and " c".
// Unescaping comes after the split, so text that it produces is not searched for markers.
BookMentionContextLoader::MarkedContext BookMentionContextLoader::splitTarget(const QString &context)
{
    static const QString open = QStringLiteral("<target>");
    static const QString close = QStringLiteral("</target>");
    const qsizetype start = context.indexOf(open);
    const qsizetype end = start < 0 ? -1 : context.indexOf(close, start + open.size());
    if (start < 0 || end < 0) {
        QString plain = context;
        plain.remove(open).remove(close);
        return {TargetTags::unescape(plain), {}, {}};
    }
    QString after = context.mid(end + close.size());
    after.remove(open).remove(close);
    return {TargetTags::unescape(context.left(start)),
            TargetTags::unescape(context.mid(start + open.size(), end - start - open.size())),
            TargetTags::unescape(after)};
}
