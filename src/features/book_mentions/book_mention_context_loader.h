#pragma once

#include "core/database/tables/book.h"
#include "reader_stores/book_mention_record.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

class BookMentionResourceService;
class BookResourceScanner;

// The text around mentions, built on demand for a list that shows them:
// the mention's paragraph marked with "<target>" … "</target>" and grown by
// its neighbours (TextContextFetcher::getContextFromWidgets).
//
// Each occurrence is loaded once: a second call while the first runs shares
// it, and a result (also "no context") is remembered. Each book's file is
// opened once, however many of its occurrences load at the same time. The
// loader belongs to one list (one dialog) and keeps its books open for it.
class BookMentionContextLoader : public QObject
{
    Q_OBJECT
public:
    explicit BookMentionContextLoader(BookMentionResourceService *mentions = nullptr, QObject *parent = nullptr);
    ~BookMentionContextLoader() override;

    // The context, or none when the book is not a readable EPUB, the
    // chapter fails, the paragraph key has no index or the paragraph is
    // missing.
    QCoro::Task<std::optional<QString>> contextFor(Book book, QString chapterPath, BookMentionRecord record);
    // The remembered result without waiting (none while unknown, and for a
    // known empty result).
    std::optional<QString> peekContextFor(const Book &book, const QString &chapterPath,
                                          const BookMentionRecord &record) const;
    // Whether a result, even "no context", is known.
    bool hasResolved(const Book &book, const QString &chapterPath, const BookMentionRecord &record) const;
    // The chapter as the book's contents name it ("第4章" for "c4.xhtml"),
    // else its file name without extension, once the book was opened for a
    // context here; none before.
    std::optional<QString> chapterTitleFor(const Book &book, const QString &chapterPath) const;

    // How many times a book file was opened (tests check the sharing).
    int openedBookCount() const { return _openedBooks; }

    // The part between "<target>" and "</target>" and the text around it,
    // markers removed: (before, target, after). Without markers the whole
    // text is `before`.
    struct MarkedContext
    {
        QString before;
        QString target;
        QString after;
    };
    static MarkedContext splitTarget(const QString &context);

signals:
    // A context (or its absence) became known.
    void resolved(const QString &occurrenceKey);

private:
    QCoro::Task<std::optional<QString>> _load(Book book, QString chapterPath, BookMentionRecord record);
    QCoro::Task<BookResourceScanner *> _scannerFor(Book book);

    BookMentionResourceService *_mentions = nullptr;
    QHash<QString, QFuture<std::optional<QString>>> _pending;
    QHash<QString, std::optional<QString>> _resolved;
    std::map<QString, std::unique_ptr<BookResourceScanner>> _scanners;
    QHash<QString, QFuture<void>> _opening;
    QSet<QString> _unopenable;
    int _openedBooks = 0;
};
