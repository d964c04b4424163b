#pragma once

#include "catalogues/aozora/aozora_content_length_filter.h"

#include <QPointer>
#include <QWidget>

#include <map>

class AozoraFilterController;
class QLabel;
class QLineEdit;
class QPushButton;

// The Aozora Bunko screen's filters above the list in compact windows: the
// search field, the length chips, the sample authors and titles and a
// reset, all on the shared controller.
class AozoraFilterPanel : public QWidget
{
    Q_OBJECT
public:
    explicit AozoraFilterPanel(AozoraFilterController *controller, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return _search; }
    QPushButton *lengthChip(AozoraContentLengthFilter filter) const { return _lengthChips.at(filter); }
    QPushButton *sampleChip(int index) const { return _samples.value(index); }
    QPushButton *resetButton() const { return _reset; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _sync();
    void _retranslate();

    QPointer<AozoraFilterController> _controller;
    QLineEdit *_search;
    QLabel *_lengthSection;
    std::map<AozoraContentLengthFilter, QPushButton *> _lengthChips;
    QList<QPushButton *> _samples;
    QPushButton *_reset;
};
