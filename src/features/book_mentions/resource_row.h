#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

// One derived resource of a book or chapter: a title, a status widget under
// it, and the text buttons "Generate" and "Clear", each disabled when its
// action is absent.
class ResourceRow : public QWidget
{
    Q_OBJECT
public:
    ResourceRow(const QString &title, QWidget *status, std::function<void()> onGenerate,
                std::function<void()> onClear, QWidget *parent = nullptr);

    QPushButton *generateButton() const { return _generate; }
    QPushButton *clearButton() const { return _clear; }
    QWidget *statusWidget() const { return _status; }

private:
    QWidget *_status = nullptr;
    QPushButton *_generate = nullptr;
    QPushButton *_clear = nullptr;
};
