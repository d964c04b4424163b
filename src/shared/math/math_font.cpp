/*
 * Loads the bundled math font once for the process and answers the layout's questions from it
 * through HarfBuzz. The bytes stay in _data, and blob, face and font are built on them in that
 * order. Painting takes another route: rawFont loads the same bytes into a QRawFont, so glyph
 * indices found by the queries are valid there too.
 */
#include "shared/math/math_font.h"

#include "core/utils/log_categories.h"

#include <QFile>
#include <QHash>

const MathFont *MathFont::shared()
{
    // The initialiser runs once even when threads race for it. A failure is kept as nullptr and
    // not retried; a font that passes both checks is never deleted.
    static const MathFont *font = []() -> const MathFont * {
        QFile file(QStringLiteral(":/fonts/QuorvelMath.otf"));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcApp) << "Failed to load the math font:" << file.errorString();
            return nullptr;
        }
        auto *loaded = new MathFont(file.readAll());
        if (!hb_ot_math_has_data(loaded->_face)) {
            qCWarning(lcApp) << "Failed to load the math font: it has no MATH table";
            delete loaded;
            return nullptr;
        }
        return loaded;
    }();
    return font;
}

MathFont::MathFont(QByteArray data)
    : _data(std::move(data))
{
    // Read-only mode makes HarfBuzz use the bytes in place, so _data must outlive the blob and
    // stay unmodified.
    _blob = hb_blob_create(_data.constData(), unsigned(_data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    _face = hb_face_create(_blob, 0);
    _font = hb_font_create(_face);
    _upem = hb_face_get_upem(_face);
    // Unscaled: every value comes back in font units.
    hb_font_set_scale(_font, int(_upem), int(_upem));
    hb_ot_font_set_funcs(_font);
    hb_font_make_immutable(_font);
}

MathFont::~MathFont()
{
    hb_font_destroy(_font);
    hb_face_destroy(_face);
    hb_blob_destroy(_blob);
}

qreal MathFont::constant(hb_ot_math_constant_t which) const
{
    return hb_ot_math_get_constant(_font, which);
}

uint MathFont::glyphFor(char32_t codepoint) const
{
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(_font, codepoint, &glyph) ? glyph : 0;
}

MathFont::GlyphMetrics MathFont::metrics(uint glyph) const
{
    GlyphMetrics m;
    m.advance = hb_font_get_glyph_h_advance(_font, glyph);
    hb_glyph_extents_t extents{};
    // HarfBuzz's y axis points up and the extents' height is normally negative: a bearing of 700
    // with height -900 gives ascent 700 and descent 200. Without extents the ink fields stay 0.
    if (hb_font_get_glyph_extents(_font, glyph, &extents)) {
        m.left = extents.x_bearing;
        m.right = extents.x_bearing + extents.width;
        m.ascent = extents.y_bearing;
        m.descent = -(extents.y_bearing + extents.height);
    }
    m.italic = hb_ot_math_get_glyph_italics_correction(_font, glyph);
    m.topAccent = hb_ot_math_get_glyph_top_accent_attachment(_font, glyph);
    return m;
}

QList<MathFont::Variant> MathFont::variants(uint glyph, bool vertical) const
{
    QList<Variant> out;
    hb_ot_math_glyph_variant_t buffer[32];
    // Goes in as the buffer's capacity and comes back as the number filled; variants past the 32nd
    // are left out.
    unsigned int count = 32;
    hb_ot_math_get_glyph_variants(_font, glyph, vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR, 0, &count, buffer);
    for (unsigned int i = 0; i < count; ++i)
        out.append(Variant{buffer[i].glyph, qreal(buffer[i].advance)});
    return out;
}

QList<MathFont::Part> MathFont::assembly(uint glyph, bool vertical) const
{
    QList<Part> out;
    hb_ot_math_glyph_part_t buffer[16];
    unsigned int count = 16;
    hb_position_t italic = 0;
    hb_ot_math_get_glyph_assembly(_font, glyph, vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR, 0, &count, buffer, &italic);
    for (unsigned int i = 0; i < count; ++i) {
        out.append(Part{buffer[i].glyph, qreal(buffer[i].start_connector_length), qreal(buffer[i].end_connector_length),
                        qreal(buffer[i].full_advance), (buffer[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) != 0});
    }
    return out;
}

qreal MathFont::minConnectorOverlap(bool vertical) const
{
    return hb_ot_math_get_min_connector_overlap(_font, vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR);
}

QRawFont MathFont::rawFont(qreal pixelSize) const
{
    // Loading the font from memory is the costly part; each thread that
    // paints keeps one loaded copy and resizes copies of it. The copy is
    // never destroyed: at exit the font engines may be gone already.
    thread_local QRawFont *base = nullptr;
    // The size 16 is only a start, as each returned copy gets its own.
    if (!base)
        base = new QRawFont(_data, 16);
    QRawFont font = *base;
    font.setPixelSize(pixelSize);
    return font;
}
