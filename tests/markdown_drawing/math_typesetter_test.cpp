// The formula typesetter by numbers: where the parts of a formula land,
// from the font's own MATH constants, and the errors of broken formulas.
#include "shared/math/math_font.h"
#include "shared/math/math_typesetter.h"

#include <QFont>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

// Must stay a whole number: the fonts get int(kSize), while the expected positions are computed
// from kSize itself.
constexpr qreal kSize = 20;
constexpr qreal kTolerance = 0.01;

const MathFont &font()
{
    const MathFont *f = MathFont::shared();
    EXPECT_NE(f, nullptr);
    return *f;
}

// A MATH constant in pixels at the text size.
qreal constant(hb_ot_math_constant_t which, qreal size = kSize)
{
    // The font stores its constants in design units. With 1000 units per em, a constant of 250
    // would be 250 * 20 / 1000 = 5 pixels.
    return font().constant(which) * size / font().unitsPerEm();
}

qreal scriptSize()
{
    // This constant is a percentage, not a length, so it is divided by 100 and not by the units
    // per em: 70 would give 14 pixels.
    return kSize * font().constant(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN) / 100.0;
}

qreal scriptScriptSize()
{
    return kSize * font().constant(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN) / 100.0;
}

MathFormula typeset(const QString &tex, bool display)
{
    QFont text(QStringLiteral("Noto Sans"));
    text.setPixelSize(int(kSize));
    MathTypesetter::Result result = MathTypesetter::typeset(tex, display, text, Qt::black);
    // A failure is recorded here, and the caller gets an empty formula. The lookups then find
    // nothing, and the ASSERTs in the tests stop before an item is read.
    EXPECT_TRUE(result.ok()) << tex.toStdString() << ": " << result.error.toStdString();
    return result.ok() ? *result.formula : MathFormula();
}

uint glyphOf(char32_t c)
{
    return font().glyphFor(c);
}

// The items that paint a character (in any size), in paint order.
QList<MathPaintItem> itemsOf(const MathFormula &formula, char32_t c)
{
    QList<MathPaintItem> out;
    const uint glyph = glyphOf(c);
    for (const MathPaintItem &item : formula.items()) {
        // Compares with the character's basic glyph. A taller variant, such as the display form of
        // a sum or a stretched parenthesis, has another glyph id and is not found; tests take
        // those by their place in the item list.
        if (item.kind == MathPaintItem::Kind::glyph && item.glyph == glyph)
            out.append(item);
    }
    return out;
}

// The first match in paint order; a formula that repeats a character needs itemsOf.
std::optional<MathPaintItem> itemOf(const MathFormula &formula, char32_t c)
{
    const QList<MathPaintItem> items = itemsOf(formula, c);
    if (items.isEmpty())
        return std::nullopt;
    return items.front();
}

// The drawn bars, such as fraction lines and the top of a radical, in paint order.
QList<QRectF> rulesOf(const MathFormula &formula)
{
    QList<QRectF> out;
    for (const MathPaintItem &item : formula.items()) {
        if (item.kind == MathPaintItem::Kind::rule)
            out.append(item.rect);
    }
    return out;
}

// A glyph item's ink, relative to the baseline.
QRectF inkOf(const MathPaintItem &item)
{
    const MathFont::GlyphMetrics m = font().metrics(item.glyph);
    // Metrics are in design units, and s turns them into pixels at the item's own size, so scripts
    // are measured at their smaller size. As y grows downwards, the ascent is subtracted: at 1000
    // units per em and 20 pixels, an ascent of 700 on the baseline puts the top at -14.
    const qreal s = item.pixelSize / font().unitsPerEm();
    return QRectF(item.position.x() + m.left * s, item.position.y() - m.ascent * s, (m.right - m.left) * s,
                  (m.ascent + m.descent) * s);
}

// Variables are set with the mathematical italic letters of Unicode: x is 0x1D44E + 23 = 0x1D465.
// The h has no place in that block, because Unicode already had it as the Planck constant U+210E.
// Only ASCII letters give a meaningful result.
constexpr char32_t italic(char c)
{
    return c == 'h' ? 0x210E : (c >= 'a' ? 0x1D44E + (c - 'a') : 0x1D434 + (c - 'A'));
}

} // namespace

TEST(MathTypesetterTest, SuperscriptIsRaisedBySuperscriptShiftAtScriptScale)
{
    const MathFormula formula = typeset(QStringLiteral("x^2"), false);
    const auto x = itemOf(formula, italic('x'));
    const auto two = itemOf(formula, '2');
    ASSERT_TRUE(x && two);
    EXPECT_NEAR(x->pixelSize, kSize, kTolerance);
    EXPECT_NEAR(two->pixelSize, scriptSize(), kTolerance);
    // Up is negative, so a raised baseline is negated before it is compared with the font's
    // positive shift.
    EXPECT_NEAR(-two->position.y(), constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP), kTolerance);
    EXPECT_GT(two->position.x(), x->position.x());
    // The baseline is counted from the top of the formula, so it equals the height above it; the
    // depth comes on top of that.
    EXPECT_NEAR(formula.baseline(), formula.height(), kTolerance);
    // The 2 has ink above its own raised baseline, so the box must reach higher than the shift
    // alone.
    EXPECT_GT(formula.height(), -two->position.y());
}

TEST(MathTypesetterTest, SubscriptAndSuperscriptStackOverEachOther)
{
    const MathFormula formula = typeset(QStringLiteral("x_i^2"), false);
    const auto two = itemOf(formula, '2');
    const auto i = itemOf(formula, italic('i'));
    ASSERT_TRUE(two && i);
    EXPECT_LT(two->position.y(), 0);
    EXPECT_GT(i->position.y(), 0);
    EXPECT_NEAR(i->pixelSize, scriptSize(), kTolerance);
    // Stacked: both start right after the base (the superscript by the
    // italic correction further), not one after the other.
    EXPECT_LT(std::abs(two->position.x() - i->position.x()), kSize * 0.2);
    // At least, not exactly: the minimum gap to the superscript may push the subscript further
    // down than the font's plain shift.
    EXPECT_GE(i->position.y(), constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN) - kTolerance);
    // The gap between the two is at least the font's minimum.
    const qreal gap = inkOf(*i).top() - inkOf(*two).bottom();
    EXPECT_GE(gap, constant(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN) - 0.05);
}

TEST(MathTypesetterTest, FractionShiftsAndRuleOnTheAxis)
{
    // What differs between the two styles: the pair of shift constants and the size at which the
    // numerator and denominator are set.
    struct Case
    {
        const char *name;
        bool display;
        hb_ot_math_constant_t numeratorShift;
        hb_ot_math_constant_t denominatorShift;
        qreal partSize;
    };
    // In text style the parts shrink to script size, while in display style they keep the full
    // size and use the larger set of shifts.
    const Case cases[] = {
        {"text", false, HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP,
         HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN, scriptSize()},
        {"display", true, HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP,
         HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN, kSize},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MathFormula formula = typeset(QStringLiteral("\\frac{a}{b}"), c.display);
        const auto a = itemOf(formula, italic('a'));
        const auto b = itemOf(formula, italic('b'));
        const QList<QRectF> rules = rulesOf(formula);
        ASSERT_TRUE(a && b);
        // One rule and no more, since the checks below take the first as the fraction line.
        ASSERT_EQ(rules.size(), 1);
        EXPECT_NEAR(a->pixelSize, c.partSize, kTolerance);
        EXPECT_NEAR(b->pixelSize, c.partSize, kTolerance);
        // The shifts are minimums, because a part that would come too close to the rule is moved
        // further away.
        EXPECT_GE(-a->position.y(), constant(c.numeratorShift) - kTolerance);
        EXPECT_GE(b->position.y(), constant(c.denominatorShift) - kTolerance);
        const QRectF rule = rules.front();
        EXPECT_NEAR(rule.height(), constant(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS), kTolerance);
        // The rule is centred on the math axis, not placed on the baseline; its centre is negated
        // because the axis lies above.
        EXPECT_NEAR(-rule.center().y(), constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT), kTolerance);
        // Numerator above the rule, denominator below, both centred on it.
        EXPECT_LE(inkOf(*a).bottom(), rule.top());
        EXPECT_GE(inkOf(*b).top(), rule.bottom());
        // Compares the whole box with the distance from its top to the ink bottom of b. As long as
        // the ink of a stays inside the box, this says that the depth ends where the ink of b
        // does, within a pixel.
        EXPECT_NEAR(formula.height() + formula.depth(), inkOf(*b).bottom() - std::min(-formula.height(), inkOf(*a).top()), 1.0);
    }
    // \dfrac and \tfrac force their style.
    EXPECT_NEAR(itemOf(typeset(QStringLiteral("\\dfrac{a}{b}"), false), italic('a'))->pixelSize, kSize, kTolerance);
    // The opposite case to the line above: \tfrac shrinks its parts although the formula itself is
    // in display style.
    EXPECT_NEAR(itemOf(typeset(QStringLiteral("\\tfrac{a}{b}"), true), italic('a'))->pixelSize, scriptSize(), kTolerance);
}

TEST(MathTypesetterTest, RadicalCoversItsBodyWithTheRuleAboveTheGap)
{
    const MathFormula formula = typeset(QStringLiteral("\\sqrt{x}"), false);
    const auto x = itemOf(formula, italic('x'));
    const QList<QRectF> rules = rulesOf(formula);
    ASSERT_TRUE(x);
    ASSERT_EQ(rules.size(), 1);
    const QRectF rule = rules.front();
    EXPECT_NEAR(rule.height(), constant(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS), kTolerance);
    // Both values are negative, with the rule higher up, so top minus bottom gives the free space
    // between them as a positive number.
    EXPECT_GE(inkOf(*x).top() - rule.bottom(), constant(HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP) - kTolerance);
    // The rule spans the body's box.
    EXPECT_LE(rule.left(), x->position.x() + kTolerance);
    // The right edge is taken from the advance of x and not from its ink, because the rule must
    // cover the whole box with its side spacing.
    EXPECT_GE(rule.right(), x->position.x() + font().metrics(x->glyph).advance * kSize / font().unitsPerEm() - kTolerance);
    // The sign is the first glyph, left of the body, reaching the rule.
    const MathPaintItem sign = formula.items().front();
    ASSERT_EQ(sign.kind, MathPaintItem::Kind::glyph);
    EXPECT_LT(inkOf(sign).left(), inkOf(*x).left());
    // Half a pixel is allowed between the sign and the rule; a larger step would show as a break
    // at the corner.
    EXPECT_NEAR(inkOf(sign).top(), rule.top(), 0.5);

    const MathFormula cube = typeset(QStringLiteral("\\sqrt[3]{x}"), false);
    const auto three = itemOf(cube, '3');
    const auto cubeX = itemOf(cube, italic('x'));
    ASSERT_TRUE(three && cubeX);
    // The degree is set two steps down, at script-script size, not at the size of an ordinary
    // exponent.
    EXPECT_NEAR(three->pixelSize, scriptScriptSize(), kTolerance);
    EXPECT_LT(three->position.y(), 0);
    EXPECT_LT(inkOf(*three).right(), inkOf(*cubeX).left());
    // The degree may tuck into the sign, so the width need not grow, but it must not shrink.
    EXPECT_GE(cube.width(), formula.width() - kTolerance);
}

TEST(MathTypesetterTest, BigOperatorLimitsAboveAndBelowInDisplayBesideInText)
{
    const char32_t sum = 0x2211;
    // The same source in both styles, so the differences below come from the style alone.
    const MathFormula display = typeset(QStringLiteral("\\sum_{i=1}^{n}"), true);
    const MathFormula text = typeset(QStringLiteral("\\sum_{i=1}^{n}"), false);

    // Taken by position: the enlarged sum is another glyph than the one itemOf would look up by
    // character.
    const MathPaintItem displaySum = display.items().front();
    const auto displayN = itemOf(display, italic('n'));
    const auto displayI = itemOf(display, italic('i'));
    ASSERT_TRUE(displayN && displayI);
    const QRectF sumInk = inkOf(displaySum);
    // The limits must clear the operator's ink: n ends above its top and i starts below its
    // bottom.
    EXPECT_LE(inkOf(*displayN).bottom(), sumInk.top());
    EXPECT_GE(inkOf(*displayI).top(), sumInk.bottom());
    // Centred within 3 pixels (0.15 of 20), which leaves room for the slant of n and uneven ink.
    EXPECT_NEAR(inkOf(*displayN).center().x(), sumInk.center().x(), kSize * 0.15);
    // The display operator is the larger variant.
    EXPECT_GE(sumInk.height(), constant(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT) - 0.5);

    const auto textSum = itemOf(text, sum);
    const auto textN = itemOf(text, italic('n'));
    const auto textI = itemOf(text, italic('i'));
    ASSERT_TRUE(textSum && textN && textI);
    // Beside the operator, a little overlap is allowed: 2 pixels for the upper limit and 6 for the
    // lower one, which may sit closer in.
    EXPECT_GT(inkOf(*textN).left(), inkOf(*textSum).right() - kSize * 0.1);
    EXPECT_GT(inkOf(*textI).left(), inkOf(*textSum).right() - kSize * 0.3);
    EXPECT_LT(inkOf(*textSum).height(), sumInk.height());
    // Limits beside the operator save height, so the whole formula is lower in text style.
    EXPECT_LT(text.height() + text.depth(), display.height() + display.depth());
}

TEST(MathTypesetterTest, LeftRightDelimitersAreAtLeastAsTallAsTheFraction)
{
    // Typeset alone, to know the height that the delimiters in the next formula have to cover.
    const MathFormula fraction = typeset(QStringLiteral("\\frac{a}{b}"), true);
    const MathFormula formula = typeset(QStringLiteral("\\left( \\frac{a}{b} \\right)"), true);
    ASSERT_GE(formula.items().size(), 2);
    // The opening delimiter is painted first and the closing one last. Both are taken by position,
    // since a stretched parenthesis need not be the basic glyph.
    const MathPaintItem open = formula.items().front();
    const MathPaintItem close = formula.items().back();
    ASSERT_EQ(open.kind, MathPaintItem::Kind::glyph);
    ASSERT_EQ(close.kind, MathPaintItem::Kind::glyph);
    const qreal fractionTotal = fraction.height() + fraction.depth();
    EXPECT_GE(inkOf(open).height(), fractionTotal - 0.5);
    EXPECT_GE(inkOf(close).height(), fractionTotal - 0.5);
    // The parenthesis of a plain (x) is the measure: it proves that the delimiter really grew and
    // was not tall enough from the start.
    EXPECT_GT(inkOf(open).height(), inkOf(*itemOf(typeset(QStringLiteral("(x)"), true), '(')).height());
    // Centred on the axis.
    EXPECT_NEAR(-inkOf(open).center().y(), constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT), 1.0);
    EXPECT_GT(formula.width(), fraction.width());
}

TEST(MathTypesetterTest, MatrixInParenthesesAndTextRuns)
{
    const MathFormula matrix = typeset(QStringLiteral("\\begin{pmatrix}1&2\\\\3&4\\end{pmatrix}"), true);
    const auto one = itemOf(matrix, '1');
    const auto two = itemOf(matrix, '2');
    const auto three = itemOf(matrix, '3');
    const auto four = itemOf(matrix, '4');
    ASSERT_TRUE(one && two && three && four);
    // Cells of one row share a baseline, whatever their ink.
    EXPECT_NEAR(one->position.y(), two->position.y(), kTolerance);
    EXPECT_NEAR(three->position.y(), four->position.y(), kTolerance);
    // Rows are more than one font size (20 pixels) apart, so they cannot overlap.
    EXPECT_GT(three->position.y(), one->position.y() + kSize);
    // Compares the centres of the ink because cells are centred in their column, and 1 and 3
    // differ in width.
    EXPECT_NEAR(inkOf(*one).center().x(), inkOf(*three).center().x(), 0.5);
    EXPECT_GT(two->position.x(), one->position.x() + kSize * 0.5);
    // Parentheses around it, as tall as both rows.
    const MathPaintItem open = matrix.items().front();
    EXPECT_LT(inkOf(open).top(), inkOf(*one).top());
    EXPECT_GT(inkOf(open).bottom(), inkOf(*three).bottom());
    // Centred on the axis.
    EXPECT_NEAR((matrix.height() - matrix.depth()) / 2, constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT), 1.0);

    // \text keeps its space and sets its letters upright.
    const MathFormula text = typeset(QStringLiteral("\\text{if } x>0"), false);
    // Plain i and f are the upright glyphs, while the x outside \text is the italic one, so this
    // tells text and variables apart.
    ASSERT_TRUE(itemOf(text, 'i') && itemOf(text, 'f') && itemOf(text, italic('x')));
    EXPECT_FALSE(itemOf(text, italic('i')));
    // The x must start more than 8 pixels after the start of f, which leaves room for the space
    // inside \text.
    EXPECT_GT(itemOf(text, italic('x'))->position.x(), itemOf(text, 'f')->position.x() + kSize * 0.4);
    // A \text run the math font cannot set falls back to the text font.
    const MathFormula cjk = typeset(QStringLiteral("\\text{面積} = a"), false);
    const auto it = std::find_if(cjk.items().begin(), cjk.items().end(),
                                 [](const MathPaintItem &item) { return item.kind == MathPaintItem::Kind::text; });
    // Stops the test before the iterator is read if no text item was found.
    ASSERT_NE(it, cjk.items().end());
    EXPECT_EQ(it->text, QStringLiteral("面積"));
}

TEST(MathTypesetterTest, ErrorsNameTheProblem)
{
    struct Case
    {
        QString tex;
        QString error;
    };
    // Each message is compared word for word, so a change of wording in the typesetter has to be
    // made here too. The rows with 10000 repeats ask for an error instead of a recursion that
    // follows the input down. For \sqrt[ the missing bracket is what gets reported, not the depth.
    const Case cases[] = {
        {QStringLiteral("\\foo"), QStringLiteral("Unknown command \\foo")},
        {QStringLiteral("x + \\foo{y}"), QStringLiteral("Unknown command \\foo")},
        {QStringLiteral("\\frac{a}"), QStringLiteral("Missing argument for \\frac")},
        {QStringLiteral("\\sqrt"), QStringLiteral("Missing argument for \\sqrt")},
        {QStringLiteral("x^"), QStringLiteral("Missing argument for ^")},
        {QStringLiteral("{"), QStringLiteral("Unbalanced braces: missing \"}\"")},
        {QStringLiteral("}"), QStringLiteral("Unbalanced braces: unexpected \"}\"")},
        {QStringLiteral("\\left("), QStringLiteral("\\left without \\right")},
        {QStringLiteral("\\left( x"), QStringLiteral("\\left without \\right")},
        {QStringLiteral("x \\right)"), QStringLiteral("\\right without \\left")},
        {QStringLiteral("\\begin{pmatrix} 1 & 2"), QStringLiteral("Missing \\end{pmatrix}")},
        {QStringLiteral("\\begin{foo} 1 \\end{foo}"), QStringLiteral("Unknown environment foo")},
        {QStringLiteral("a & b"), QStringLiteral("\"&\" outside an environment")},
        {QStringLiteral("x^2^3"), QStringLiteral("Double superscript")},
        {QStringLiteral("\\left< x \\right>"), QStringLiteral("Unknown delimiter < after \\left")},
        {QStringLiteral("{").repeated(10000), QStringLiteral("Formula nested too deeply (more than 48 levels)")},
        {QStringLiteral("\\frac{").repeated(10000), QStringLiteral("Formula nested too deeply (more than 48 levels)")},
        {QStringLiteral("x^{").repeated(10000), QStringLiteral("Formula nested too deeply (more than 48 levels)")},
        {QStringLiteral("\\left(").repeated(10000), QStringLiteral("Formula nested too deeply (more than 48 levels)")},
        {QStringLiteral("\\sqrt[").repeated(10000), QStringLiteral("Missing \"]\" after \\sqrt[")},
        {QStringLiteral("\\text{").repeated(10000), QStringLiteral("Formula nested too deeply (more than 48 levels)")},
    };
    QFont text;
    text.setPixelSize(int(kSize));
    for (const Case &c : cases) {
        // Only the first 40 characters go into the trace, as the longest inputs have 60,000.
        SCOPED_TRACE(c.tex.left(40).toStdString());
        const MathTypesetter::Result result = MathTypesetter::typeset(c.tex, false, text, Qt::black);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(MathTypesetterTest, TheWholeSubsetTypesets)
{
    // Each row packs several related commands together, so a failure message has to be read for
    // the command it names.
    const char *formulas[] = {
        "\\alpha + \\beta \\leq \\Gamma \\to \\infty",
        "\\mathbb{R}^n \\subseteq \\mathcal{F}, \\mathbf{v} \\cdot \\mathit{w}",
        "\\operatorname{rank}(A) = \\max_{i} \\lim_{n \\to \\infty} \\inf \\sup \\min",
        "\\hat{a} \\bar{b} \\vec{v} \\dot{x} \\ddot{y} \\tilde{n} \\overline{AB} \\underline{z}",
        "a\\,b\\:c\\;d\\!e\\quad f\\qquad g",
        "\\prod_{k} \\oint_C \\int_a^b \\binom{n}{k}",
        "\\left\\{ x \\right\\} \\left[ y \\right] \\left| z \\right| \\left\\| w \\right\\| \\left\\langle u \\right\\rangle \\left. v \\right.",
        "f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 & \\text{otherwise} \\end{cases}",
        "\\begin{aligned} a &= b + c \\\\ &= d \\end{aligned}",
        "\\begin{matrix} a \\end{matrix} \\begin{bmatrix} 1 \\end{bmatrix} \\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix}",
        "f'(x) \\Rightarrow \\Leftrightarrow \\mapsto \\in \\notin \\neq \\approx \\equiv",
    };
    QFont text;
    text.setPixelSize(int(kSize));
    for (const char *tex : formulas) {
        // Calls the typesetter directly so that a failure prints the source beside the error and
        // the loop goes on to the next formula.
        const MathTypesetter::Result result = MathTypesetter::typeset(QString::fromUtf8(tex), true, text, Qt::black);
        EXPECT_TRUE(result.ok()) << tex << ": " << result.error.toStdString();
        if (result.ok()) {
            EXPECT_GT(result.formula->width(), 0) << tex;
        }
    }
}

TEST(MathTypesetterTest, LongFormulaLaysOutInOnePiece)
{
    // About 2,000 characters of a realistic formula (the benchmark
    // bench_math_typeset times it).
    QString tex;
    // One piece has 50 characters, so the loop ends after 40 of them with exactly 2000.
    while (tex.size() < 2000)
        tex += QStringLiteral("\\frac{a_{i}^{2}+\\sqrt{b_i}}{\\sum_{k=1}^{n} c_k} + ");
    // Gives the last plus its right-hand operand.
    tex += QStringLiteral("x");
    const MathFormula formula = typeset(tex, true);
    // That is 2000 pixels, or about 50 for each of the 40 fractions; only a formula kept on a
    // single line gets that wide.
    EXPECT_GT(formula.width(), 100 * kSize);
}
