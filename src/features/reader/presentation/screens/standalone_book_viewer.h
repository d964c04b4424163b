#pragma once

#include "core/database/tables/book.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppDatabase;
class QLabel;
class QPushButton;
class QVBoxLayout;
class WindowServices;

// Opens a book given only by a file path (a file handed to the app, or a
// "file_loader" reader window): it finds the book in the user's library by
// the MD5 of the file (an EPUB also by title and author), imports the file
// when it is absent, and then replaces itself with the reader of the book's
// format. While it works it shows a status line; a failure shows the error
// with the one way out ("Close Window" in its own window, "Back to Library"
// otherwise). The statuses are English; an import that the library's disk
// refused (full, a folder that cannot be written) says so in the window's
// language.
class StandaloneBookViewer : public QWidget
{
    Q_OBJECT
public:
    // EPUB bytes → {"title", "author"} when the package document names them.
    using MetadataReader = std::function<QVariantMap(const QByteArray &epubBytes)>;
    // The metadata reader a viewer uses unless it is given another one.
    static QVariantMap epubTitleAndAuthor(const QByteArray &epubBytes);
    // The reader screen of a library row (tests replace it).
    using ReaderFactory = std::function<QWidget *(const Book &book, bool isSubWindow)>;

    StandaloneBookViewer(WindowServices &context, const QString &filePath, bool isSubWindow,
                         QWidget *parent = nullptr, MetadataReader metadataReader = {},
                         ReaderFactory readerFactory = {});

    QString filePath() const { return _filePath; }
    bool isSubWindow() const { return _isSubWindow; }
    QString statusText() const { return _status; }
    bool hasError() const { return _hasError; }
    // Kept for callers of the old name.
    QString errorText() const { return _hasError ? _status : QString(); }
    // The reader screen that replaced the viewer; null before or on failure.
    QWidget *readerScreen() const { return _reader; }

    // The user's ready library row for the file: the MD5 match, else (EPUB
    // only) the first row with the same title and author when the file
    // names both. None for a missing file.
    static std::optional<Book> findLibraryBook(const QString &filePath, AppDatabase &database,
                                               const QString &userId, const MetadataReader &metadataReader);

signals:
    void statusChanged(const QString &status);
    // The viewer gave way to the reader screen.
    void replaced(QWidget *reader);
    void failed(const QString &status);

private:
    QCoro::Task<> _load();
    void _setStatus(const QString &status);
    void _fail(const QString &status);
    // Why the file is not in the library after its import.
    QString _importFailureText(AppDatabase &database) const;
    void _leave();

    WindowServices &_context;
    QString _filePath;
    bool _isSubWindow;
    MetadataReader _metadataReader;
    ReaderFactory _readerFactory;
    QString _status = QStringLiteral("Initializing...");
    bool _hasError = false;
    QLabel *_indicator;
    QLabel *_statusLabel;
    QPushButton *_leaveButton;
    QPointer<QWidget> _reader;
};
