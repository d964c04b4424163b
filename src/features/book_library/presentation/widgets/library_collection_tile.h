/*
 * Declares a card whose texts are fixed at construction, while what changes later arrives through
 * setState. Input leaves by two routes: a sample as sampleChosen, the other requests as signals of
 * the widget that actions() returns. The returned widgets stay owned by the tile through Qt's
 * parent tree, so callers must not delete them.
 */
#pragma once

#include "features/book_library/presentation/widgets/library_collection_actions.h"

#include <QFrame>
#include <QStringList>

class LibraryInfoChip;
class LibrarySampleFilterChip;
class QLabel;

// One public catalogue on the Explore page: its image, title, chips,
// description, sample searches, what it offers and its actions. The tile
// shows what it is told; the page decides.
class LibraryCollectionTile : public QFrame
{
    Q_OBJECT
public:
    struct Content
    {
        QString id; // "aozora", "gutenberg"
        QString imagePath;
        QString title;
        QString language;
        QString freeLabel;
        QStringList categories;
        QString description;
        QStringList samples;
        QStringList features;
        QString comingSoonLabel;
        QString unavailableNotice;
    };

    explicit LibraryCollectionTile(const Content &content, QWidget *parent = nullptr);

    QString id() const { return _content.id; }
    const Content &content() const { return _content; }

    // Takes the complete state each time, not a difference from the last one.
    void setState(const LibraryCollectionActions::State &state);

    LibraryCollectionActions *actions() const { return _actions; }
    QLabel *titleLabel() const { return _title; }
    QLabel *unavailableNotice() const { return _notice; }
    LibraryInfoChip *comingSoonChip() const { return _comingSoon; }
    QList<LibrarySampleFilterChip *> sampleChips() const { return _samples; }
    QList<LibraryInfoChip *> infoChips() const { return _infoChips; }

signals:
    void sampleChosen(const QString &sample);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _applyColors();

    // A copy, so the reference from content() is valid as long as the tile lives.
    Content _content;
    QLabel *_title;
    QLabel *_description;
    QLabel *_notice;
    LibraryInfoChip *_comingSoon;
    // The language, free and category chips in that order, without the coming-soon chip.
    QList<LibraryInfoChip *> _infoChips;
    QList<LibrarySampleFilterChip *> _samples;
    LibraryCollectionActions *_actions;
};
