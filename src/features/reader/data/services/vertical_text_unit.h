#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

// One laid-out unit of vertical text: a character (one code point), a merged
// run of alphanumerics, an image, a placeholder for content vertical mode
// does not lay out (pre, table), or a line break ("\n").
//
// A unit is a mutable record on purpose: extraction creates it, run merging
// replaces runs, and the layout writes `rect` and `pageIndex` in place. See
// the comment at the top of vertical_layout_engine.h for the invariants the
// engine keeps over a whole unit list.
struct VerticalTextUnit
{
    // Position in the chapter's unit list; always equal to the list index.
    int index = 0;
    // Paragraph node id ("<chapter path>_<paragraph index>").
    QString nodeId;
    // UTF-16 offset of the unit's first character in its paragraph's text
    // (the text without ruby readings).
    int offset = 0;
    // The unit's characters: one code point (two UTF-16 units for a
    // character outside the BMP), the joined run text, "\n" for a line
    // break, empty for images and placeholders.
    QString text;

    bool isParagraphStart = false;
    bool isParagraphEnd = false;
    bool isUprightPair = false; // exactly two alphanumerics, drawn upright
    bool isRotatedRun = false;  // three or more alphanumerics, drawn rotated

    // Image units. `imageBytes` are the file's bytes until decoding, then the
    // bytes the decoder displayed (a PNG re-encoding for exotic formats).
    bool isImage = false;
    QString imagePath;
    QByteArray imageBytes;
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
    bool isFullPageImage = false;

    // Box on its page in logical pixels; the zero rectangle until laid out.
    QRectF rect;
    // Page within the chapter, from 0.
    int pageIndex = 0;

    bool isLineBreak() const { return !isImage && text == QLatin1String("\n"); }
    // A unit made for pre or table content: no text, no image.
    bool isPlaceholder() const { return !isImage && text.isEmpty(); }

    bool operator==(const VerticalTextUnit &) const = default;
};
