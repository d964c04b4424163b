#pragma once

#include "catalogues/aozora/aozora_content_length_filter.h"

#include <QPointer>
#include <QWidget>

#include <map>

class AozoraFilterController;
class QLabel;
class QLineEdit;
class QPushButton;

// The Aozora Bunko page's filter panel beside the page: the search field,
// the length chips (choosing the selected one again clears it), sample
// authors and titles, the number of works found and a reset. Everything it
// shows and sets lives in the shared controller.
class AozoraFilterSidebar : public QWidget
{
    Q_OBJECT
public:
    // Ten of the catalogue's authors and titles.
    static const QStringList &sampleSearches();

    explicit AozoraFilterSidebar(AozoraFilterController *controller, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return _search; }
    QPushButton *lengthChip(AozoraContentLengthFilter filter) const { return _lengthChips.at(filter); }
    QPushButton *resetButton() const { return _reset; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _sync();
    void _retranslate();

    QPointer<AozoraFilterController> _controller;
    QLabel *_title;
    QLabel *_count;
    QLineEdit *_search;
    QLabel *_lengthSection;
    std::map<AozoraContentLengthFilter, QPushButton *> _lengthChips;
    QPushButton *_reset;
};
