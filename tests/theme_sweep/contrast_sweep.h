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
