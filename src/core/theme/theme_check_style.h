#pragma once

#include <QProxyStyle>

// The application's widget style: the platform's style (Fusion where there
// is none) with the check boxes of check boxes, list rows and menus drawn
// from the palette of the widget they are in, so that they follow each
// window's theme. Fusion outlines an unticked box in a shade of the window
// colour (#0D1013 on #111418 in the dark theme, #C3C4C8 on #F8F9FF in the
// light one): the box was lost on its background. Here an unticked box is
// a 2-pixel outline in the widget's text colour, which the theme makes
// stand out from what it lies on; a ticked one is filled with the
// highlight colour and carries a tick in the highlighted-text colour; a
// partly ticked one carries a dash.
//
// Push buttons keep their window's face. A container whose style sheet
// gives it a background (a tinted bubble: {primary/0.15}) hands that colour
// down to the widgets in it as their button and window colours; Fusion
// then shades the tint into the button's face, beside the theme's button
// text in the same primary colour. A face that lets what is under it show
// through is never a button's own, so it is drawn with the window's.
class ThemeCheckStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Makes it the application's style once per process; later calls do
    // nothing. The style depends on no theme: colours come from palettes.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;

    // Draws the box of a check box into rect; ink is the role of the
    // outline (the text role of the widget it is in).
    static void drawCheckBox(const QStyleOption *option, QPainter *painter, QPalette::ColorRole ink);

private:
    explicit ThemeCheckStyle(QStyle *base);
};
