/*
 * Shows the state of the book list in one line and passes a click on the button on as
 * reloadRequested. setState stores the values and _render turns them into text, so a language
 * change can redraw from the stored values without asking the list again. The header neither loads
 * nor counts anything itself.
 */
#include "features/gutenberg/presentation/gutenberg_header.h"

#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

GutenbergHeader::GutenbergHeader(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("gutenbergHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    _summary = new QLabel(this);
    _summary->setObjectName(QStringLiteral("gutenbergSummary"));
    QFont strong = _summary->font();
    strong.setBold(true);
    _summary->setFont(strong);
    _available = new QLabel(this);
    _available->setObjectName(QStringLiteral("gutenbergAvailable"));
    _available->setForegroundRole(QPalette::PlaceholderText);
    _reload = new QPushButton(this);
    _reload->setObjectName(QStringLiteral("gutenbergReload"));
    row->addWidget(_summary);
    row->addWidget(_available);
    row->addStretch(1);
    row->addWidget(_reload);
    connect(_reload, &QPushButton::clicked, this, &GutenbergHeader::reloadRequested);
    // Until setState is called this shows the defaults: not loading, with both counts 0.
    _render();
}

void GutenbergHeader::setState(bool loading, qint64 total, qint64 available)
{
    _loading = loading;
    _total = total;
    _availableCount = available;
    _render();
}

void GutenbergHeader::_render()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    // Counts are grouped the English way in any interface language: 70000 reads "70,000".
    const QLocale numbers(QLocale::English);
    _reload->setText(texts ? texts->reload() : QStringLiteral("Reload"));
    // While loading, the stored counts are not shown; the second label is emptied and hidden until
    // a later call with loading false.
    if (_loading) {
        _summary->setText(texts ? texts->gutenbergSearchingCatalog() : QStringLiteral("Searching catalog"));
        _available->clear();
        _available->hide();
        return;
    }
    const QString total = numbers.toString(_total);
    const QString available = numbers.toString(_availableCount);
    _summary->setText(texts ? texts->gutenbergMatchingBooks(total) : total + QStringLiteral(" matching EPUB books"));
    _available->setText(texts ? texts->gutenbergBooksAvailable(available)
                              : available + QStringLiteral(" books available"));
    // Undoes the hide() of an earlier loading state; new text alone would leave the label
    // invisible.
    _available->show();
}

void GutenbergHeader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _render();
}
