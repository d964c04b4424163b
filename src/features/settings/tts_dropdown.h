#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;

// A labelled drop-down of the read-aloud settings. The caller gives the
// items already labelled; the index of the chosen item goes to the change
// action. No selected item (index -1) shows the hint, as while the lists
// are still loading.
class TtsDropdown : public QWidget
{
    Q_OBJECT
public:
    struct Item
    {
        QString label;
        // Invalid for the "System default" entry.
        QVariant value;
    };

    TtsDropdown(const QString &label, bool compact, QWidget *parent = nullptr);

    std::function<void(int index)> onChanged;

    void setState(const QList<Item> &items, int selectedIndex, const QString &hint);

    QComboBox *comboBox() const { return _combo; }
    QString labelText() const;
    // The text the closed box shows: the chosen item's label or the hint.
    QString shownText() const;
    QStringList itemLabels() const;

private:
    QLabel *_label;
    QComboBox *_combo;
};
