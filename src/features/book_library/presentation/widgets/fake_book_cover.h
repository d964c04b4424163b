#pragma once

#include "core/database/tables/book.h"
#include "features/book_library/presentation/widgets/cover_palette.h"

#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

// What a generated cover shows.
struct FakeBookCoverData
{
    QString title;
    std::optional<QString> author;
    QString format;

    bool operator==(const FakeBookCoverData &) const = default;
};

// The measures of a generated cover of a given size: text appears only on
// large covers (at least 65 wide and 90 high); padding and type sizes are
// proportional to the width and clamped.
struct FakeBookCoverLayout
{
    bool showsText = false;
    double iconSize = 0;
    double iconOpacity = 0;
    double sidePadding = 0;     // left and right
    double verticalPadding = 0; // top and bottom (1.2 × side padding)
    double titleSize = 0;
    double authorSize = 0;
    double formatSize = 0;
    int maxTitleLines = 2;
    double formatGap = 0; // between the format and the title (8 % of the height)

    static FakeBookCoverLayout forSize(double width, double height);
    bool operator==(const FakeBookCoverLayout &) const = default;
};

// A coloured card with the format, title and author, for books without a
// usable cover image. It paints into its own cached pixmap (rebuilt when
// the size, the texts or the theme change), so repainting it is a blit.
class FakeBookCover : public QWidget
{
    Q_OBJECT
public:
    explicit FakeBookCover(FakeBookCoverData data, QWidget *parent = nullptr);
    // The texts of a book, at whatever size the layout gives the widget.
    static FakeBookCover *fromBook(const Book &book, QWidget *parent = nullptr);

    const FakeBookCoverData &data() const { return _data; }
    void setData(const FakeBookCoverData &data);
    double borderRadius() const { return _borderRadius; }
    void setBorderRadius(double radius);
    QString themeId() const { return _themeId; }
    void setThemeId(const QString &themeId);

    // Paints a generated cover into rect, clipped to the radius.
    static void paint(QPainter &painter, const QRectF &rect, const FakeBookCoverData &data,
                      const CoverPalette &palette, double borderRadius);
    // The author line: the author, or "Unknown Author".
    static QString authorText(const std::optional<QString> &author);

    QSize sizeHint() const override { return {120, 180}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    FakeBookCoverData _data;
    double _borderRadius = 0;
    QString _themeId = QStringLiteral("light");
    QPixmap _layer;
};
