#pragma once

#include <QToolButton>

// A small flat icon button of the selection menu's pages, painted from
// vector shapes so that it follows the page's text colour in every theme.
class MenuIconButton : public QToolButton
{
    Q_OBJECT
public:
    enum class Icon { back, copy, bookmark, bookmarkFilled, deleteRecord, pause, tryAi, manage, translate, signIn };

    MenuIconButton(Icon icon, const QString &toolTip, int iconSize = 16, QWidget *parent = nullptr);

    Icon icon() const { return _icon; }
    void setIcon(Icon icon);
    void setColor(const QColor &color);
    // A filled bookmark of the given size, for chips.
    static QIcon bookmarkIcon(const QColor &color, int size);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon _icon;
    int _iconSize;
    QColor _color;
};
