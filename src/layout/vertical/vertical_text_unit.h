#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

// What an image unit knows of its picture: the file, the decode and the
// sizing hints. Only image units have one, so the units every character
// needs stay small.
struct VerticalImageRecord
{
    // The file inside the book (archive path).
    QString path;
    // The file's bytes until decoding, then the bytes the decoder displayed
    // (a PNG re-encoding for exotic formats).
    QByteArray bytes;
    std::optional<QImage> image;
    double intrinsicWidth = 0.0;
    double intrinsicHeight = 0.0;

    // Sizing hints from the node's style and attributes, in logical pixels
    // (absolute values) or as fractions 0..1 of the page (percentages).
    std::optional<double> cssWidth;
    std::optional<double> cssHeight;
    std::optional<double> cssMaxWidth;
    std::optional<double> cssMaxHeight;
    std::optional<double> widthFraction;
    std::optional<double> heightFraction;
    std::optional<double> maxWidthFraction;
    std::optional<double> maxHeightFraction;
    // Cover-like image: alone and centred on a page of its own.
    bool isFullPage = false;

    bool isDecoded() const { return image.has_value(); }
    // Bytes the decoder has not seen yet.
    bool awaitsDecode() const { return !image && !bytes.isEmpty(); }

    bool operator==(const VerticalImageRecord &) const = default;
};

// One laid-out unit of vertical text: a character (one code point), a merged
// run of alphanumerics, an image, a placeholder for content vertical mode
// does not lay out (pre, table), or a line break ("\n").
//
// A unit is a mutable record on purpose: extraction creates it, run merging
// replaces runs, and the layout writes `rect` and `pageIndex` in place. See
// the comment at the top of vertical_layout_engine.h for the invariants the
// engine keeps over a whole unit list.
//
// One unit per character: it holds only what every character needs. The
// texts of units are shared (one string per distinct character and per
// paragraph id), and an image's data lives in a record of its own.
struct VerticalTextUnit
{
    // Paragraph node id ("<chapter path>_<paragraph index>").
    QString nodeId;
    // The unit's characters: one code point (two UTF-16 units for a
    // character outside the BMP), the joined run text, "\n" for a line
    // break, empty for images and placeholders.
    QString text;
    // The picture of an image unit; none for every other unit. Copies of a
    // unit share it, so a decode written into it is seen by all of them.
    std::shared_ptr<VerticalImageRecord> picture;
    // Box on its page in logical pixels; the zero rectangle until laid out.
    QRectF rect;
    // Position in the chapter's unit list; always equal to the list index.
    int index = 0;
    // UTF-16 offset of the unit's first character in its paragraph's text
    // (the text without ruby readings).
    int offset = 0;
    // Page within the chapter, from 0.
    int pageIndex = 0;

    bool isParagraphStart = false;
    bool isParagraphEnd = false;
    bool isUprightPair = false; // exactly two alphanumerics, drawn upright
    bool isRotatedRun = false;  // three or more alphanumerics, drawn rotated

    bool isImage() const { return picture != nullptr; }
    bool isFullPageImage() const { return picture && picture->isFullPage; }
    bool isLineBreak() const { return !picture && text.size() == 1 && text.at(0) == QLatin1Char('\n'); }
    // A unit made for pre or table content: no text, no image.
    bool isPlaceholder() const { return !picture && text.isEmpty(); }

    // Pictures compare by content, not by record.
    bool operator==(const VerticalTextUnit &other) const
    {
        const bool samePicture = picture == other.picture
                                 || (picture && other.picture && *picture == *other.picture);
        return samePicture && nodeId == other.nodeId && text == other.text && rect == other.rect
               && index == other.index && offset == other.offset && pageIndex == other.pageIndex
               && isParagraphStart == other.isParagraphStart && isParagraphEnd == other.isParagraphEnd
               && isUprightPair == other.isUprightPair && isRotatedRun == other.isRotatedRun;
    }
};
