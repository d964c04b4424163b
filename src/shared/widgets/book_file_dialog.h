#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class QWidget;

// The open dialog for book files (EPUB, MOBI, AZW, PDF) over the parent's
// window, used by the library import and by linking a mention to a file.
class BookFileDialog
{
public:
    // The chosen paths; empty when the person cancelled or the window went
    // away. An empty title keeps the dialog's own.
    static QCoro::Task<QStringList> pick(QWidget *parent, QString objectName, QString title, bool several);
};
