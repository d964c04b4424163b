#pragma once

#include "core/database/tables/book.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class CachedFileExistence;
class ThemeManager;
class WindowServices;

// How a cover image fills its box.
enum class CoverFit {
    cover,   // fills the box, cropped to it (the grid)
    contain, // whole image inside the box
    fill,    // stretched to the box
};

// A book's cover: the cover image when both the cover file and the book
// file are on disk, otherwise (and when the image cannot be decoded) the
// generated cover of FakeBookCover. In the "true_dark_red" theme the image
// is recoloured into red ink on black; while the book opens, a dim
// "Opening..." overlay lies on top.
//
// File answers come from the hints, else from the window's existence cache
// (a fresh answer draws at once), else from a check started when the book's
// paths or the hints change; only the newest check counts, and until it
// ends an unknown answer counts as missing. Images are decoded off the GUI
// thread at decodeWidth pixels (CoverImageCache). The cover is drawn into a
// pixmap of its own, rebuilt only when what it shows changes.
class BookCover : public QWidget
{
    Q_OBJECT
public:
    enum class Content {
        generated, // the generated cover
        decoding,  // the image is being decoded (nothing drawn yet)
        image,     // the cover image
    };

    BookCover(CachedFileExistence &existence, ThemeManager &themes, QWidget *parent = nullptr);
    // With the window's existence cache and theme.
    explicit BookCover(WindowServices &context, QWidget *parent = nullptr);
    ~BookCover() override;

    const Book &book() const { return _book; }
    void setBook(const Book &book);
    double borderRadius() const { return _borderRadius; }
    void setBorderRadius(double radius);
    CoverFit fit() const { return _fit; }
    void setFit(CoverFit fit);
    // 360 when none.
    int decodeWidth() const;
    void setDecodeWidth(std::optional<int> width);
    void setFileExistsHint(std::optional<bool> exists);
    void setCoverExistsHint(std::optional<bool> exists);
    bool isOpening() const { return _opening; }
    void setOpening(bool opening);

    Content content() const { return _content; }
    // True once the file answers are final and a needed image is decoded
    // (or failed).
    bool isSettled() const { return _settled; }
    QImage image() const { return _image; }

    // Each pixel becomes pure red with alpha A − (0.2126 R + 0.7152 G +
    // 0.0722 B) on the 0..1 scale: dark ink turns opaque red, light paper
    // transparent.
    static QImage redInk(const QImage &image);

    QSize sizeHint() const override { return {120, 180}; }

signals:
    // What the cover shows changed (availability known, image decoded, the
    // opening mark on or off).
    void contentChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Availability
    {
        bool fileExists = false;
        bool coverExists = false;
    };

    void _loadAvailability();
    QCoro::Task<> _checkAvailability(quint64 generation, QString filePath, QString coverPath,
                                     std::optional<bool> fileHint, std::optional<bool> coverHint);
    void _applyAvailability(Availability availability, bool final);
    void _requestImage();
    void _setContent(Content content, bool settled);
    void _paintLayer(QPainter &painter, const QRectF &rect);
    void _paintOpeningOverlay(QPainter &painter, const QRectF &rect);
    QString _themeId() const;

    QPointer<CachedFileExistence> _existence;
    QPointer<ThemeManager> _themes;
    Book _book;
    bool _hasBook = false;
    double _borderRadius = 0;
    CoverFit _fit = CoverFit::cover;
    std::optional<int> _decodeWidth;
    std::optional<bool> _fileHint;
    std::optional<bool> _coverHint;
    bool _opening = false;

    quint64 _availabilityGeneration = 0;
    quint64 _imageGeneration = 0;
    Content _content = Content::generated;
    bool _settled = false;
    QImage _image;
    QImage _redImage;
    QPixmap _layer;
};
