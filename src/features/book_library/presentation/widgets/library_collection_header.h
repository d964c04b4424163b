#pragma once

#include <QWidget>

#include <functional>

// The header row of an open catalogue page: a back button and the
// catalogue's title.
class LibraryCollectionHeader : public QWidget
{
    Q_OBJECT
public:
    LibraryCollectionHeader(const QString &title, std::function<void()> back, QWidget *parent = nullptr);
};
