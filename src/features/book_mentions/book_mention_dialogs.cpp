#include "features/book_mentions/book_mention_dialogs.h"

#include "services/window_navigator.h"
#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "features/book_library/services/book_service.h"
#include "features/book_mentions/book_mention_detector.h"
#include "features/reader/data/services/resolvers/v2/epub_v2_resolver.h"
#include "features/settings/signal_waiter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QDialog *makeDialog(QWidget *context, const QString &objectName, const QString &title)
{
    auto *dialog = new QDialog(context->window());
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setMinimumSize(460, 380);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title, dialog);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    return dialog;
}

void addCloseButton(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->layout()->addWidget(buttons);
}

} // namespace

QCoro::Task<> showQuorvelLibraryFromBookDialog(QWidget *context, Book book)
{
    if (!context)
        co_return;
    QPointer<QWidget> widget(context);
    QHash<QString, int> counts;
    QString failure;
    try {
        QFile file(book.filePath);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        EpubV2Resolver resolver;
        co_await resolver.load(bytes);
        if (!widget)
            co_return;
        const bool bookIsJapanese = book.language && book.language->toLower().startsWith(QLatin1String("ja"));
        for (const QString &path : resolver.spine()) {
            for (const auto &paragraph : resolver.getChapterParagraphPlainTexts(path)) {
                const bool japanese =
                    bookIsJapanese || paragraph.second.contains(BookMentionDetector::japaneseKanaRegex());
                for (const BookMentionRange &range : BookMentionDetector::detect(paragraph.second, japanese))
                    ++counts[range.text];
            }
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!widget)
        co_return;
    QDialog *dialog = makeDialog(widget, QStringLiteral("quorvelLibraryFromBookDialog"), book.title);
    auto *list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("mentionedTitles"));
    QStringList titles = counts.keys();
    std::sort(titles.begin(), titles.end(), [&](const QString &a, const QString &b) {
        return counts[a] != counts[b] ? counts[a] > counts[b] : a < b;
    });
    for (const QString &title : titles)
        list->addItem(QStringLiteral("%1 (%2×)").arg(title).arg(counts[title]));
    if (!failure.isNull()) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to scan book for mentions: ") + failure;
        list->addItem(QStringLiteral("Failed to scan book for mentions: ") + failure);
    }
    dialog->layout()->addWidget(list);
    addCloseButton(dialog);
    QPointer<QDialog> guarded(dialog);
    dialog->open();
    co_await SignalWaiter<QDialog, int>{guarded.data(), &QDialog::finished};
}

QCoro::Task<> showBookResourceManagementDialog(QWidget *context, Book book)
{
    if (!context)
        co_return;
    QDialog *dialog = makeDialog(context, QStringLiteral("bookResourceManagementDialog"), book.title);
    auto *table = new QTableWidget(0, 4, dialog);
    table->setObjectName(QStringLiteral("bookResources"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Type"), QStringLiteral("Chapter"), QStringLiteral("Key"), QStringLiteral("Updated")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    WindowNavigator *shell = WindowNavigator::of(context);
    AppDatabase *database = shell ? shell->services().database() : nullptr;
    BookService *books = shell ? shell->services().bookService() : nullptr;
    if (database && books) {
        try {
            for (const ChapterResource &row : database->getChapterResources(book.uuid, books->currentUserId())) {
                const int r = table->rowCount();
                table->insertRow(r);
                table->setItem(r, 0, new QTableWidgetItem(row.resourceType));
                table->setItem(r, 1, new QTableWidgetItem(row.chapterPath));
                table->setItem(r, 2, new QTableWidgetItem(row.resourceKey));
                table->setItem(r, 3, new QTableWidgetItem(row.updatedAt.toLocalTime().toString(Qt::ISODate)));
            }
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read chapter resources: ")
                    + QString::fromUtf8(e.what());
        }
    }
    dialog->layout()->addWidget(table);
    addCloseButton(dialog);
    QPointer<QDialog> guarded(dialog);
    dialog->open();
    co_await SignalWaiter<QDialog, int>{guarded.data(), &QDialog::finished};
}
