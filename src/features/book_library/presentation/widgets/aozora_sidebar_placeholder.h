#pragma once

#include <QWidget>

// The Explore tab's drawer in compact windows, where the catalogue pages
// show their filters above their lists: the catalogue's name and where its
// filters are.
class AozoraSidebarPlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit AozoraSidebarPlaceholder(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
};
