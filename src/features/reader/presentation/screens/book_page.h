#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class WindowServices;

// The page a reader screen shows of its book until its reading view exists:
// the book's title and format, and whether its file can be read. In the
// window of the library (not a window of its own) it offers the way back.
class BookPage : public QWidget
{
    Q_OBJECT
public:
    BookPage(WindowServices &context, const QString &filePath, const QString &bookUuid, const QString &format,
             bool isInOwnWindow, QWidget *parent = nullptr);

    QString filePath() const { return _filePath; }
    QString bookUuid() const { return _bookUuid; }
    QString format() const { return _format; }
    bool isInOwnWindow() const { return _isInOwnWindow; }
    QString bookTitle() const { return _title; }
    // Whether the file was found and readable.
    bool isLoaded() const { return _loaded; }
    // Empty when the file could be read.
    QString loadError() const { return _loadError; }

protected:
    WindowServices &_context;

private:
    QString _filePath;
    QString _bookUuid;
    QString _format;
    bool _isInOwnWindow;
    QString _title;
    bool _loaded = false;
    QString _loadError;
};
