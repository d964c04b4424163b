/*
 * Creates the widgets of a sidebar's head and hands back plain pointers to them, with the title
 * and count still empty for the caller to fill. The widgets belong to the given parent and the row
 * to the column, so the returned struct owns nothing and can be copied freely.
 */
#include "shared/widgets/filter_sidebar_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FilterSidebarHeader FilterSidebarHeader::addTo(QVBoxLayout *column, QWidget *parent, const QString &name)
{
    FilterSidebarHeader header;
    auto *row = new QHBoxLayout();
    header.title = new QLabel(parent);
    QFont titleFont = header.title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    header.title->setFont(titleFont);
    row->addWidget(header.title);
    header.count = new QLabel(parent);
    header.count->setObjectName(name + QStringLiteral("ResultCount"));
    // The stretch pushes the reset button to the row's far end.
    row->addWidget(header.count, 1);
    header.reset = new QPushButton(parent);
    header.reset->setObjectName(name + QStringLiteral("ResetButton"));
    header.reset->setFlat(true);
    row->addWidget(header.reset);
    column->addLayout(row);
    return header;
}

QLabel *FilterSidebarHeader::sectionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setBold(true);
    label->setFont(font);
    return label;
}
