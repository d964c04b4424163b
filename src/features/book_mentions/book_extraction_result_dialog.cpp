#include "features/book_mentions/book_extraction_result_dialog.h"

#include "services/window_navigator.h"
#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "features/book_library/services/book_service.h"
#include "features/book_mentions/book_mention_record.h"

#include <QDialogButtonBox>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

BookExtractionResultDialog::BookExtractionResultDialog(const Book &book, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("bookExtractionResultDialog"));
    setModal(true);
    setWindowTitle(book.title);
    setMinimumSize(420, 360);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(book.title, this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    _list = new QListWidget(this);
    layout->addWidget(_list, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    struct Found
    {
        int count = 0;
        QSet<QString> chapters;
    };
    QHash<QString, Found> found;
    WindowNavigator *shell = WindowNavigator::of(parent);
    AppDatabase *database = shell ? shell->services().database() : nullptr;
    BookService *books = shell ? shell->services().bookService() : nullptr;
    if (database && books) {
        try {
            for (const ChapterResource &row : database->getChapterResources(book.uuid, books->currentUserId())) {
                if (row.resourceType != QLatin1String("book_mentions") || !row.resourceValue)
                    continue;
                const QJsonArray records = QJsonDocument::fromJson(row.resourceValue->toUtf8()).array();
                for (const QJsonValue &value : records) {
                    const std::optional<BookMentionRecord> record = BookMentionRecord::fromJson(value.toObject());
                    if (!record)
                        continue;
                    Found &entry = found[record->title];
                    ++entry.count;
                    entry.chapters.insert(row.chapterPath);
                }
            }
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read book mention resources: ")
                    + QString::fromUtf8(e.what());
        }
    }
    QStringList titles = found.keys();
    std::sort(titles.begin(), titles.end(), [&](const QString &a, const QString &b) {
        return found[a].count != found[b].count ? found[a].count > found[b].count : a < b;
    });
    for (const QString &title : titles) {
        const Found &entry = found[title];
        _list->addItem(QStringLiteral("%1 (%2×, %3 chapters)").arg(title).arg(entry.count).arg(entry.chapters.size()));
    }
}

QStringList BookExtractionResultDialog::rows() const
{
    QStringList rows;
    for (int i = 0; i < _list->count(); ++i)
        rows << _list->item(i)->text();
    return rows;
}
