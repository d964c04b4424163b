#pragma once

#include "features/book_mentions/book_mention_occurrence.h"

#include <QFrame>
#include <QPointer>

class BookMentionContextLoader;
class QLabel;
class QVBoxLayout;

// One mention as the connection graph shows it: the source book's title
// and the chapter's file name in bold, then the text around the mention
// with the mentioned title emphasised. The text comes from a context
// loader shared by the list; a small spinner stands in while it loads, and
// a note says when the book file is not on this device.
class BookMentionOccurrenceTile : public QFrame
{
    Q_OBJECT
public:
    BookMentionOccurrenceTile(BookMentionOccurrence occurrence, BookMentionContextLoader *loader,
                              QWidget *parent = nullptr);

    // "<book title> · <chapter file name without extension>".
    static QString headingFor(const BookMentionOccurrence &occurrence);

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
