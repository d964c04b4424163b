#pragma once

#include <QWidget>

// The about page: licences and acknowledgments of the catalogues.
class AboutConfigView : public QWidget
{
    Q_OBJECT
public:
    explicit AboutConfigView(bool isMobile, QWidget *parent = nullptr);
};
