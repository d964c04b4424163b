#pragma once

#include "app/window_context.h"
#include "theme_sweep/contrast_sweep.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

class PdfReaderScreen;
class ReaderSidePanel;
struct ChatScreenWindow;
struct ReaderWindow;

// What the sweep's stages share: the three themes, storing and switching a
// theme, waiting for a screen to settle, and failing on what a sweep found.
namespace sweep {

extern const QStringList kThemes;

bool isDark(const QString &themeId);
// The theme a live switch comes from: another one, so the switch is real.
QString switchedFrom(const QString &themeId);
// The theme a window started now opens in.
void storeTheme(const QString &themeId);
void switchTheme(WindowContext *context, const QString &themeId);
// Posted layouts and fades are over: no animation of any window runs.
void settle();
// A snapshot of each visible window when QUORVEL_SNAPSHOT_DIR is set.
void snapshot(const QString &name);
// Settles, then sweeps every visible window.
void stage(ContrastSweep &sweep, const QString &themeId, const QString &name);
// Fails on each finding not listed in open_faults.txt.
void report(const ContrastSweep &sweep);
// A standalone reader window on a library PDF; answers its screen.
PdfReaderScreen *openPdf(ReaderWindow &w, const QString &uuid, QSize size = QSize(1100, 800));
// Writes the bytes as a PDF of the library; answers its uuid.
QString addPdf(ReaderWindow &w, const QByteArray &bytes);
// The reader's AI panel on the chat window's book, 420 px wide at the right
// of a page pushed onto the window.
ReaderSidePanel *openSidePanel(ChatScreenWindow &f);

// Each kind of icon button inside root (a tool button that shows only its
// icon; the same button of every card of a list once), wholly in view, as
// the mouse rests on it: the panel it fills under the
// mouse stays a shade of what it lies on (a hover once filled it black) and
// its icon reads on that panel (3:1, the rule for graphics).
void hoverIconButtons(ContrastSweep &sweep, QWidget *root, const QString &stage);

// What a painted area shows: its most common colour (the fill) and how far
// the colour that stands out most from it (its text, at least three pixels
// of it) does.
struct InkOnFill
{
    QRgb fill = 0;
    double ratio = 1;
};
InkOnFill inkOnFill(const QImage &image, const QRect &area);

} // namespace sweep
