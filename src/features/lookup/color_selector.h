#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class AppLocalizations;

// The row of highlight colours of the selection menu: five dots, or under
// the true-dark theme a scrolling row of the colours' names in red.
class ColorSelector : public QWidget
{
    Q_OBJECT
public:
    struct Entry
    {
        quint32 color;
        QString (*label)(const AppLocalizations &);
        const char *englishLabel;
    };
    static constexpr int kDotSize = 28;
    static constexpr int kDotSpacing = 12;

    // yellow, green, blue, pink, orange.
    static const QList<Entry> &palette();
    static QString labelOf(const Entry &entry, const AppLocalizations *texts);

    ColorSelector(std::function<void(quint32 color)> onColorSelected, const QString &themeId,
                  QWidget *parent = nullptr);

    bool isTrueDark() const { return _trueDark; }
    // Chooses the palette's colour at the index as a tap would.
    void select(int index);

private:
    QWidget *_buildColorDot(const Entry &entry, int index);

    std::function<void(quint32)> _onColorSelected;
    bool _trueDark = false;
};
