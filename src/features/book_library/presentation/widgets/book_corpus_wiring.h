#pragma once

#include "features/book_library/presentation/widgets/book_corpus_collection_view.h"

class WindowServices;

// The vocabulary view of a window: its dependencies from the window's
// context, and the view connected to the user changes of its book service.
class BookCorpusWiring
{
public:
    BookCorpusWiring() = delete;

    // host: the widget over which the settings screen opens.
    static BookCorpusCollectionView::Dependencies dependencies(WindowServices &context, QWidget *host);
    static BookCorpusCollectionView *create(WindowServices &context, int bottomInset, QWidget *parent);
};
