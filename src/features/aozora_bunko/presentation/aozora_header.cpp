/*
 * Shows the catalogue's size beside a reload button. It holds no catalogue data: the owner pushes
 * the count and loading flag in through setCount(), and a click goes out as reloadRequested().
 */
#include "features/aozora_bunko/presentation/aozora_header.h"

#include "features/aozora_bunko/presentation/aozora_number_texts.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

AozoraHeader::AozoraHeader(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AozoraHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _count = new QLabel(this);
    _count->setObjectName(QStringLiteral("aozoraCatalogCount"));
    QFont font = _count->font();
    font.setWeight(QFont::DemiBold);
    _count->setFont(font);
    // The label takes all spare width, which keeps the button at the right edge.
    row->addWidget(_count, 1);
    _reload = new QPushButton(this);
    _reload->setObjectName(QStringLiteral("aozoraReload"));
    _reload->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
    connect(_reload, &QPushButton::clicked, this, &AozoraHeader::reloadRequested);
    row->addWidget(_reload);
    _retranslate();
}

// While loading, the count is ignored; otherwise 17000 reads "17,000 readable works in catalog".
void AozoraHeader::setCount(qint64 count, bool loading)
{
    _count->setText(loading ? QStringLiteral("Loading public catalog")
                            : AozoraNumberTexts::groupedCount(count) + QStringLiteral(" readable works in catalog"));
}

void AozoraHeader::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _reload->setText(texts ? texts->reload() : QStringLiteral("Reload"));
}

// Only the button's text is refreshed; the count label keeps what setCount() last wrote.
void AozoraHeader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _retranslate();
}
