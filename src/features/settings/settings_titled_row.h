#pragma once

#include <QWidget>

struct ColorScheme;

// A settings row: a title over a muted, wrapping subtitle on the left and a
// control (a switch, a picker) centred on the right.
class SettingsTitledRow : public QWidget
{
public:
    SettingsTitledRow(const QString &title, const QString &subtitle, QWidget *trailing, const ColorScheme &scheme,
                      QWidget *parent = nullptr);
};
