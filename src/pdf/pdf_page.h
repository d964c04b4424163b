#pragma once

// A page of an open PDF document: its 1-based number and its size in points
// (rotation applied). A page the engine could not load keeps its place as a
// blank page of its predecessor's size, without text.
struct PdfPage
{
    int pageNumber = 0;
    double width = 0;
    double height = 0;
    bool readable = true;
    bool loaded = false;

    bool isLoaded() const { return loaded; }
    bool operator==(const PdfPage &) const = default;
};
