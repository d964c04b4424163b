#pragma once

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QPushButton;

// Asks where read-aloud should start when its stored place lies in another
// chapter than the page shown. Dismissible: Cancel, Escape or closing the
// window give no answer.
class TtsPositionMismatchDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Choice { readFromCurrentPage, resumeLastPlayback };
    // The dialog's result codes of the two answers (Rejected: none).
    static constexpr int kReadFromCurrentPage = 2;
    static constexpr int kResumeLastPlayback = 3;

    explicit TtsPositionMismatchDialog(QWidget *parent = nullptr);

    // Opens the dialog over parent and answers the choice; none when it was
    // dismissed or its window went away.
    static QCoro::Task<std::optional<Choice>> ask(QWidget *parent);

    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *readFromCurrentPageButton() const { return _readFromCurrentPage; }
    QPushButton *resumeLastPlaybackButton() const { return _resume; }

private:
    QPushButton *_cancel = nullptr;
    QPushButton *_readFromCurrentPage = nullptr;
    QPushButton *_resume = nullptr;
};
