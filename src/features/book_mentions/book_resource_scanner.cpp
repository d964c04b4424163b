/*
 * Opens a book's EPUB and walks its spine to find, store and hand back mention records. open()
 * checks the format and the file, reads the bytes on a pool thread and loads the resolver before
 * it constructs anything, so a scanner in hand has a loaded resolver. extractAllBookMentions()
 * then takes one chapter at a time: paragraphsFor() gives the text, a hash of that text looks up
 * stored records, and detection runs on a pool thread when there are none. A QPointer to the
 * scanner is tested after awaits, before members are touched again.
 */
#include "features/book_mentions/book_resource_scanner.h"

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "reader_stores/book_mention_resource_service.h"
#include "epub/epub_v2_resolver.h"
#include "epub/toc_item.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <optional>

namespace {

// The file's bytes; none when it cannot be read.
std::optional<QByteArray> scannerReadBookFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// For the chapter "ch1.xhtml", an entry "ch1.xhtml#s2" has its "#" at index 9, and left(9) gives
// the match. An entry is tested before its children, so a parent's title wins over sections in the
// same file.
std::optional<QString> scannerTitleInContents(const QList<TocItem> &items, const QString &chapterPath)
{
    for (const TocItem &item : items) {
        const qsizetype hash = item.path.indexOf(QLatin1Char('#'));
        const QString path = hash < 0 ? item.path : item.path.left(hash);
        if (path == chapterPath)
            return item.title;
        if (std::optional<QString> found = scannerTitleInContents(item.children, chapterPath))
            return found;
    }
    return std::nullopt;
}

// False for an empty map as well as for whitespace; the scan then neither looks up nor stores
// anything for the chapter.
bool scannerHasText(const QMap<int, QString> &paragraphs)
{
    for (const QString &text : paragraphs)
        if (!text.trimmed().isEmpty())
            return true;
    return false;
}

} // namespace

BookResourceScanner::BookResourceScanner(Book book, std::unique_ptr<EpubV2Resolver> resolver,
                                         BookMentionResourceService *mentions)
    : _book(std::move(book))
    , _resolver(std::move(resolver))
    , _mentions(mentions)
{
    if (!_mentions) {
        _ownMentions = std::make_unique<BookMentionResourceService>();
        _mentions = _ownMentions.get();
    }
}

// Defined here, where the resolver and mention service types are complete: the header only forward
// declares them, and unique_ptr needs the full type to delete.
BookResourceScanner::~BookResourceScanner() = default;

QCoro::Task<std::unique_ptr<BookResourceScanner>> BookResourceScanner::open(Book book,
                                                                            BookMentionResourceService *mentions)
{
    if (book.format.toLower() != QLatin1String("epub") || !QFileInfo(book.filePath).isFile())
        co_return std::unique_ptr<BookResourceScanner>();
    const QString path = book.filePath;
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path] { return scannerReadBookFile(path); });
    const std::optional<QByteArray> bytes = co_await reading;
    if (!bytes)
        co_return std::unique_ptr<BookResourceScanner>();
    auto resolver = std::make_unique<EpubV2Resolver>();
    QString failure;
    try {
        co_await resolver->load(*bytes);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull()) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to open book for scanning: ") + failure;
        co_return std::unique_ptr<BookResourceScanner>();
    }
    // The constructor is private, so std::make_unique could not call it.
    co_return std::unique_ptr<BookResourceScanner>(new BookResourceScanner(book, std::move(resolver), mentions));
}

QStringList BookResourceScanner::chapterPaths() const
{
    return _resolver->spine();
}

QString BookResourceScanner::chapterTitleFor(const QString &chapterPath) const
{
    if (std::optional<QString> title = scannerTitleInContents(_resolver->toc(), chapterPath))
        return *title;
    return QFileInfo(chapterPath).completeBaseName();
}

QCoro::Task<QMap<int, QString>> BookResourceScanner::paragraphsFor(QString chapterPath)
{
    // A scanner deleted during the await must not reach _resolver below. The exception thrown
    // instead ends up in the catch of extractAllBookMentions, whose own check then returns what
    // was found.
    QPointer<BookResourceScanner> self(this);
    QFuture<std::shared_ptr<const EpubNode>> chapter = _resolver->getChapterAsync(chapterPath);
    co_await chapter;
    if (!self)
        throw std::runtime_error("The book was closed.");
    // Rethrows the parse's failure.
    chapter.result();
    QMap<int, QString> paragraphs;
    for (const auto &[index, text] : _resolver->getChapterParagraphPlainTexts(chapterPath))
        paragraphs.insert(index, text);
    co_return paragraphs;
}

QCoro::Task<QList<BookMentionRecord>> BookResourceScanner::extractAllBookMentions(
    AppDatabase *database, ProgressCallback onProgress, std::function<bool()> shouldContinue, QString userId,
    QSet<QString> skipPaths)
{
    QPointer<BookResourceScanner> self(this);
    QList<BookMentionRecord> found;
    QStringList paths = chapterPaths();
    // Removed before the total is taken, so progress runs over the remaining chapters: 10 in the
    // spine with 4 skipped reports 1 of 6 up to 6 of 6.
    paths.removeIf([&skipPaths](const QString &path) { return skipPaths.contains(path); });
    const int total = int(paths.size());
    const QString bookUuid = _book.uuid;
    const std::optional<QString> bookTitle = _book.title;
    BookMentionResourceService *mentions = _mentions;
    for (int i = 0; i < total; ++i) {
        if (shouldContinue && !shouldContinue())
            break;
        const QString path = paths[i];
        QString failure;
        try {
            const QMap<int, QString> paragraphs = co_await paragraphsFor(path);
            if (!self)
                co_return found;
            if (scannerHasText(paragraphs)) {
                const QString hash = BookMentionResourceService::contentHashForParagraphs(paragraphs);
                std::optional<QList<BookMentionRecord>> stored;
                try {
                    stored = co_await mentions->getPersisted(bookUuid, path, hash, database, userId);
                } catch (const std::exception &) {
                    // An unreadable stored value is scanned again.
                    stored.reset();
                }
                if (!self)
                    co_return found;
                if (stored) {
                    found << *stored;
                } else {
                    QFuture<QList<BookMentionRecord>> detecting = QtConcurrent::run([path, paragraphs, bookTitle] {
                        return BookMentionResourceService::detectFromParagraphs(path, paragraphs, bookTitle);
                    });
                    const QList<BookMentionRecord> records = co_await detecting;
                    if (!self)
                        co_return found;
                    // Stored before the records join the result, so a chapter whose storing throws
                    // adds nothing to found and is scanned afresh next time if nothing was stored.
                    co_await mentions->persist(bookUuid, path, hash, database, records, userId);
                    if (!self)
                        co_return found;
                    found << records;
                }
            }
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return found;
        if (!failure.isNull())
            qCWarning(lcLibrary).noquote() << QStringLiteral("Book mention scan failed for %1: %2").arg(path, failure);
        // Blank and failed chapters reach this too, so the count still climbs to total unless
        // shouldContinue ends the loop early.
        if (onProgress)
            onProgress(i + 1, total, int(found.size()));
    }
    co_return found;
}
