/*
 * Brings the app to a known screen and theme and has a ContrastSweep judge it. Some functions
 * write a theme or a PDF book to the app's database, others open a reader window or side panel.
 * stage() then waits for the windows to come to rest, saves pictures if wanted and sweeps them.
 * hoverIconButtons() adds the hovered look of icon buttons. Findings and the count of checked
 * texts gather in the sweep object the caller passes along, so report() comes last and turns them
 * into gtest failures.
 */
#include "theme_sweep/sweep_stages.h"

#include "app/app_shell.h"
#include "core/database/app_database.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader_ai/reader_side_panel.h"
#include "reader_ai/ai_chat_room_support.h"
#include "reader_screen/reader_screen_support.h"
#include "services/theme_manager.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace sweep {

const QStringList kThemes{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("true_dark_red")};

// Any id other than "light" counts as dark: "true_dark_red" gives true, and so would a new or
// misspelt id.
bool isDark(const QString &themeId)
{
    return themeId != u"light";
}

// A theme to start from so that going to themeId crosses between light and dark: "true_dark_red"
// is reached from "light", not from "dark", where a colour that failed to change would be harder
// to notice.
QString switchedFrom(const QString &themeId)
{
    return themeId == u"light" ? QStringLiteral("dark") : QStringLiteral("light");
}

// The second setting is derived from the first, so the stored pair cannot disagree. A running
// window is not told; switchTheme() does that.
void storeTheme(const QString &themeId)
{
    AppDatabase db(AppDatabase::openConnection());
    db.saveSetting(QStringLiteral("appTheme"), themeId);
    db.saveSetting(QStringLiteral("isDark"), isDark(themeId) ? QStringLiteral("true") : QStringLiteral("false"));
}

void switchTheme(WindowContext *context, const QString &themeId)
{
    // waitFor runs an event loop until the theme task has finished; the extra round after it
    // handles the events the change left queued.
    QCoro::waitFor(context->themeManager().setThemeId(themeId));
    QCoreApplication::processEvents();
}

void settle()
{
    // Handling one event may post others, such as a layout request or the start of an animation,
    // so several rounds run before animations are looked for.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    (void)QTest::qWaitFor(
        [] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                for (QAbstractAnimation *a : top->findChildren<QAbstractAnimation *>()) {
                    // A loop count of -1 means endless, as with a busy indicator; waiting for one
                    // would use up the whole time limit. Running out of time is no failure here,
                    // the stage goes on with what is shown.
                    if (a->state() == QAbstractAnimation::Running && a->loopCount() != -1)
                        return false;
                }
            }
            return true;
        },
        kLoadedMachineWaitMs);
    QCoreApplication::processEvents();
}

void snapshot(const QString &name)
{
    if (qEnvironmentVariableIsEmpty("QUORVEL_SNAPSHOT_DIR"))
        return;
    // Counts the saved windows, so a screen with a dialog over it gives two pictures: "dark/home"
    // becomes "dark_home-0" and "dark_home-1".
    int n = 0;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowType() != Qt::ToolTip)
            saveWidgetSnapshot(top, QStringLiteral("%1-%2").arg(QString(name).replace(QLatin1Char('/'), QLatin1Char('_'))).arg(n++));
    }
}

// Settling comes first because colours read in the middle of a fade belong to neither state. The
// picture is taken before the sweep, so it shows what the sweep was given.
void stage(ContrastSweep &sweep, const QString &themeId, const QString &name)
{
    settle();
    snapshot(name);
    sweep.sweepVisibleWindows(isDark(themeId), name);
}

namespace {

// Blank lines and lines starting with # are skipped. A file that cannot be opened gives an empty
// list, so each finding is then reported as a failure.
QStringList openFaults()
{
    QFile file(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/theme_sweep/open_faults.txt"));
    QStringList out;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QString entry = line.trimmed();
            if (!entry.isEmpty() && !entry.startsWith(QLatin1Char('#')))
                out << entry;
        }
    }
    return out;
}

} // namespace

void report(const ContrastSweep &sweep)
{
    static const QStringList open = openFaults();
    int listed = 0;
    for (const QString &line : sweep.failures) {
        // The third field of a failure line is the widget path. An entry matches as the tail of
        // it, so "QToolButton#close" covers that button in any window, stage and theme, whatever
        // the problem.
        const QString path = line.section(QStringLiteral(" | "), 2, 2);
        const bool known = std::any_of(open.begin(), open.end(), [&](const QString &e) { return path.endsWith(e); });
        if (known)
            ++listed;
        else
            ADD_FAILURE() << line.toStdString();
    }
    if (listed > 0)
        std::cout << "theme sweep: " << listed << " findings of open_faults.txt" << std::endl;
    // A sweep that saw no text has no failures either, and must not pass for a good one.
    EXPECT_GT(sweep.checkedTexts, 0);
}

// The uuid must name a book already stored for "guest", since its row is used directly. Returns
// null if the reader page does not appear in time, so callers check the result.
PdfReaderScreen *openPdf(ReaderWindow &w, const QString &uuid, QSize size)
{
    ReaderWindowArguments arguments;
    {
        AppDatabase db(AppDatabase::openConnection());
        const auto book = db.getBookByUuid(uuid, QStringLiteral("guest"));
        arguments.bookUuid = uuid;
        arguments.filePath = book->filePath;
        arguments.format = QStringLiteral("pdf");
        arguments.title = book->title;
    }
    w.window = std::make_unique<QWidget>();
    w.window->resize(size);
    w.context = new WindowContext({QStringLiteral("standalone_reader"), arguments.toJson()}, nullptr, w.window.get(),
                                  WindowChannels{}, w.window.get());
    w.window->show();
    w.context->main();
    PdfReaderScreen *screen = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // The shell may not exist yet, or may show another page first; both give null and keep
            // the wait going.
            screen = w.shell() ? qobject_cast<PdfReaderScreen *>(w.shell()->currentPage()) : nullptr;
            return screen != nullptr;
        },
        kLoadedMachineWaitMs);
    return screen;
}

// Each call makes a new uuid and a folder named after it, so the fixed file name never collides.
// The returned uuid is what openPdf() takes.
QString addPdf(ReaderWindow &w, const QByteArray &bytes)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString folder = QDir(w.docs.documentsFolder()).filePath(QStringLiteral("books/") + uuid);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("outlined.pdf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    file.close();
    AppDatabase db(AppDatabase::openConnection());
    db.addBook(BooksCompanion::insert(uuid, QStringLiteral("Outlined"), path, QStringLiteral("pdf"), {}));
    return uuid;
}

// The stretch takes the spare width and leaves the panel 420 wide at the end of the row. The panel
// belongs to the page, and its services point into f, so f has to outlive it.
ReaderSidePanel *openSidePanel(ChatScreenWindow &f)
{
    ReaderSidePanel::Inputs in;
    in.bookUuid = f.book;
    in.chapterPath = f.chapter;
    in.uiLanguage = QStringLiteral("en");
    in.answerLanguage = QStringLiteral("en");
    ReaderSidePanel::Services s;
    s.conversations = &f.manager();
    s.config = &f.w.context->aiConfigManager();
    s.general = &f.w.context->generalSettingsManager();
    s.openAISettings = [](QWidget *) {};
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto *panel = new ReaderSidePanel(in, s, page);
    panel->setFixedWidth(420);
    row->addWidget(panel);
    f.navigator()->push(page);
    (void)QTest::qWaitForWindowExposed(page->window());
    return panel;
}

namespace {

// Plays the pointer without moving the real cursor: the attribute is what underMouse() answers
// from, the event is what hover handlers react to.
void setUnderMouse(QWidget *w, bool under)
{
    w->setAttribute(Qt::WA_UnderMouse, under);
    QEvent event(under ? QEvent::Enter : QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
    w->update();
}

// The part of the widget its ancestors leave in view, in its window.
QRect inView(const QWidget *w)
{
    const QWidget *window = w->window();
    QRect seen(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget *a = w->parentWidget(); a && a != window; a = a->parentWidget())
        seen &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
    return seen;
}

// The panel a button shows round its icon (the most common colour of its
// inside outside the icon) and how far the icon stands out from it. An
// icon that fills most of a small button would pass for its panel.
InkOnFill iconOnPanel(const QImage &image, const QRect &inside, const QRect &icon)
{
    QHash<QRgb, int> panel;
    QHash<QRgb, int> ink;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++(icon.contains(x, y) ? ink : panel)[image.pixel(x, y) | 0xFF000000u];
    }
    // An icon covering the whole inside leaves no panel pixels to count, so the fill is then taken
    // from all pixels together.
    if (panel.isEmpty())
        return inkOnFill(image, inside);
    InkOnFill out;
    int best = 0;
    for (auto it = panel.constBegin(); it != panel.constEnd(); ++it) {
        if (it.value() > best) {
            best = it.value();
            out.fill = it.key();
        }
    }
    for (auto it = ink.constBegin(); it != ink.constEnd(); ++it) {
        // Colours of one or two pixels are ignored as strays. The strongest remaining colour
        // decides, so the softened edges of an icon do not lower its ratio.
        if (it.value() >= 3)
            out.ratio = std::max(out.ratio, ContrastSweep::contrastRatio(it.key(), out.fill));
    }
    return out;
}

bool hasFixedColours(const QWidget *w)
{
    for (; w && !w->isWindow(); w = w->parentWidget())
        if (w->property("themeFixedColours").toBool())
            return true;
    return false;
}

} // namespace

void hoverIconButtons(ContrastSweep &sweep, QWidget *root, const QString &stage)
{
    QWidget *window = root->window();
    // One of each kind: the cards of a list repeat the same buttons.
    QSet<QString> seen;
    for (QToolButton *button : root->findChildren<QToolButton *>()) {
        if (!button->isVisible() || !button->isEnabled() || button->icon().isNull() || hasFixedColours(button))
            continue;
        if (!button->text().isEmpty() && button->toolButtonStyle() != Qt::ToolButtonIconOnly)
            continue;
        const QRect area(button->mapTo(window, QPoint(0, 0)), button->size());
        // A button partly scrolled away would be grabbed with whatever covers it. This test
        // precedes the one for repeats, so a cut-off button does not use up its kind.
        if (inView(button) != area)
            continue;
        // The last two steps of the path: "QFrame#card/QToolButton#menu" is the same kind in each
        // card of a list.
        const QString kind = ContrastSweep::widgetPath(button).section(QLatin1Char('/'), -2);
        if (seen.contains(kind))
            continue;
        seen.insert(kind);
        // Two pixels are cut from each side to keep the border out. For a 40x40 button with a
        // 24x24 icon, the inside spans 2 to 37 and the icon 8 to 31, leaving a ring of panel six
        // pixels wide.
        const QRect inside = QRect(QPoint(0, 0), area.size()).adjusted(2, 2, -2, -2);
        QRect icon(QPoint(0, 0), button->iconSize().boundedTo(area.size()));
        icon.moveCenter(QRect(QPoint(0, 0), area.size()).center());
        const auto read = [&] {
            // Grabbing from the window includes what lies behind a button that paints no
            // background of its own.
            return iconOnPanel(window->grab(area).toImage().convertToFormat(QImage::Format_RGB32), inside, icon);
        };
        const InkOnFill rest = read();
        setUnderMouse(button, true);
        const InkOnFill hovered = read();
        setUnderMouse(button, false);
        ++sweep.checkedTexts;
        QString problem;
        // A fill that jumps more than 2:1 on hover is reported first and alone. Otherwise the icon
        // needs 3:1 less five percent, that is 2.85: 2.9 passes, 2.8 fails.
        if (ContrastSweep::contrastRatio(hovered.fill, rest.fill) > 2.0)
            problem = QStringLiteral("hovered icon button fills %1 over %2")
                          .arg(QColor(hovered.fill).name(), QColor(rest.fill).name());
        else if (hovered.ratio < 3.0 * 0.95)
            problem = QStringLiteral("hovered icon contrast %1:1 below 3.0:1 on %2")
                          .arg(hovered.ratio, 0, 'f', 2)
                          .arg(QColor(hovered.fill).name());
        // The order of the fields matters, as report() picks the path out by its position.
        if (!problem.isEmpty())
            sweep.failures << QStringLiteral("%1 | %2 | %3 | %4")
                                  .arg(stage,
                                       button->objectName().isEmpty() ? QStringLiteral("(unnamed)") : button->objectName(),
                                       ContrastSweep::widgetPath(button), problem);
    }
}

// The most common colour is taken as the fill, and the ratio is the highest contrast any colour of
// three or more pixels has with it. The area is first clipped to the image, as pixels outside
// cannot be read.
InkOnFill inkOnFill(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    InkOnFill out;
    int best = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > best) {
            best = it.value();
            out.fill = it.key();
        }
    }
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() >= 3)
            out.ratio = std::max(out.ratio, ContrastSweep::contrastRatio(it.key(), out.fill));
    }
    return out;
}

} // namespace sweep
