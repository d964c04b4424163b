// Draws one chapter of a book as a single column into a PNG, the way the
// horizontal views lay it out.
//   quorvel-render [--chapter PATH] [--width 600] [--theme light|dark|true_dark_red] [--marks FILE.json] BOOK OUT.png
// --marks draws highlights, the selection, search hits and the other marks
// of a JSON file (format in reader_marks_json.h).
// Without --chapter the first chapter of the spine is drawn.
// With --mode paged it writes measured pages instead (PagedRenderCommand),
// with --mode vertical the vertical view's pages (VerticalRenderCommand).
// With --timings (and --mode paged or vertical) it writes no pictures and
// prints the reading speeds of the book (ReadingTimingsCommand).
#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_paths.h"
#include "epub/epub_v2_resolver.h"
#include "core/theme/reader_theme_palette.h"
#include "layout/builder/epub_widget_builder.h"
#include "layout/builder/reader_marks_json.h"
#include "layout/epub_image_box.h"
#include "features/reader/presentation/widgets/views/command_line_book.h"
#include "features/reader/presentation/widgets/views/paged_render_command.h"
#include "features/reader/presentation/widgets/views/reading_timings_command.h"
#include "features/reader/presentation/widgets/views/vertical_render_command.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <malloc.h>

#include <cmath>
#include <exception>

namespace {

// One stream on stderr for this file and for the commands main() hands it to. QTextStream buffers,
// so a message without a flush comes out when the static stream is destroyed at normal exit.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Wrong arguments give exit code 2, while failures to read, load or write in main() give 1, so a
// script can tell them apart.
int usage()
{
    err() << "usage: quorvel-render [--chapter PATH] [--width PX] [--theme light|dark|true_dark_red] [--marks FILE.json] BOOK OUT.png\n";
    err().flush();
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does (src/main.cpp), so that peakRssMb is its figure.
    mallopt(M_ARENA_MAX, 2);
    // Must come before QApplication is built, since its constructor picks the platform plugin.
    // Without a display the program then still starts, and a platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The other commands are chosen before the option loop and get the full argument list, because
    // that loop answers --timings and --mode with the usage text.
    if (args.contains(QStringLiteral("--timings"))) {
        QTextStream out(stdout);
        return ReadingTimingsCommand::run(args, out, err());
    }
    // value() past the end of the list gives an empty string, so a trailing --mode matches no mode
    // and ends in usage().
    if (const qsizetype mode = args.indexOf(QStringLiteral("--mode")); mode >= 0) {
        if (args.value(mode + 1) == QLatin1String("paged")) {
            QTextStream out(stdout);
            return PagedRenderCommand::run(args, out, err());
        }
        if (args.value(mode + 1) == QLatin1String("vertical")) {
            QTextStream out(stdout);
            return VerticalRenderCommand::run(args, out, err());
        }
        if (args.value(mode + 1) != QLatin1String("column"))
            return usage();
        // Drops both "--mode" and "column": "--mode column BOOK OUT.png" becomes "BOOK OUT.png",
        // which the loop below reads as two positionals.
        args.remove(mode, 2);
    }
    QString chapter;
    QString themeId = QStringLiteral("light");
    int width = 600;
    QString marksPath;
    QStringList positional;
    // The value after an option is taken whatever it looks like. An option that is the last
    // argument fails its size test, falls through to the "--" test and gives the usage text.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--chapter") && i + 1 < args.size())
            chapter = args[++i];
        else if (a == QLatin1String("--width") && i + 1 < args.size())
            width = args[++i].toInt();
        else if (a == QLatin1String("--theme") && i + 1 < args.size())
            themeId = args[++i];
        else if (a == QLatin1String("--marks") && i + 1 < args.size())
            marksPath = args[++i];
        else if (a.startsWith(QLatin1String("--")))
            return usage();
        else
            positional << a;
    }
    // toInt() gives 0 for text that is no number, so "--width abc" is turned away here together
    // with zero and negative widths.
    if (positional.size() != 2 || width <= 0)
        return usage();

    QFile file(positional[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        err() << "Failed to read " << positional[0] << ": " << file.errorString() << "\n";
        return 1;
    }
    EpubV2Resolver resolver;
    // load() reports a failure as a non-empty text, while getChapter() further down reports it by
    // throwing; both end in a message and exit code 1.
    const QString error = CommandLineBook::load(resolver, file.readAll());
    if (!error.isEmpty()) {
        err() << "Failed to load book: " << error << "\n";
        return 1;
    }
    if (chapter.isEmpty() && !resolver.spine().isEmpty())
        chapter = resolver.spine().first();
    std::shared_ptr<const EpubNode> root;
    try {
        root = resolver.getChapter(chapter);
    } catch (const std::exception &e) {
        err() << "Failed to load chapter " << chapter << ": " << e.what() << "\n";
        return 1;
    }

    LinuxFallbackFonts::ensureBundledFontRegistered();
    const AppThemeData theme = AppTheme::forThemeId(themeId);
    EpubBuildContext context;
    context.palette = ReaderThemePalette::resolve(theme.colorScheme, themeId);
    context.darkAppTheme = theme.brightness() == ThemeMode::dark;
    context.fontFamilies = resolver.registeredFontFamilies();
    context.fallbackFamilies = LinuxFallbackFonts::families();
    // The screen is the column plus the padding on both sides, so taking the padding off gives the
    // column width again: with a padding of 20, a width of 600 makes a screen of 640.
    context.screenSize = QSizeF(width + 2 * context.settings.horizontalPadding, 1000);

    EpubWidgetBuilderOptions options;
    if (!marksPath.isEmpty()) {
        QFile marks(marksPath);
        // An empty optional means that the marks are in options. This has to happen before the
        // builder is constructed with them.
        const std::optional<QString> bad = marks.open(QIODevice::ReadOnly)
                                               ? ReaderMarksJson::apply(marks.readAll(), options, &app)
                                               : std::optional<QString>(marks.errorString());
        if (bad) {
            err() << "Failed to read marks " << marksPath << ": " << *bad << "\n";
            return 1;
        }
    }
    EpubWidgetBuilder builder(EpubPaths::dirName(chapter), chapter, &resolver.archive, context, options);
    std::unique_ptr<LayoutBox> box = builder.buildChapter(*root, 1000 - 2 * context.settings.verticalPadding);
    // One picture is painted and nothing repaints it later, so the images have to be there before
    // layout and painting.
    EpubImageBox::waitForPictures(*box);
    box->layout(width);

    // The height is known only after layout. Rounding up keeps a partly used last row (812.3 gives
    // 813), and the minimum of 1 matters because a QImage of height 0 is null and cannot be
    // painted or saved.
    const int height = std::max(1, int(std::ceil(box->size().height())));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves new pixels uninitialised, so the background has to cover them before the box
    // is painted.
    image.fill(context.palette.background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    box->paint(&painter, QPointF(0, 0), QRectF(0, 0, width, height));
    painter.end();
    if (!image.save(positional[1], "PNG")) {
        err() << "Failed to write " << positional[1] << "\n";
        return 1;
    }
    QTextStream(stdout) << chapter << ": " << width << "x" << height << "\n";
    return 0;
}
