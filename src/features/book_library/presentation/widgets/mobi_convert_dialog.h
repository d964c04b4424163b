#pragma once

#include "features/book_library/presentation/widgets/mobi_convert_decision.h"

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QCheckBox;
class QLabel;

// Asks whether MOBI or AZW files should be converted to EPUB before they are
// imported: names the file (or gives the number of files), offers Skip and
// Convert and a "Remember my choice" box. Storing a remembered choice is the
// caller's business.
class MobiConvertDialog : public QDialog
{
    Q_OBJECT
public:
    MobiConvertDialog(int fileCount, const QString &fileName, QWidget *parent = nullptr);

    // Opens the dialog modally over parent; the decision, or none when it
    // was dismissed without a button (Escape, the window's close button).
    static QCoro::Task<std::optional<MobiConvertDecision>> show(QWidget *parent, int fileCount, QString fileName);
    using QDialog::show;

    int fileCount() const { return _fileCount; }
    QString fileName() const { return _fileName; }
    bool rememberChoice() const { return _rememberChoice; }
    // Set once Skip or Convert closed the dialog.
    std::optional<MobiConvertDecision> decision() const { return _decision; }
    QString descriptionText() const;

private:
    void _finish(bool convert);

    int _fileCount = 0;
    QString _fileName;
    bool _rememberChoice = false;
    std::optional<MobiConvertDecision> _decision;
    QLabel *_description = nullptr;
    QCheckBox *_remember = nullptr;
};
