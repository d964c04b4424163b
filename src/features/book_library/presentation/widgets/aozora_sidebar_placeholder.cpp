/*
 * Builds a small column of two labels, a bold title and a hint, and keeps the title in the current
 * language. The constructor gives the labels object names and then runs _retranslate, which finds
 * the title by its name; changeEvent runs the same step again later.
 */
#include "features/book_library/presentation/widgets/aozora_sidebar_placeholder.h"

#include "l10n/app_localizations.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

AozoraSidebarPlaceholder::AozoraSidebarPlaceholder(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AozoraSidebarPlaceholder"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 20, 16, 16);
    column->setSpacing(8);
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    QFont font = title->font();
    font.setPixelSize(16);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    auto *text = new QLabel(QStringLiteral("Search and filters are above the list."), this);
    text->setObjectName(QStringLiteral("placeholderText"));
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
    // Comes last because it looks the title label up by object name and uses the result without a
    // null check.
    _retranslate();
}

void AozoraSidebarPlaceholder::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    findChild<QLabel *>(QStringLiteral("placeholderTitle"))
        ->setText(texts ? texts->exploreAozoraTitle() : QStringLiteral("Aozora Bunko"));
}

void AozoraSidebarPlaceholder::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new parent counts too, since the texts are looked up starting from this widget.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _retranslate();
}
