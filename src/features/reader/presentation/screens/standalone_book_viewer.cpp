#include "features/reader/presentation/screens/standalone_book_viewer.h"

#include "app/app_shell.h"
#include "app/window_context.h"
#include "core/utils/log_categories.h"
#include "core/database/tables/book.h"
#include "features/book_library/services/book_service.h"
#include "features/reader/presentation/screens/reader_screen_factory.h"
#include "platform/method_channel.h"

#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

StandaloneBookViewer::StandaloneBookViewer(WindowContext &context, const QString &filePath, bool isInOwnWindow,
                                           QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _filePath(filePath)
    , _isInOwnWindow(isInOwnWindow)
    , _layout(new QVBoxLayout(this))
    , _status(new QLabel(this))
{
    setObjectName(QStringLiteral("StandaloneBookViewer"));
    _layout->setContentsMargins(0, 0, 0, 0);
    auto *leave = new QPushButton(isInOwnWindow ? QStringLiteral("Close Window") : QStringLiteral("Back to Library"),
                                  this);
    leave->setObjectName(QStringLiteral("leaveButton"));
    leave->setFlat(true);
    connect(leave, &QPushButton::clicked, this, &StandaloneBookViewer::_leave);
    _layout->addWidget(leave, 0, Qt::AlignLeft);
    _status->setAlignment(Qt::AlignCenter);
    _status->setWordWrap(true);
    _status->setText(QFileInfo(filePath).fileName());
    _layout->addWidget(_status, 1);
    _load();
}

QCoro::Task<> StandaloneBookViewer::_load()
{
    QPointer<StandaloneBookViewer> self(this);
    BookService *books = _context.bookService();
    if (!books)
        co_return;
    const QString path = _filePath;
    const std::pair<std::optional<Book>, bool> result = co_await books->importOrReuseFromPath(path);
    const std::optional<Book> &book = result.first;
    if (!self)
        co_return;
    if (!book) {
        _error = QStringLiteral("Could not open ") + path.section(QLatin1Char('/'), -1);
        _status->setText(_error);
        co_return;
    }
    _status->hide();
    _reader = createReaderScreen(_context, book->filePath, book->uuid, book->format, true);
    _layout->addWidget(_reader, 1);
}

void StandaloneBookViewer::_leave()
{
    emit finished();
    if (_isInOwnWindow) {
        if (MethodChannel *channel = _context.channels().windowControl) {
            [](QPointer<MethodChannel> channel) -> QCoro::Task<> {
                const QString method = QStringLiteral("closeWindow");
                const QVariant none;
                if (channel)
                    co_await channel->invokeMethod(method, none);
            }(QPointer<MethodChannel>(channel));
        } else {
            window()->close();
        }
        return;
    }
    if (AppShell *shell = AppShell::of(this))
        shell->pop();
}
