#pragma once

#include <QWidget>

#include <functional>

class QLabel;

// The reader's right-hand AI panel in its least form: it shows the
// selection the reader hands it (or a hint while nothing is selected) and
// a close control. The conversation itself comes with the AI features;
// the reader already hands the panel what they need to start from.
class ReaderSidePanel : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString selectedText;
        QString contextText;
        bool hasSelection = false;
        QString bookUuid;
        QString chapterPath;
        std::function<void()> onClose;
    };

    explicit ReaderSidePanel(Inputs inputs, QWidget *parent = nullptr);

    // A new selection (the reader calls this on every selection change).
    void setSelection(const QString &selectedText, const QString &contextText, bool hasSelection);
    QString shownText() const;
    bool hasSelection() const { return _inputs.hasSelection; }
    QWidget *closeButton() const { return _close; }

private:
    Inputs _inputs;
    QLabel *_text = nullptr;
    QWidget *_close = nullptr;
};
