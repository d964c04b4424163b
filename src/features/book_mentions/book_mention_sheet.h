#pragma once

#include <QDialog>
#include <QString>

#include <optional>

// The sheet a tap on a marked book title opens: the title, the passage it
// was found in and the book it was found in. It slides up from the bottom
// of the window it is opened over and is modal to that window.
class BookMentionSheet : public QDialog
{
    Q_OBJECT
public:
    BookMentionSheet(std::optional<QString> bookUuid, QString contextText, QString title, QWidget *parent = nullptr);

    const QString &title() const { return _title; }
    const QString &contextText() const { return _contextText; }
    const std::optional<QString> &bookUuid() const { return _bookUuid; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::optional<QString> _bookUuid;
    QString _contextText;
    QString _title;
};

// Opens the sheet for `title` over `context`'s window and returns at once
// (the sheet deletes itself when closed). Answers the sheet.
BookMentionSheet *showBookMentionSheet(QWidget *context, const std::optional<QString> &bookUuid,
                                       const QString &contextText, const QString &title);
