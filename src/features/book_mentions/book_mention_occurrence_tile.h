#pragma once

#include "features/book_mentions/book_mention_occurrence.h"

#include <QFrame>
#include <QPointer>

class BookMentionContextLoader;
class QLabel;
class QVBoxLayout;

// One mention as the connection graph shows it: the source book's title
// and the chapter in bold, then the text around the mention
// with the mentioned title emphasised. The text comes from a context
// loader shared by the list; a small spinner stands in while it loads, and
// a note says when the book file is not on this device.
class BookMentionOccurrenceTile : public QFrame
{
    Q_OBJECT
public:
    BookMentionOccurrenceTile(BookMentionOccurrence occurrence, BookMentionContextLoader *loader,
                              QWidget *parent = nullptr);

    // "<book title> · <chapter>": the chapter as the book's contents name
    // it; a file name ("c4") means nothing to a reader. The book title
    // alone while the book is still being opened, and the file name without
    // extension when it cannot be opened here.
    static QString headingFor(const BookMentionOccurrence &occurrence, const std::optional<QString> &chapterTitle);

    const BookMentionOccurrence &occurrence() const { return _occurrence; }
    QString headingText() const;
    bool isLoading() const { return _loading; }
    // The shown context as plain text (or the unavailable note); empty while
    // loading.
    QString contextText() const;
    // The emphasised part (the title between the markers).
    QString emphasisedText() const { return _emphasised; }

signals:
    // The context arrived: the tile's height changed.
    void contextShown();

private:
    void _show();

    BookMentionOccurrence _occurrence;
    QPointer<BookMentionContextLoader> _loader;
    QVBoxLayout *_layout = nullptr;
    QLabel *_heading = nullptr;
    QWidget *_body = nullptr;
    bool _loading = false;
    QString _emphasised;
};
