#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class PdfDocument;

// A PDF file to be opened: the file path and a password provider. open()
// opens it on a worker thread: asks the provider while the file is locked
// (again after a wrong password), enumerates the pages, then makes the
// PdfDocument. documentChanged() tells when the document is open or the
// opening failed (errorString()). Passwords are never stored or logged; the
// bytes that unlocked the file stay in memory for the render threads only.
class PdfDocumentRef : public QObject
{
    Q_OBJECT

public:
    // Answers the typed password, or nothing when the user cancels;
    // afterWrongPassword is set when the previous answer did not unlock.
    using PasswordProvider = std::function<QCoro::Task<std::optional<QString>>(bool afterWrongPassword)>;

    static QString passwordProtectedMessage() { return QStringLiteral("This PDF is protected by a password."); }
    static QString noReadablePagesMessage() { return QStringLiteral("This PDF has no readable pages."); }

    PdfDocumentRef(QString filePath, PasswordProvider passwordProvider, QObject *parent = nullptr);
    ~PdfDocumentRef() override;

    QString filePath() const { return _filePath; }
    // Starts opening once; later calls do nothing.
    void open();
    bool isOpening() const { return _opening; }
    // The open document (owned by this reference), or null.
    PdfDocument *document() const { return _document.get(); }
    bool hasFailed() const { return !_error.isEmpty(); }
    // Set when the opening failed: "Could not open this PDF: " and the reason,
    // the password message, or the no-pages message.
    QString errorString() const { return _error; }
    // Set when the opening failed because the file is no readable PDF (the
    // engine refused it, or it has no readable page), not for a password
    // that was not given.
    bool isUnreadable() const { return _unreadable; }
    // Render threads of the document (1 to 4; the default uses the machine's).
    void setRenderThreads(int count) { _renderThreads = count; }

signals:
    void documentChanged();

private:
    QCoro::Task<> _open();
    void _fail(const QString &error, bool unreadable = false);

    const QString _filePath;
    PasswordProvider _passwordProvider;
    std::unique_ptr<PdfDocument> _document;
    QString _error;
    bool _unreadable = false;
    bool _opening = false;
    bool _started = false;
    int _renderThreads = 0;
};
