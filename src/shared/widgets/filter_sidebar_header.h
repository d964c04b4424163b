#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The head of a catalogue's filter sidebar: a bold title, the result count
// taking the free width, and a flat reset button, in one row. The texts are
// the sidebar's to set (and to translate).
struct FilterSidebarHeader
{
    QLabel *title = nullptr;
    QLabel *count = nullptr;
    QPushButton *reset = nullptr;

    // Adds the row to `column`; the count and the button are named
    // "<name>ResultCount" and "<name>ResetButton".
    static FilterSidebarHeader addTo(QVBoxLayout *column, QWidget *parent, const QString &name);
    // A small bold section heading of such a sidebar.
    static QLabel *sectionLabel(const QString &text, QWidget *parent);
};
