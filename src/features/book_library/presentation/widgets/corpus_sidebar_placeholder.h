#pragma once

#include <QWidget>

// The Corpus tab's sidebar while its filters are being built: a "Coming
// soon" badge, what the panel will do, and a dimmed sample of the lists it
// will hold. The texts are fixed English.
class CorpusSidebarPlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit CorpusSidebarPlaceholder(QWidget *parent = nullptr);

signals:
    // A sample item was tapped (the drawer closes on it).
    void itemTapped();
};
