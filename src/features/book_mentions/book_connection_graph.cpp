#include "features/book_mentions/book_connection_graph.h"

#include "core/utils/log_categories.h"
#include "features/book_mentions/book_mention_overview.h"
#include "l10n/app_localizations.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

BookConnectionGraph::BookConnectionGraph(AppDatabase *database, BookService *books, QWidget *parent)
    : QWidget(parent)
    , _tree(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("BookConnectionGraph"));
    const AppLocalizations *texts = AppLocalizations::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    auto *title = new QLabel(texts ? texts->bookConnectionsTitle() : QStringLiteral("Book Connections"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    _tree->setColumnCount(2);
    _tree->setHeaderHidden(true);
    _tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    _tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _tree->header()->setStretchLastSection(false);
    column->addWidget(_tree, 1);
    if (!database || !books)
        return;
    try {
        const BookMentionOverview overview = BookMentionOverview::load(*database, *books);
        for (const BookMentionOverview::Entry &entry : overview.books) {
            if (entry.titles.isEmpty())
                continue;
            auto *book = new QTreeWidgetItem(_tree, {entry.bookTitle, QString::number(entry.titles.size())});
            QFont bold = book->font(0);
            bold.setBold(true);
            book->setFont(0, bold);
            for (const BookMentionOverview::Title &mentioned : entry.titles)
                new QTreeWidgetItem(book, {mentioned.displayTitle, mentioned.status});
            book->setExpanded(true);
        }
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load book connections: ")
                                              + QString::fromUtf8(e.what());
    }
}
