#include "features/book_library/presentation/widgets/library_collection_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

LibraryCollectionHeader::LibraryCollectionHeader(const QString &title, std::function<void()> back, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LibraryCollectionHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("collectionBackButton"));
    button->setAutoRaise(true);
    button->setArrowType(Qt::LeftArrow);
    connect(button, &QToolButton::clicked, this, [back] { back(); });
    row->addWidget(button);
    auto *label = new QLabel(title, this);
    QFont font = label->font();
    font.setPixelSize(20);
    font.setBold(true);
    label->setFont(font);
    row->addWidget(label, 1);
}
