#pragma once

namespace Poppler {
class Page;
}

// The share of the page (0 to 1) that raster pictures cover where they are
// drawn: images, image masks and inline images, overlaps counted once, in
// whole points, cut to the page. Vector drawing and text count for nothing.
// The page's document must render through its QPainter backend: the page is
// played into a recorder that keeps only where pictures land, so nothing is
// rasterised (the pictures are still decoded). 0 when the page cannot be
// played.
double measurePdfPictureCoverage(const Poppler::Page &page);
