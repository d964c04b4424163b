#pragma once

#include <QList>
#include <QString>

#include <optional>

// Where an outline entry or an internal link goes. Parameters are the
// destination's own numbers in page points, y up, in the order of its kind:
// "XYZ" [left, top, zoom], "Fit" and "FitB" [], "FitH" and "FitBH" [top],
// "FitV" and "FitBV" [left], "FitR" [left, bottom, right, top].
struct PdfDestination
{
    int pageNumber = 0; // 1-based
    QString kind;
    QList<double> parameters;
    bool operator==(const PdfDestination &) const = default;
};

struct PdfOutlineNode
{
    QString title;
    std::optional<PdfDestination> destination;
    QList<PdfOutlineNode> children;
    bool operator==(const PdfOutlineNode &) const = default;
};

// A link area on a page (points, y up): an internal destination or a URL.
struct PdfLink
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    std::optional<PdfDestination> destination;
    QString url;
    bool operator==(const PdfLink &) const = default;
};
