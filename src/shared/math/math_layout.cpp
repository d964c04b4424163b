/*
 * Turns a list of parsed atoms into one box of positioned glyphs, rules and text. The static entry
 * point builds a short-lived layout object and calls list, which settles spacing and asks atom for
 * the box of each atom that is not a space. Kinds with a body call list again with a style derived
 * from their own, so the recursion follows the formula's nesting. Each box is built around its own
 * baseline and moved only when its caller places it; since y grows downwards, raising something
 * means a negative offset. The object's fields are only read along the way, and what changes with
 * depth is the style passed down.
 */
#include "shared/math/math_layout.h"

#include "shared/math/math_font.h"

#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

// TeX's spacing between atom classes (ord op bin rel open close punct
// inner): 1 thin, 2 medium, 3 thick; negative only in display and text style.
constexpr int spacing[8][8] = {
    {0, 1, -2, -3, 0, 0, 0, -1},
    {1, 1, 0, -3, 0, 0, 0, -1},
    {-2, -2, 0, 0, -2, 0, 0, -2},
    {-3, -3, 0, 0, -3, 0, 0, -3},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, -2, -3, 0, 0, 0, -1},
    {-1, -1, 0, -1, -1, -1, -1, -1},
    {-1, 1, -2, -3, -1, 0, -1, -1},
};

// The enum's order of declaration is also the order of the table's rows and columns, so the two
// must change together.
int index(MathClass c)
{
    return int(c);
}

// Decodes through UCS-4 so that a math alphabet letter beyond U+FFFF comes back whole and not as
// half a surrogate pair. Empty text gives 0.
char32_t firstCodepoint(const QString &text)
{
    if (text.isEmpty())
        return 0;
    return text.toUcs4().value(0);
}

} // namespace

MathLayout::MathLayout(const MathFont &font, qreal pixelSize, const QFont &textFont)
    : _font(font)
    , _pixelSize(pixelSize)
    , _textFont(textFont)
{
}

// The outermost style is level 0 for display or 1 for text, not cramped; the styles further down
// derive from it or are set by the atoms.
MathBox MathLayout::layout(const MathFont &font, const MathList &list, bool displayStyle, qreal pixelSize,
                           const QFont &textFont)
{
    MathLayout layout(font, pixelSize, textFont);
    return layout.list(list, Style{displayStyle ? 0 : 1, false});
}

// Levels 0 and 1 share the full size, while 2 and 3 take the font's percentages of it: a base of
// 20 px and a scale of 70 give 14 px at level 2.
qreal MathLayout::size(Style style) const
{
    if (style.level == 2)
        return _pixelSize * _font.constant(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN) / 100.0;
    if (style.level == 3)
        return _pixelSize * _font.constant(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN) / 100.0;
    return _pixelSize;
}

// Converts font units to pixels at the style's size: 250 units with 1000 per em at 20 px become 5
// px. Percentages, and values compared in font units, must be read from _font directly instead.
qreal MathLayout::constant(int which, Style style) const
{
    return _font.constant(hb_ot_math_constant_t(which)) * size(style) / _font.unitsPerEm();
}

qreal MathLayout::axis(Style style) const
{
    return constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, style);
}

// Sets atoms side by side on one baseline in two passes. The first fixes the classes, the second
// adds spacing and places boxes; they can't be merged, because whether a bin stays binary also
// depends on the atom after it.
MathBox MathLayout::list(const MathList &atoms, Style style) const
{
    MathBox out;
    const qreal mu = size(style) / 18.0;
    // Classes after TeX's rule: a bin that cannot be binary is an ord.
    std::vector<MathClass> classes;
    classes.reserve(atoms.size());
    for (const MathAtom &a : atoms)
        classes.push_back(a.mathClass);
    int previous = -1;
    for (size_t i = 0; i < atoms.size(); ++i) {
        // Explicit spaces don't count as neighbours: classes on both sides of one still see each
        // other, here and in the second pass.
        if (atoms[i].kind == MathAtom::Kind::space)
            continue;
        MathClass &c = classes[i];
        if (c == MathClass::bin) {
            // A leading bin, as in -x, has no left operand.
            if (previous < 0)
                c = MathClass::ord;
            else {
                const MathClass p = classes[size_t(previous)];
                if (p == MathClass::bin || p == MathClass::op || p == MathClass::rel || p == MathClass::open
                    || p == MathClass::punct)
                    c = MathClass::ord;
            }
        } else if ((c == MathClass::rel || c == MathClass::close || c == MathClass::punct) && previous >= 0
                   && classes[size_t(previous)] == MathClass::bin) {
            // Here the bin before lacks its right operand, so it is demoted after the fact.
            classes[size_t(previous)] = MathClass::ord;
        }
        previous = int(i);
    }
    // The same for a bin that ends the list, as in a+.
    if (previous >= 0 && classes[size_t(previous)] == MathClass::bin)
        classes[size_t(previous)] = MathClass::ord;

    qreal x = 0;
    previous = -1;
    for (size_t i = 0; i < atoms.size(); ++i) {
        const MathAtom &a = atoms[i];
        if (a.kind == MathAtom::Kind::space) {
            x += a.amount * mu;
            continue;
        }
        if (previous >= 0) {
            const int space = spacing[index(classes[size_t(previous)])][index(classes[i])];
            // In a=b the pair ord and rel reads -3, which gives 5 mu in text style and nothing
            // inside a script.
            if (space > 0 || (space < 0 && !style.isScript())) {
                const int amount = std::abs(space);
                // The codes 1, 2 and 3 stand for 3, 4 and 5 mu. At 18 px one mu is 1 px, so a+b
                // gets 4 px on each side of the plus.
                x += (amount == 1 ? 3 : amount == 2 ? 4 : 5) * mu;
            }
        }
        const MathBox box = atom(a, style);
        // Placing a box clears the receiver's singleGlyph mark, so a list of one glyph gets its
        // traits copied back afterwards. This is what lets a braced letter still be treated as a
        // character by scripts and accents.
        const bool single = atoms.size() == 1 && box.singleGlyph;
        out.place(box, x, 0);
        x += box.width;
        if (single) {
            out.singleGlyph = true;
            out.italic = box.italic;
            out.topAccent = box.topAccent;
        }
        previous = int(i);
    }
    // Negative spaces can take x below zero; the width is held at 0, while the items stay where
    // they were placed.
    out.width = std::max<qreal>(x, 0);
    return out;
}

// The width is the glyph's advance, but height and depth are its ink, so they can be negative: ink
// lying wholly above the baseline has a negative depth.
MathBox MathLayout::glyphBox(uint glyph, qreal pixelSize) const
{
    const MathFont::GlyphMetrics m = _font.metrics(glyph);
    const qreal s = pixelSize / _font.unitsPerEm();
    MathBox box;
    box.width = m.advance * s;
    box.height = m.ascent * s;
    box.depth = m.descent * s;
    box.singleGlyph = true;
    box.italic = m.italic * s;
    box.topAccent = m.topAccent * s;
    MathPaintItem item;
    item.kind = MathPaintItem::Kind::glyph;
    item.glyph = glyph;
    item.pixelSize = pixelSize;
    box.items.append(item);
    return box;
}

// Only a single character found in the math font yields a box marked as one glyph. Other text goes
// through textRun, whose boxes are unmarked, so scripts are attached to them as to any larger box.
MathBox MathLayout::glyphs(const QString &text, Style style) const
{
    const QList<uint> codepoints = text.toUcs4();
    if (codepoints.size() == 1) {
        if (const uint glyph = _font.glyphFor(codepoints.front()))
            return glyphBox(glyph, size(style));
    }
    return textRun(text, style, false);
}

// A run of upright text: the math font's glyphs when it has all of them
// (so it matches the formula), else the text font.
MathBox MathLayout::textRun(const QString &text, Style style, bool mathFontOnly) const
{
    const qreal pixelSize = size(style);
    QList<uint> glyphs;
    bool complete = true;
    for (const uint c : text.toUcs4()) {
        const uint glyph = _font.glyphFor(c == '\t' || c == '\n' ? ' ' : c);
        if (!glyph) {
            complete = false;
            break;
        }
        glyphs.append(glyph);
    }
    MathBox box;
    // Unless mathFontOnly is set, one missing character sends the whole run to the text font, so a
    // word is not mixed from two fonts.
    if (complete || mathFontOnly) {
        qreal x = 0;
        for (const uint glyph : glyphs) {
            const MathBox g = glyphBox(glyph, pixelSize);
            box.place(g, x, 0);
            x += g.width;
        }
        box.width = x;
        return box;
    }
    QFont font = _textFont;
    // QFont takes whole pixel sizes above zero, so 11.7 becomes 12 and very small sizes stop at 1.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    const QFontMetricsF metrics(font);
    box.width = metrics.horizontalAdvance(text);
    // These are the font's line metrics and not the ink, so a run's height doesn't depend on its
    // letters.
    box.height = metrics.ascent();
    box.depth = metrics.descent();
    MathPaintItem item;
    item.kind = MathPaintItem::Kind::text;
    item.text = text;
    item.font = font;
    box.items.append(item);
    return box;
}

// Builds the nucleus for the atom's kind, then attaches scripts if there are some. Big operators
// return early because they choose between limits and side scripts themselves, and would otherwise
// get their scripts twice.
MathBox MathLayout::atom(const MathAtom &a, Style style) const
{
    MathBox nucleus;
    switch (a.kind) {
    case MathAtom::Kind::symbol:
        // An empty symbol still gives a box, so scripts can hang on nothing.
        nucleus = a.text.isEmpty() ? MathBox{} : glyphs(a.text, style);
        break;
    case MathAtom::Kind::group:
        nucleus = list(a.body, style);
        break;
    case MathAtom::Kind::text:
        nucleus = textRun(a.text, style, false);
        break;
    case MathAtom::Kind::bigOperator:
        return bigOperator(a, style);
    case MathAtom::Kind::fraction:
        nucleus = fraction(a, style);
        break;
    case MathAtom::Kind::radical:
        nucleus = radical(a, style);
        break;
    case MathAtom::Kind::leftRight:
        nucleus = leftRight(a, style);
        break;
    case MathAtom::Kind::accent:
        nucleus = accent(a, style);
        break;
    case MathAtom::Kind::overline:
        nucleus = bar(a, style, true);
        break;
    case MathAtom::Kind::underline:
        nucleus = bar(a, style, false);
        break;
    case MathAtom::Kind::space:
        // The list has already turned a space into movement and doesn't ask for its box.
        return {};
    case MathAtom::Kind::array:
        nucleus = array(a, style);
        break;
    }
    if (!a.hasSup && !a.hasSub)
        return nucleus;
    return scripts(std::move(nucleus), a, style, false);
}

// Here u is how far the superscript's baseline rises above the nucleus's and v how far the
// subscript's falls below it. Both start from the nucleus, grow to the font's minimum shifts, and
// are then pushed apart if the scripts come too close.
MathBox MathLayout::scripts(MathBox nucleus, const MathAtom &a, Style style, bool isOperator) const
{
    const bool charNucleus = nucleus.singleGlyph;
    const qreal italic = charNucleus ? nucleus.italic : 0;
    MathBox sup;
    MathBox sub;
    if (a.hasSup)
        sup = list(a.sup, style.script());
    if (a.hasSub)
        sub = list(a.sub, style.sub());
    const Style scriptStyle = style.script();

    qreal u = 0;
    qreal v = 0;
    // A larger box ties its scripts to its own top and bottom, so an exponent on a tall fraction
    // sits near the upper corner. A single glyph starts from 0 and relies on the font's shifts
    // below.
    if (!charNucleus) {
        u = nucleus.height - constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, scriptStyle);
        v = nucleus.depth + constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, scriptStyle);
    }
    if (a.hasSup) {
        // The last term keeps the superscript's lowest ink at a minimum height above the baseline,
        // so a deep superscript is raised further.
        u = std::max({u,
                      style.cramped ? constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED, style)
                                    : constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP, style),
                      sup.depth + constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, style)});
    }
    if (a.hasSub) {
        // The last term keeps the subscript's top below a limit: a height of 9 with a limit of 6
        // needs a shift of at least 3.
        v = std::max({v, constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, style),
                      sub.height - constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX, style)});
    }
    if (a.hasSup && a.hasSub) {
        // Take u 8, superscript depth 2, subscript height 7 and v 3: the gap is 6 - 4 = 2. With a
        // minimum of 4, v becomes 5. If the superscript's bottom, now at 6, should reach 7, psi is
        // 1 and both scripts move up by it: u 9, v 4. The gap stays 4, since both move equally.
        const qreal gap = (u - sup.depth) - (sub.height - v);
        const qreal minGap = constant(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, style);
        if (gap < minGap) {
            v += minGap - gap;
            const qreal psi = constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT, style) - (u - sup.depth);
            if (psi > 0) {
                u += psi;
                v -= psi;
            }
        }
    }
    MathBox out;
    out.place(nucleus, 0, 0);
    const qreal supX = nucleus.width + (isOperator ? italic : italic);
    // An operator's subscript is pulled left by the italic correction to follow the slant. With
    // width 10 and correction 3 the scripts start at 13 and 7; on an ordinary glyph the subscript
    // would start at 10.
    const qreal subX = nucleus.width - (isOperator ? italic : 0);
    qreal right = nucleus.width;
    if (a.hasSup) {
        out.place(sup, supX, -u);
        right = std::max(right, supX + sup.width);
    }
    if (a.hasSub) {
        out.place(sub, subX, v);
        right = std::max(right, subX + sub.width);
    }
    // The scripts stand one above the other, so the wider reach counts and not their sum.
    out.width = right + constant(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, style);
    return out;
}

// Picks and centres the operator's glyph, or sets its name as text, then hands the result to
// limits or scripts. A name is not centred and stays on the baseline.
MathBox MathLayout::bigOperator(const MathAtom &a, Style style) const
{
    MathBox nucleus;
    if (a.operatorName) {
        nucleus = textRun(a.text, style, false);
    } else {
        const uint base = _font.glyphFor(firstCodepoint(a.text));
        if (!base) {
            nucleus = glyphs(a.text, style);
        } else {
            uint glyph = base;
            if (style.isDisplay()) {
                // Both sides of the comparison are in font units, so the constant is read
                // unscaled. The loop keeps the first variant that is tall enough, or the last one
                // when none is.
                const qreal minHeight = _font.constant(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT);
                const QList<MathFont::Variant> variants = _font.variants(base, true);
                for (const MathFont::Variant &variant : variants) {
                    glyph = variant.glyph;
                    if (variant.advance >= minHeight)
                        break;
                }
            }
            nucleus = glyphBox(glyph, size(style));
            // Centred on the axis.
            const qreal shift = (nucleus.height - nucleus.depth) / 2 - axis(style);
            // A positive shift lowers the glyph. With height 12, depth 2 and axis 3 the shift is 5
            // - 3 = 2, giving height 10 and depth 4, whose middle lies 3 above the baseline, on
            // the axis.
            MathBox centred;
            centred.place(nucleus, 0, shift);
            centred.width = nucleus.width;
            centred.italic = nucleus.italic;
            // Placing the glyph cleared this mark, and without it the italic correction would be
            // ignored by the script and limit code.
            centred.singleGlyph = true;
            centred.height = nucleus.height - shift;
            centred.depth = nucleus.depth + shift;
            nucleus = centred;
        }
    }
    if (!a.hasSup && !a.hasSub)
        return nucleus;
    if (a.limits && style.isDisplay())
        return limits(std::move(nucleus), a, style);
    return scripts(std::move(nucleus), a, style, true);
}

// Stacks nucleus and limits, each centred in the widest of the three. An absent limit is an empty
// box of width 0 and doesn't affect the result.
MathBox MathLayout::limits(MathBox nucleus, const MathAtom &a, Style style) const
{
    const qreal italic = nucleus.singleGlyph ? nucleus.italic : 0;
    MathBox sup;
    MathBox sub;
    if (a.hasSup)
        sup = list(a.sup, style.script());
    if (a.hasSub)
        sub = list(a.sub, style.sub());
    const qreal width = std::max({nucleus.width, sup.width, sub.width});
    MathBox out;
    out.place(nucleus, (width - nucleus.width) / 2, 0);
    if (a.hasSup) {
        // The font asks for both a clear gap and a baseline distance, and the larger need wins:
        // depth 2, gap 3 and least rise 7 give a rise of 7, leaving 5 clear.
        const qreal rise = std::max(constant(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, style) + sup.depth,
                                    constant(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN, style));
        // The upper limit moves right by half the italic correction and the lower one left by as
        // much, following a slanted operator.
        out.place(sup, (width - sup.width) / 2 + italic / 2, -(nucleus.height + rise));
    }
    if (a.hasSub) {
        const qreal drop = std::max(constant(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN, style) + sub.height,
                                    constant(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN, style));
        out.place(sub, (width - sub.width) / 2 - italic / 2, nucleus.depth + drop);
    }
    out.width = width;
    return out;
}

MathBox MathLayout::fraction(const MathAtom &a, Style style) const
{
    // Sizes, shifts and gaps below all come from this style and not the surrounding one. A forced
    // style replaces the level but keeps the cramping it was given.
    Style own = style;
    if (a.fractionStyle == 1)
        own = Style{0, style.cramped};
    else if (a.fractionStyle == 2)
        own = Style{1, style.cramped};
    const MathBox numerator = list(a.body, own.numerator());
    const MathBox denominator = list(a.second, own.denominator());
    const bool display = own.isDisplay();
    const qreal axisHeight = axis(own);
    qreal u = 0;
    qreal v = 0;
    qreal thickness = 0;
    // Without a rule only the distance between the two parts matters. A shortfall is split evenly:
    // a gap of 2 with a minimum of 6 moves each part by 2.
    if (a.binom) {
        u = constant(display ? HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP : HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP, own);
        v = constant(display ? HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN : HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN, own);
        const qreal minGap = constant(display ? HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN : HB_OT_MATH_CONSTANT_STACK_GAP_MIN, own);
        const qreal gap = (u - numerator.depth) - (denominator.height - v);
        if (gap < minGap) {
            u += (minGap - gap) / 2;
            v += (minGap - gap) / 2;
        }
    } else {
        thickness = constant(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, own);
        u = constant(display ? HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP, own);
        v = constant(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN, own);
        const qreal numGap = constant(display ? HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN, own);
        const qreal denGap = constant(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN, own);
        // Keeps the numerator's ink clear of the rule, which is centred on the axis. With axis 5,
        // thickness 1, gap 2 and numerator depth 3 the shift is at least 5 + 0.5 + 2 + 3 = 10.5.
        u = std::max(u, axisHeight + thickness / 2 + numGap + numerator.depth);
        // The axis counts the other way here, as the rule lies above the baseline: height 8, gap
        // 2, axis 5 and thickness 1 need at least 5.5.
        v = std::max(v, denominator.height + denGap - axisHeight + thickness / 2);
    }
    // TeX's null delimiter space on each side.
    const qreal pad = 0.12 * size(own);
    const qreal inner = std::max(numerator.width, denominator.width);
    MathBox out;
    out.place(numerator, pad + (inner - numerator.width) / 2, -u);
    out.place(denominator, pad + (inner - denominator.width) / 2, v);
    if (!a.binom)
        out.addRule(QRectF(pad, -axisHeight - thickness / 2, inner, thickness));
    out.width = inner + 2 * pad;
    // The parentheses are sized from the finished stack, so its width, height and depth must be
    // settled by now.
    if (a.binom)
        return wrapInDelimiters(out, QStringLiteral("("), QStringLiteral(")"), own);
    return out;
}

// Measures the body first, fetches a sign tall enough for body, gap and rule, and hangs the sign
// so that its top meets the rule. The body keeps its baseline at 0, which makes it the baseline of
// the whole radical.
MathBox MathLayout::radical(const MathAtom &a, Style style) const
{
    const MathBox body = list(a.body, style.crampedStyle());
    const qreal thickness = constant(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, style);
    qreal gap = constant(style.isDisplay() ? HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP
                                           : HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP, style);
    const qreal extra = constant(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, style);
    const qreal target = body.height + body.depth + gap + thickness;
    MathBox sign;
    if (const uint glyph = _font.glyphFor(0x221A))
        sign = stretched(glyph, target, size(style));
    else
        sign = textRun(QStringLiteral("√"), style, false);
    const qreal total = sign.height + sign.depth;
    // Signs come in steps and may be too tall; half the surplus goes above the body and half stays
    // below. For body height 10, depth 2, gap 2 and rule 1 the target is 15. A sign of 19 makes
    // the gap 4, and reaches 2 below the body's ink.
    if (total > target)
        gap += (total - target) / 2;
    const qreal ruleTop = body.height + gap + thickness;
    // The sign's top meets the rule's top.
    const qreal dy = sign.height - ruleTop;

    MathBox out;
    qreal x = 0;
    if (a.hasIndex) {
        // The degree is set at the smallest level, whatever the style around it.
        const MathBox degree = list(a.second, Style{3, false});
        const qreal before = constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE, style);
        const qreal after = constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE, style);
        const qreal raise = _font.constant(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT) / 100.0;
        const qreal signBottom = dy + sign.depth;
        // The raise is a share of the sign's full height, counted from its bottom: 60 percent of
        // 20 puts the degree's baseline 12 above it.
        out.place(degree, before, signBottom - raise * total);
        // The kern after the degree is usually negative and tucks it over the sign. The limit
        // keeps the sign from starting left of the box when the degree is narrow.
        x = std::max<qreal>(0, before + degree.width + after);
    }
    out.place(sign, x, dy);
    x += sign.width;
    out.addRule(QRectF(x, -ruleTop, body.width, thickness));
    out.place(body, x, 0);
    // The extra ascender is blank room above the rule, so it is added to the height without
    // painting.
    out.height = std::max(out.height, ruleTop + extra);
    out.width = x + body.width;
    return out;
}

// Finds a vertical form of at least the wanted height, in pixels: first a single variant, then an
// assembly of parts, and the last variant if the font has no assembly. The result is not centred,
// so callers must place it by its height and depth.
MathBox MathLayout::stretched(uint glyph, qreal total, qreal pixelSize) const
{
    const qreal s = pixelSize / _font.unitsPerEm();
    const QList<MathFont::Variant> variants = _font.variants(glyph, true);
    uint chosen = glyph;
    for (const MathFont::Variant &variant : variants) {
        chosen = variant.glyph;
        // Measures the variant's ink and not its listed advance, because the box returned is
        // measured by ink too.
        const MathFont::GlyphMetrics m = _font.metrics(variant.glyph);
        if ((m.ascent + m.descent) * s >= total)
            return glyphBox(variant.glyph, pixelSize);
    }
    const QList<MathFont::Part> parts = _font.assembly(glyph, true);
    if (parts.isEmpty())
        return glyphBox(chosen, pixelSize);

    // Repeat the extenders until the assembly can reach the size, then
    // share the overlap between the joints.
    const qreal minOverlap = _font.minConnectorOverlap(true);
    const qreal target = total / s;
    int repeats = 0;
    QList<MathFont::Part> sequence;
    // Starts with no extenders and adds one round at a time. The cap ends the loop for assemblies
    // that can't grow, such as those without extenders.
    for (; repeats < 200; ++repeats) {
        sequence.clear();
        for (const MathFont::Part &part : parts) {
            for (int r = 0; r < (part.extender ? repeats : 1); ++r)
                sequence.append(part);
        }
        qreal longest = 0;
        for (const MathFont::Part &part : sequence)
            longest += part.fullAdvance;
        // With the least overlap at every joint this is the longest the sequence can get; parts
        // have one joint fewer than their number.
        longest -= minOverlap * (sequence.size() - 1);
        if (longest >= target)
            break;
    }
    qreal sum = 0;
    qreal maxOverlap = 1e9;
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        sum += sequence[i].fullAdvance;
        // Two neighbours can overlap no further than the shorter of their facing connectors, and
        // one overlap serves all joints, so the tightest joint decides.
        if (i > 0)
            maxOverlap = std::min({maxOverlap, sequence[i - 1].endConnector, sequence[i].startConnector});
    }
    const qsizetype joints = std::max<qsizetype>(1, sequence.size() - 1);
    // Four parts summing to 1000 with target 850 share 150 over 3 joints, 50 each. If connectors
    // allow only 40, the length becomes 880, above the target. The inner max keeps the upper bound
    // from falling below the lower one, which std::clamp requires.
    qreal overlap = std::clamp((sum - target) / joints, minOverlap, std::max(minOverlap, maxOverlap));
    const qreal length = sum - overlap * (sequence.size() - 1);

    // Parts run bottom to top; the box's baseline is at its bottom for now.
    MathBox out;
    qreal bottom = 0; // font units above the assembly's bottom
    qreal width = 0;
    for (const MathFont::Part &part : sequence) {
        const MathFont::GlyphMetrics m = _font.metrics(part.glyph);
        MathBox g = glyphBox(part.glyph, pixelSize);
        // The part's ink bottom sits at `bottom`.
        out.place(g, 0, -(bottom + m.descent) * s);
        width = std::max(width, g.width);
        bottom += part.fullAdvance - overlap;
    }
    // Replaces the height gathered from the ink with the computed length.
    out.height = length * s;
    out.depth = 0;
    out.width = width;
    return out;
}

MathBox MathLayout::delimiter(const QString &character, qreal total, Style style) const
{
    // An empty delimiter paints nothing but keeps TeX's null delimiter space, the same 0.12 of the
    // size that pads a fraction.
    if (character.isEmpty()) {
        MathBox none;
        none.width = 0.12 * size(style);
        return none;
    }
    const uint glyph = _font.glyphFor(firstCodepoint(character));
    MathBox box = glyph ? stretched(glyph, total, size(style)) : textRun(character, style, false);
    // Stretched forms stand at any height on the baseline, so they are centred on the axis here.
    // An assembly of height 40 and depth 0 with axis 5 moves down 15, leaving height 25 and depth
    // 15.
    const qreal shift = (box.height - box.depth) / 2 - axis(style);
    MathBox out;
    out.place(box, 0, shift);
    out.height = box.height - shift;
    out.depth = box.depth + shift;
    out.width = box.width;
    return out;
}

MathBox MathLayout::wrapInDelimiters(const MathBox &inner, const QString &left, const QString &right, Style style) const
{
    const qreal a = axis(style);
    // Delimiters are symmetric about the axis, so they must cover twice the farther reach. Height
    // 20, depth 4 and axis 5 reach 15 up and 9 down, which asks for 30.
    const qreal total = 2 * std::max(inner.height - a, inner.depth + a);
    const MathBox open = delimiter(left, total, style);
    const MathBox close = delimiter(right, total, style);
    MathBox out;
    out.place(open, 0, 0);
    out.place(inner, open.width, 0);
    out.place(close, open.width + inner.width, 0);
    out.width = open.width + inner.width + close.width;
    return out;
}

MathBox MathLayout::leftRight(const MathAtom &a, Style style) const
{
    return wrapInDelimiters(list(a.body, style), a.text, a.text2, style);
}

// Places a mark over the body without changing the body's width or baseline. The result is not
// marked as a single glyph, so scripts on an accented letter follow the box rules.
MathBox MathLayout::accent(const MathAtom &a, Style style) const
{
    const MathBox body = list(a.body, style.crampedStyle());
    const char32_t mark = firstCodepoint(a.text);
    uint glyph = _font.glyphFor(mark);
    // A mark the font lacks is dropped and the body is returned bare.
    if (!glyph)
        return body;
    const qreal s = size(style) / _font.unitsPerEm();
    // Wide hats and tildes take the variant that spans the body.
    if (a.stretchy) {
        // Nine tenths of the body is wide enough: a 20 px body accepts 18 px of ink. When no
        // variant gets there the last one is used.
        for (const MathFont::Variant &variant : _font.variants(glyph, false)) {
            glyph = variant.glyph;
            const MathFont::GlyphMetrics m = _font.metrics(variant.glyph);
            if ((m.right - m.left) * s >= body.width * 0.9)
                break;
        }
    }
    const MathFont::GlyphMetrics m = _font.metrics(glyph);
    const MathBox accentBox = glyphBox(glyph, size(style));
    const qreal accentBase = constant(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, style);
    // The mark's own height already suits a body as tall as the font's accent base. Only the
    // excess raises it, so height 12 over a base of 9 lifts it by 3, and lower bodies leave it in
    // place.
    const qreal raise = std::max<qreal>(0, body.height - accentBase);
    const qreal attach = body.singleGlyph ? body.topAccent : body.width / 2;
    // Combining marks often have their ink left of the origin, so the ink's middle is used. Ink
    // from -6 to -2 px is centred at -4; with an attachment at 5 the mark is placed at 9 and its
    // ink centres on 5.
    const qreal accentCentre = (m.left + m.right) / 2 * s;
    MathBox out;
    out.place(body, 0, 0);
    out.place(accentBox, attach - accentCentre, -raise);
    out.width = body.width;
    return out;
}

MathBox MathLayout::bar(const MathAtom &a, Style style, bool over) const
{
    // Only a line above cramps the body, as it is the one that limits room for superscripts.
    const MathBox body = list(a.body, over ? style.crampedStyle() : style);
    MathBox out;
    out.place(body, 0, 0);
    if (over) {
        const qreal gap = constant(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, style);
        const qreal thickness = constant(HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS, style);
        const qreal extra = constant(HB_OT_MATH_CONSTANT_OVERBAR_EXTRA_ASCENDER, style);
        out.addRule(QRectF(0, -(body.height + gap + thickness), body.width, thickness));
        // Must follow addRule, which has brought the height up to the rule's top; the extra is
        // blank room beyond it.
        out.height += extra;
    } else {
        const qreal gap = constant(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP, style);
        const qreal thickness = constant(HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS, style);
        const qreal extra = constant(HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER, style);
        out.addRule(QRectF(0, body.depth + gap, body.width, thickness));
        out.depth += extra;
    }
    out.width = body.width;
    return out;
}

// Lays out the cells first, because a column's width depends on its widest cell in all rows. Rows
// are then stacked downwards in a grid, and the grid is centred on the axis, padded and given the
// delimiters its environment name calls for.
MathBox MathLayout::array(const MathAtom &a, Style style) const
{
    const QString &env = a.environment;
    const bool aligned = env == QLatin1String("aligned");
    const bool cases = env == QLatin1String("cases");
    // Aligned sets its cells in display style. The other environments lower display to text style
    // and keep script levels as they are.
    const Style cellStyle = aligned ? Style{0, style.cramped} : Style{style.level == 0 ? 1 : style.level, style.cramped};
    const qreal em = size(style);

    std::vector<std::vector<MathBox>> cells;
    size_t columns = 0;
    for (const std::vector<MathList> &row : a.rows) {
        std::vector<MathBox> boxes;
        for (size_t c = 0; c < row.size(); ++c) {
            // In aligned, every second column starts with what it is aligned
            // on (a relation), so it gets an empty ord before it for spacing.
            if (aligned && c % 2 == 1 && !row[c].empty()) {
                MathList withLead;
                withLead.reserve(row[c].size() + 1);
                // The default mathClass is ord and the group's body is empty, so it takes no
                // width. A cell starting with = then gets the 5 mu that ord and rel ask for,
                // instead of none at the start of a list.
                MathAtom lead;
                lead.kind = MathAtom::Kind::group;
                withLead.push_back(lead);
                withLead.insert(withLead.end(), row[c].begin(), row[c].end());
                boxes.push_back(list(withLead, cellStyle));
            } else {
                boxes.push_back(list(row[c], cellStyle));
            }
        }
        // Rows may differ in length; the longest sets the number of columns.
        columns = std::max(columns, boxes.size());
        cells.push_back(std::move(boxes));
    }
    std::vector<qreal> widths(columns, 0);
    for (const auto &row : cells) {
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].width);
    }
    // Struts: TeX's 12pt baselines at 10pt, larger in cases; \jot in aligned.
    const qreal stretch = cases ? 1.2 : 1.0;
    const qreal strutHeight = 0.85 * em * stretch;
    const qreal strutDepth = 0.35 * em * stretch;
    const qreal rowGap = aligned ? 0.3 * em : 0;
    auto columnGap = [&](size_t before) -> qreal {
        // Columns of aligned go in pairs that meet at the relation, so a pair has no gap inside
        // and 2 em after it. Four columns get gaps of 0, 2 em and 0.
        if (aligned)
            return before % 2 == 0 ? 0 : 2 * em;
        return em;
    };
    auto alignment = [&](size_t column) -> int { // -1 left, 0 centre, 1 right
        if (cases)
            return -1;
        if (aligned)
            return column % 2 == 0 ? 1 : -1;
        return 0;
    };

    MathBox grid;
    qreal y = 0; // baseline of the current row, from the top of the grid
    qreal totalWidth = 0;
    for (size_t c = 0; c < columns; ++c)
        totalWidth += widths[c] + (c + 1 < columns ? columnGap(c) : 0);
    for (size_t r = 0; r < cells.size(); ++r) {
        // The struts are a minimum that keeps rows of low cells evenly spaced; a taller cell
        // enlarges only its own row.
        qreal height = strutHeight;
        qreal depth = strutDepth;
        for (const MathBox &cell : cells[r]) {
            height = std::max(height, cell.height);
            depth = std::max(depth, cell.depth);
        }
        // Moves from the row's top to its baseline before the cells are placed; the depth and the
        // row gap follow afterwards.
        y += height;
        qreal x = 0;
        // Covers every column even in a short row, whose missing cells just stay blank.
        for (size_t c = 0; c < columns; ++c) {
            if (c < cells[r].size()) {
                const MathBox &cell = cells[r][c];
                const int align = alignment(c);
                const qreal dx = align < 0 ? 0 : align > 0 ? widths[c] - cell.width : (widths[c] - cell.width) / 2;
                grid.place(cell, x + dx, y);
            }
            x += widths[c] + (c + 1 < columns ? columnGap(c) : 0);
        }
        y += depth + (r + 1 < cells.size() ? rowGap : 0);
    }
    // Centre the grid on the axis.
    const qreal total = y;
    MathBox out;
    // The grid was built with its top at y = 0; move it so its middle is on the axis.
    out.place(grid, 0, -(total / 2 + axis(style)));
    // Uses the rows' full extent with struts, not the ink: a total of 40 with axis 5 gives height
    // 25 and depth 15.
    out.height = total / 2 + axis(style);
    out.depth = total / 2 - axis(style);
    const qreal side = aligned || cases ? 0 : 0.1 * em;
    MathBox padded;
    padded.place(out, side, 0);
    padded.height = out.height;
    padded.depth = out.depth;
    padded.width = totalWidth + 2 * side;

    // Built on first use and shared by later calls. The empty right side of cases becomes a null
    // delimiter, while environments not listed here, such as aligned, are returned without
    // delimiters.
    static const QHash<QString, std::pair<QString, QString>> delimiters = {
        {QStringLiteral("pmatrix"), {QStringLiteral("("), QStringLiteral(")")}},
        {QStringLiteral("bmatrix"), {QStringLiteral("["), QStringLiteral("]")}},
        {QStringLiteral("Bmatrix"), {QStringLiteral("{"), QStringLiteral("}")}},
        {QStringLiteral("vmatrix"), {QStringLiteral("|"), QStringLiteral("|")}},
        {QStringLiteral("Vmatrix"), {QString(QChar(0x2016)), QString(QChar(0x2016))}},
        {QStringLiteral("cases"), {QStringLiteral("{"), QString()}},
    };
    if (const auto it = delimiters.constFind(env); it != delimiters.constEnd())
        return wrapInDelimiters(padded, it->first, it->second, style);
    return padded;
}
