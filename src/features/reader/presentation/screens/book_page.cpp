/*
 * Fills a plain page once, in the constructor: the title comes from the book's database row or
 * else the file name, the file is opened only to see whether it can be read, and the labels are
 * built from both results. Nothing is refreshed afterwards, so a new file or row needs a new page.
 */
#include "features/reader/presentation/screens/book_page.h"

#include "services/window_navigator.h"
#include "services/window_services.h"
#include "core/database/app_database.h"
#include "l10n/app_localizations.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

BookPage::BookPage(WindowServices &context, const QString &filePath, const QString &bookUuid, const QString &format,
                   bool isInOwnWindow, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _filePath(filePath)
    , _bookUuid(bookUuid)
    , _format(format)
    , _isInOwnWindow(isInOwnWindow)
{
    // Only the last suffix is cut, so "novel.v2.epub" gives "novel.v2". A database row replaces
    // this; a missing database, an empty uuid or a failed query leaves it.
    _title = QFileInfo(filePath).completeBaseName();
    if (AppDatabase *db = context.database(); db && !bookUuid.isEmpty()) {
        try {
            if (const auto book = db->selectSingleOrNull(db->books(), Where::eq(QStringLiteral("uuid"), bookUuid)))
                _title = book->title;
        } catch (const std::exception &) {
            // The file name stands in for the title.
        }
    }
    // The file is closed again when the constructor ends; only the outcome is kept. The existence
    // test comes first so that a missing file or a folder gets its own message with the path.
    QFile file(filePath);
    if (!QFileInfo(filePath).isFile())
        _loadError = QStringLiteral("File not found: ") + filePath;
    else if (!file.open(QIODevice::ReadOnly))
        _loadError = file.errorString();
    else
        _loaded = true;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->setSpacing(12);
    if (!isInOwnWindow) {
        auto *back = new QPushButton(this);
        back->setObjectName(QStringLiteral("backButton"));
        // The texts are looked up from the parent, which may have none; then the English word is
        // used.
        const AppLocalizations *texts = AppLocalizations::of(parent);
        back->setText(QStringLiteral("← ") + (texts ? texts->back() : QStringLiteral("Back")));
        back->setFlat(true);
        connect(back, &QPushButton::clicked, this, [this] {
            if (WindowNavigator *shell = WindowNavigator::of(this))
                shell->pop();
        });
        layout->addWidget(back, 0, Qt::AlignLeft);
    }
    // With stretch 1 here and 2 at the end, a third of the spare height lies above the title.
    layout->addStretch(1);
    auto *title = new QLabel(_title, this);
    title->setObjectName(QStringLiteral("bookTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2.0);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
    auto *formatLabel = new QLabel(format.toUpper(), this);
    formatLabel->setObjectName(QStringLiteral("bookFormat"));
    formatLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(formatLabel);
    auto *path = new QLabel(_loaded ? filePath : _loadError, this);
    path->setObjectName(QStringLiteral("bookFile"));
    path->setAlignment(Qt::AlignCenter);
    path->setWordWrap(true);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A load error takes the place of the path and is shown greyed.
    path->setEnabled(_loaded);
    layout->addWidget(path);
    layout->addStretch(2);
}
