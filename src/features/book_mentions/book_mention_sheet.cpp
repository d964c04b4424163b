#include "features/book_mentions/book_mention_sheet.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kContextChars = 240; // the passage is shown cut around this length
}

BookMentionSheet::BookMentionSheet(std::optional<QString> bookUuid, QString contextText, QString title,
                                   QWidget *parent)
    : QDialog(parent), _bookUuid(std::move(bookUuid)), _contextText(std::move(contextText)), _title(std::move(title))
{
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(_title);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(_title, this);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    heading->setFont(font);
    heading->setWordWrap(true);
    heading->setObjectName(QStringLiteral("bookMentionTitle"));
    layout->addWidget(heading);
    QString passage = _contextText.simplified();
    if (passage.size() > kContextChars)
        passage = passage.left(kContextChars) + QChar(0x2026);
    auto *context = new QLabel(passage, this);
    context->setWordWrap(true);
    context->setObjectName(QStringLiteral("bookMentionContext"));
    layout->addWidget(context);
    auto *close = new QPushButton(tr("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(close, 0, Qt::AlignRight);
}

void BookMentionSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Bottom of the window it belongs to, full width.
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr) {
        const QRect frame = owner->geometry();
        const int height = std::min(sizeHint().height(), frame.height());
        setGeometry(frame.left(), frame.bottom() - height + 1, frame.width(), height);
    }
}

BookMentionSheet *showBookMentionSheet(QWidget *context, const std::optional<QString> &bookUuid,
                                       const QString &contextText, const QString &title)
{
    auto *sheet = new BookMentionSheet(bookUuid, contextText, title, context ? context->window() : nullptr);
    sheet->open();
    return sheet;
}
