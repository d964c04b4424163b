#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

// The Explore tab's start page: one card per public catalogue (Aozora
// Bunko, Project Gutenberg) with a search field; opening a card hands the
// typed query (none when empty) to the screen.
class LibraryCollectionsView : public QWidget
{
    Q_OBJECT
public:
    using OpenCallback = std::function<void(std::optional<QString> query)>;
    LibraryCollectionsView(OpenCallback openAozora, OpenCallback openGutenberg, QWidget *parent = nullptr);

    QLineEdit *aozoraSearch() const { return _aozoraSearch; }
    QLineEdit *gutenbergSearch() const { return _gutenbergSearch; }

private:
    QWidget *_card(const QString &title, const QString &description, QLineEdit *search, OpenCallback open);

    QLineEdit *_aozoraSearch;
    QLineEdit *_gutenbergSearch;
};
