#pragma once

#include <QByteArray>
#include <QList>
#include <QRawFont>

#include <hb-ot.h>
#include <hb.h>

// The OpenType math font of formulas (bundled at ":/fonts/QuorvelMath.otf")
// read through HarfBuzz: its MATH constants, glyph metrics, italic
// corrections, accent attachments, and the size variants and assemblies of
// stretchy glyphs. All values are in font units; callers scale them by
// pixel size / unitsPerEm. The font depends only on the bundled file, so one
// instance serves the whole process; reading it is thread-safe.
class MathFont
{
public:
    struct GlyphMetrics
    {
        qreal advance = 0;
        qreal left = 0;   // ink's left edge from the origin
        qreal right = 0;  // ink's right edge from the origin
        qreal ascent = 0; // ink above the baseline
        qreal descent = 0; // ink below the baseline (positive down)
        qreal italic = 0;
        qreal topAccent = 0; // where an accent centres over the glyph
    };
    struct Variant
    {
        uint glyph;
        qreal advance; // the size along the stretch direction
    };
    struct Part
    {
        uint glyph;
        qreal startConnector;
        qreal endConnector;
        qreal fullAdvance;
        bool extender;
    };

    // The shared font; nullptr when the bundled file cannot be read.
    static const MathFont *shared();

    ~MathFont();
    MathFont(const MathFont &) = delete;
    MathFont &operator=(const MathFont &) = delete;

    qreal unitsPerEm() const { return _upem; }
    qreal constant(hb_ot_math_constant_t which) const;
    // 0 when the font has no glyph for the character.
    uint glyphFor(char32_t codepoint) const;
    GlyphMetrics metrics(uint glyph) const;
    // Larger forms, smallest first (the glyph itself first).
    QList<Variant> variants(uint glyph, bool vertical) const;
    QList<Part> assembly(uint glyph, bool vertical) const;
    qreal minConnectorOverlap(bool vertical) const;

    // The font for painting at a pixel size; for the GUI thread.
    QRawFont rawFont(qreal pixelSize) const;

private:
    explicit MathFont(QByteArray data);

    QByteArray _data;
    hb_blob_t *_blob = nullptr;
    hb_face_t *_face = nullptr;
    hb_font_t *_font = nullptr;
    qreal _upem = 1000;
};
