#pragma once

#include <QWidget>

#include <vector>

class QPushButton;
class QVariantAnimation;

// The library screen's four tabs as equal pills in a rounded container at
// most 480 wide; the selected pill is raised and its label bold. Tapping a
// pill reports its index.
class DesktopTabSwitcher : public QWidget
{
    Q_OBJECT
public:
    explicit DesktopTabSwitcher(QWidget *parent = nullptr);

    void setLabels(const QStringList &labels);
    void setCurrentIndex(int index);
    int currentIndex() const { return _current; }
    QPushButton *pill(int index) const { return _pills.at(size_t(index)); }
    QSize sizeHint() const override;

signals:
    void tabSelected(int index);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _place();

    std::vector<QPushButton *> _pills;
    int _current = 0;
    double _highlightX = 0;
    QVariantAnimation *_animation;
};
