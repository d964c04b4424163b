#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class CompactFilterChip;
class GutenbergFilterController;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

// The Gutenberg filters above the list in compact windows: the search field
// (Enter searches) and one row of chips per filter (language, category,
// bookshelf, popularity, format), and a reset. Everything lives in the
// shared controller, as with the sidebar of wide windows.
class GutenbergFilterPanel : public QWidget
{
    Q_OBJECT
public:
    // How many of the catalogue's bookshelves get a chip.
    static constexpr int bookshelfChips = 12;

    explicit GutenbergFilterPanel(GutenbergFilterController *controller, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return _search; }
    QPushButton *resetButton() const { return _reset; }
    // The chip with this label in the row of that name ("language",
    // "category", "bookshelf", "downloads", "format"); null when none.
    CompactFilterChip *chip(const QString &row, const QString &label) const;
    QStringList chipLabels(const QString &row) const;

protected:
    void changeEvent(QEvent *event) override;

private:
    struct ChipRow
    {
        QString name;
        QHBoxLayout *layout = nullptr;
        std::vector<CompactFilterChip *> chips;
    };

    ChipRow &_addRow(const QString &name);
    CompactFilterChip *_addChip(ChipRow &row, const QString &label, std::function<void()> onTap);
    void _sync();
    void _rebuildBookshelves();
    void _retranslate();

    QPointer<GutenbergFilterController> _controller;
    QLineEdit *_search;
    QPushButton *_reset;
    std::vector<ChipRow> _rows;
    QStringList _shownBookshelves;
};
