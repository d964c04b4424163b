/*
 * Builds a row whose text column takes the spare width, so the two buttons sit at the far end. The
 * actions are fixed at construction: each goes through one shared helper that creates, names and
 * connects its button.
 */
#include "features/book_mentions/resource_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ResourceRow::ResourceRow(const QString &title, QWidget *status, std::function<void()> onGenerate,
                         std::function<void()> onClear, QWidget *parent)
    : QWidget(parent), _status(status)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("resourceTitle"));
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    texts->addWidget(heading);
    // The row becomes the status widget's parent and so deletes it along with itself. With a null
    // status the title stands alone and statusWidget() returns null.
    if (status) {
        status->setParent(this);
        texts->addWidget(status);
    }
    layout->addLayout(texts, 1);

    auto makeButton = [this, layout](const QString &text, const QString &name, std::function<void()> action) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setEnabled(bool(action));
        // Calling an empty std::function throws, so it is not connected at all: even if the button
        // is enabled from outside later, a click does nothing.
        if (action)
            connect(button, &QPushButton::clicked, this, [action] { action(); });
        layout->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    _generate = makeButton(QStringLiteral("Generate"), QStringLiteral("generate"), std::move(onGenerate));
    _clear = makeButton(QStringLiteral("Clear"), QStringLiteral("clear"), std::move(onClear));
}
