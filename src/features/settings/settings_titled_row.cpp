/*
 * Lays out one settings row once, in the constructor: two stacked labels that take the free width,
 * then the control handed in by the caller.
 */
#include "features/settings/settings_titled_row.h"

#include "core/theme/color_scheme.h"
#include "core/theme/themed_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SettingsTitledRow::SettingsTitledRow(const QString &title, const QString &subtitle, QWidget *trailing,
                                     const ColorScheme &, QWidget *parent)
    : QWidget(parent)
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *t = new QLabel(title, this);
    t->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 500;"));
    auto *s = new QLabel(subtitle, this);
    s->setWordWrap(true);
    // A role, not a colour: the row follows a live theme switch.
    ThemedStyle::set(s, QStringLiteral("QLabel { font-size: 13px; color: {onSurfaceVariant}; }"));
    texts->addWidget(t);
    texts->addWidget(s);
    // Stretch 1 against 0 for the control gives the spare width to the texts, so the controls of
    // stacked rows line up on the right.
    h->addLayout(texts, 1);
    // The layout makes the row the parent of the control, whatever parent it was created with.
    h->addWidget(trailing, 0, Qt::AlignVCenter);
}
