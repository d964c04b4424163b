#include "features/book_library/presentation/widgets/library_collections_view.h"

#include "l10n/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LibraryCollectionsView::LibraryCollectionsView(OpenCallback openAozora, OpenCallback openGutenberg, QWidget *parent)
    : QWidget(parent)
    , _aozoraSearch(new QLineEdit(this))
    , _gutenbergSearch(new QLineEdit(this))
{
    setObjectName(QStringLiteral("LibraryCollectionsView"));
    const AppLocalizations *texts = AppLocalizations::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 96);
    column->setSpacing(20);
    auto *heading = new QLabel(texts ? texts->exploreTab() : QStringLiteral("Explore"), this);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(24);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    column->addWidget(heading);
    auto *row = new QHBoxLayout();
    row->setSpacing(20);
    _aozoraSearch->setObjectName(QStringLiteral("aozoraSearch"));
    _gutenbergSearch->setObjectName(QStringLiteral("gutenbergSearch"));
    row->addWidget(_card(texts ? texts->exploreAozoraTitle() : QStringLiteral("Aozora Bunko"),
                         texts ? texts->exploreAozoraDescription()
                               : QStringLiteral("Classic Japanese literature in the public domain, collected by "
                                                "volunteers."),
                         _aozoraSearch, std::move(openAozora)));
    row->addWidget(_card(texts ? texts->exploreGutenbergTitle() : QStringLiteral("Project Gutenberg"),
                         texts ? texts->exploreGutenbergDescription()
                               : QStringLiteral("Over 70,000 free eBooks of world literature in the public domain."),
                         _gutenbergSearch, std::move(openGutenberg)));
    column->addLayout(row);
    column->addStretch(1);
}

QWidget *LibraryCollectionsView::_card(const QString &title, const QString &description, QLineEdit *search,
                                       OpenCallback open)
{
    const AppLocalizations *texts = AppLocalizations::of(parentWidget());
    auto *card = new QFrame(this);
    card->setProperty("themeRole", QStringLiteral("card"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setMaximumWidth(420);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto *name = new QLabel(title, card);
    QFont nameFont = name->font();
    nameFont.setPixelSize(18);
    nameFont.setBold(true);
    name->setFont(nameFont);
    column->addWidget(name);
    auto *text = new QLabel(description, card);
    text->setWordWrap(true);
    column->addWidget(text);
    search->setParent(card);
    search->setClearButtonEnabled(true);
    column->addWidget(search);
    auto *button = new QPushButton(texts ? texts->exploreOpen() : QStringLiteral("Open"), card);
    column->addWidget(button, 0, Qt::AlignRight);
    const auto go = [search, open] {
        const QString query = search->text().trimmed();
        open(query.isEmpty() ? std::nullopt : std::optional<QString>(query));
    };
    connect(button, &QPushButton::clicked, card, go);
    connect(search, &QLineEdit::returnPressed, card, go);
    return card;
}
