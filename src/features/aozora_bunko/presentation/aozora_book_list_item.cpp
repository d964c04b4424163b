/*
 * Shows one book as a card with its texts on the left and a button on the right. The card keeps
 * its own copy of the book and sends it with readRequested() when the button is clicked. It does
 * not start an import or track one: its owner reports that through setImporting(), which sets the
 * button's label and whether it can be clicked.
 */
#include "features/aozora_bunko/presentation/aozora_book_list_item.h"

#include "features/aozora_bunko/presentation/aozora_number_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *aozoraMetadataChip(const QString &text, QWidget *parent)
{
    auto *chip = new QLabel(text, parent);
    chip->setObjectName(QStringLiteral("aozoraMetadataChip"));
    return chip;
}

} // namespace

AozoraBookListItem::AozoraBookListItem(AozoraBook book, QWidget *parent)
    : QFrame(parent)
    , _book(std::move(book))
{
    setObjectName(QStringLiteral("AozoraBookListItem"));
    // Drawn by the screen's style sheet (card, chips, button).
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    auto *column = new QVBoxLayout();
    column->setSpacing(4);

    auto *title = new QLabel(_book.title, this);
    title->setObjectName(QStringLiteral("aozoraBookTitle"));
    title->setWordWrap(true);
    // Plain text makes characters such as "<" in a title appear as they are instead of being read
    // as markup.
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    // Scales the inherited size, so a 10 point font becomes 11.5 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    if (!_book.subtitle.isEmpty()) {
        auto *subtitle = new QLabel(_book.subtitle, this);
        subtitle->setObjectName(QStringLiteral("aozoraBookSubtitle"));
        subtitle->setWordWrap(true);
        subtitle->setTextFormat(Qt::PlainText);
        column->addWidget(subtitle);
    }

    auto *chips = new QHBoxLayout();
    chips->setSpacing(6);
    chips->addWidget(aozoraMetadataChip(_book.authorLabel(), this));
    if (!_book.releaseDate.isEmpty())
        chips->addWidget(aozoraMetadataChip(_book.releaseDate, this));
    chips->addStretch(1);
    column->addLayout(chips);

    const QString stats = AozoraNumberTexts::bookStats(_book);
    if (!stats.isEmpty()) {
        _stats = new QLabel(stats, this);
        _stats->setObjectName(QStringLiteral("aozoraBookStats"));
        column->addWidget(_stats);
    }
    // The stretch gives the spare width to the texts; the button column has none.
    row->addLayout(column, 1);

    _read = new QPushButton(this);
    _read->setObjectName(QStringLiteral("aozoraRead"));
    _read->setMinimumWidth(96);
    connect(_read, &QPushButton::clicked, this, [this] { emit readRequested(_book); });
    row->addWidget(_read, 0, Qt::AlignVCenter);
    // Gives the button its first label, so it has to come after _read is created.
    setImporting(false);
}

void AozoraBookListItem::setImporting(bool importing)
{
    _read->setText(importing ? QStringLiteral("Importing") : QStringLiteral("Read"));
    // Disabling the button keeps a second request for this book from being sent while it is
    // importing.
    _read->setEnabled(!importing);
}
