#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QVBoxLayout;
class WindowContext;

// Opens a file that is not known to be in the library: it finds the library
// book with the same content or imports the file, then shows the reader for
// it. In a window of its own its way out closes the window ("Close Window"),
// otherwise it goes back to the library ("Back to Library").
class StandaloneBookViewer : public QWidget
{
    Q_OBJECT
public:
    StandaloneBookViewer(WindowContext &context, const QString &filePath, bool isInOwnWindow,
                         QWidget *parent = nullptr);

    QString filePath() const { return _filePath; }
    // The reader screen once the book is known; null before or on failure.
    QWidget *readerScreen() const { return _reader; }
    QString errorText() const { return _error; }

signals:
    void finished();

private:
    QCoro::Task<> _load();
    void _leave();

    WindowContext &_context;
    QString _filePath;
    bool _isInOwnWindow;
    QVBoxLayout *_layout;
    QLabel *_status;
    QWidget *_reader = nullptr;
    QString _error;
};
