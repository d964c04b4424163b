#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class EpubV2Resolver;

// How far a reader is in a book with fixed pages. Its words, often none on
// a fixed page, say little: the book is measured along its reading order
// instead. Of the n linear spine items, each fixed page takes 1 / n of the
// book; the reflowable items share what is left by their words (evenly when
// none has words), so a fixed-layout book with a reflowable colophon counts
// it as its last page, and a text book with a few fixed pages keeps its
// chapters' lengths. An item marked linear="no" takes no room and is no
// page. Within an item, a fraction of it (the part of a page shown, the
// words before a place) adds its share of the item's room.
//
// Page labels count the linear items, "k / n": every fixed page has one,
// and a reflowable item too where the package makes fixed pages the rule;
// the other reflowable items keep the pages their views count.
class SpinePageMeasure
{
public:
    struct Item
    {
        QString path;
        bool fixed = false;
        bool linear = true;
        int words = 0;
    };

    // `everyItemIsAPage`: reflowable items are labelled as pages too.
    SpinePageMeasure(const QList<Item> &items, bool everyItemIsAPage);

    // None for a book without a fixed page in its reading order: its words
    // measure it. Waits for the resolver's count of words.
    static std::optional<SpinePageMeasure> of(const EpubV2Resolver &resolver);

    int pageCount() const { return _pageCount; }
    bool contains(const QString &path) const { return _spans.contains(path); }
    bool isFixedPage(const QString &path) const;
    std::optional<QString> pageLabel(const QString &path) const;
    // The book's progress at a fraction of an item (0 at its start, 1 at its end).
    double progress(const QString &path, double fraction) const;
    // The fraction of an item that a book's progress stands at, 0..1.
    double fractionOf(const QString &path, double progress) const;
    // The item a progress value falls in: one covers the values above its
    // start up to its end, and 0 falls in the first.
    QString pathAt(double progress) const;

private:
    struct Span
    {
        bool fixed = false;
        std::optional<int> page; // 1-based, linear items only
        double start = 0.0;
        double width = 0.0;
    };
    QList<QString> _order;
    QHash<QString, Span> _spans;
    int _pageCount = 0;
    bool _everyItemIsAPage = false;
};
