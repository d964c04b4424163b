#pragma once

#include "core/database/tables/book.h"
#include "reader_stores/book_mention_record.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class AppDatabase;
class BookMentionResourceService;
class EpubV2Resolver;

// One book's EPUB file, opened once and walked chapter by chapter for the
// book-wide resource work (the mention scan, chapter embeddings, mention
// contexts). The resolver stays loaded for the scanner's life, so a dialog
// that keeps its scanner reads no file twice.
//
// A scan runs between awaits on the thread of the scanner; the caller may
// delete the scanner at any await: the scan then ends with what it has.
class BookResourceScanner : public QObject
{
    Q_OBJECT
public:
    // (chapters handled, chapters in all, records found so far)
    using ProgressCallback = std::function<void(int done, int total, int found)>;

    static inline const QString unavailableMessage =
        QStringLiteral("The book file is not available locally (or is not an EPUB).");

    ~BookResourceScanner() override;

    // A scanner of the book's file, or none when the book is not an EPUB
    // (format, lower-cased) or its file is missing or does not load.
    // mentions: the window's stored-mention service (cache shared with the
    // reading views); a private one when none is given.
    static QCoro::Task<std::unique_ptr<BookResourceScanner>> open(Book book,
                                                                  BookMentionResourceService *mentions = nullptr);

    const Book &book() const { return _book; }
    EpubV2Resolver *resolver() const { return _resolver.get(); }
    // The spine paths, in reading order.
    QStringList chapterPaths() const;
    // The title of the first contents entry (depth first) whose path before
    // any "#" is the chapter; else the chapter file's name without its
    // extension.
    QString chapterTitleFor(const QString &chapterPath) const;

    // The chapter's paragraph texts by paragraph index (the chapter is parsed
    // off the calling thread). Throws when the chapter cannot be loaded.
    QCoro::Task<QMap<int, QString>> paragraphsFor(QString chapterPath);

    // Every chapter's mention records in reading order: a chapter whose
    // stored records match its text keeps them, any other is detected (the
    // book's own title left out) and stored. A chapter of blank paragraphs
    // is skipped; a failing chapter is logged and skipped. shouldContinue
    // is asked before each chapter; onProgress follows each one. Chapters
    // in skipPaths are left alone (and not counted).
    QCoro::Task<QList<BookMentionRecord>> extractAllBookMentions(AppDatabase *database, ProgressCallback onProgress,
                                                                 std::function<bool()> shouldContinue,
                                                                 QString userId, QSet<QString> skipPaths = {});

private:
    BookResourceScanner(Book book, std::unique_ptr<EpubV2Resolver> resolver, BookMentionResourceService *mentions);

    Book _book;
    std::unique_ptr<EpubV2Resolver> _resolver;
    BookMentionResourceService *_mentions = nullptr;
    std::unique_ptr<BookMentionResourceService> _ownMentions;
};
