#pragma once

#include <QString>
#include <QStringList>
#include <QRect>
#include <QRgb>

class QWidget;

// Grabs windows and checks what a reader sees in them: every visible text
// against the background it is drawn on (contrast 4.5:1, 3:1 from 18 px,
// the WCAG rule) and, in a dark window, that no panel is light. Widgets
// whose colours mean something fixed (covers, a book's page, colour
// swatches) carry the dynamic property "themeFixedColours" and are skipped
// with what is inside them. Widgets drawn on the inverse surface by design
// (a snack bar) carry "themeInverseSurface": their texts are checked, their
// light background in a dark window is not a fault.
class ContrastSweep
{
public:
    // stage names the screen and theme in the failure lines.
    void sweepWindow(QWidget *window, bool dark, const QString &stage);
    // Every visible top-level window (the screen and what it opened).
    void sweepVisibleWindows(bool dark, const QString &stage);
    // A panel drawn over the page must hide it: rendered alone over any
    // backdrop, no pixel of area (in the panel's coordinates) may show it.
    void checkOpaque(QWidget *panel, const QRect &area, const QString &stage);
    // Every visible switch under root (a check box without text, wider than
    // tall) shows its knob, off at the left and on at the right, standing
    // out 3:1 from what it lies on: a pill that only fills when on says
    // nothing of where it stands. Each switch is drawn in both states and
    // left as it was, its signals held back.
    void checkSwitches(QWidget *root, const QString &stage);
    // Every visible check box under root (a check box with its label, the
    // check box of a list row), unticked, shows its box: the box's outline
    // stands out 3:1 (the rule for the parts of a control) from what it
    // lies on. A box outlined in a shade of its background is a blank
    // space beside its label. Check boxes are unticked for the look, their
    // signals held back, and left as they were; a list is judged on a row
    // that is unticked already.
    void checkControlBorders(QWidget *root, const QString &stage);
    // Buttons that float over a scrolling view (placed by hand over it, not
    // by a layout; a button or a group holding one) leave its content in
    // sight: with every visible scroll
    // area under root scrolled to its end, the part of its view under each
    // such button shows nothing but the view's background. Each view is
    // scrolled back where it was.
    void checkFloatingOverScrolledEnds(QWidget *root, const QString &stage);
    // A dialog over its window is told apart from it: along its edge the
    // dialog's outermost pixels stand out (1.3:1) from the window's just
    // outside it, on nine tenths of the edge that lies over the window. A
    // dialog of the page's colour without a frame of its own (a window
    // manager may draw none) seems to cut the page's texts at its edge.
    void checkDialogEdge(QWidget *dialog, const QString &stage);
    // Every visible wrapped text under root has the height its lines need
    // at its width: a label held shorter centres its text and cuts the
    // first and last lines.
    void checkClippedTexts(QWidget *root, const QString &stage);

    // "stage | objectName | path | problem", one line per fault.
    QStringList failures;
    // Widgets whose text was checked, to show a sweep saw something.
    int checkedTexts = 0;

    static double contrastRatio(QRgb a, QRgb b);
    static double luminance(QRgb c);
    // Class#objectName from the window down to the widget.
    static QString widgetPath(const QWidget *widget);
};
