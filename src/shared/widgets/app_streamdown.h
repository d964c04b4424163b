#pragma once

#include <QTextBrowser>

// Markdown shown read-only (AI answers, notes), scrolling inside its box.
class AppStreamdown : public QTextBrowser
{
    Q_OBJECT
public:
    explicit AppStreamdown(const QString &markdown = QString(), QWidget *parent = nullptr);

    void setData(const QString &markdown);
    QString data() const { return _markdown; }

private:
    QString _markdown;
};
