/*
 * Turns a command line into one vertical render run: the arguments fill the renderer's options,
 * the book file is loaded into a resolver, and the renderer's JSON result goes to `out` as one
 * compact line. The stages run in that order and each returns early when it fails. Exit code 2
 * means the arguments were rejected and the usage text was printed, 1 means reading, loading or
 * rendering failed with a message on `err`, and 0 means the result was written.
 */
#include "features/reader/presentation/widgets/views/vertical_render_command.h"

#include "epub/epub_v2_resolver.h"
#include "features/reader/presentation/widgets/views/command_line_book.h"
#include "features/reader/presentation/widgets/views/vertical_page_renderer.h"

#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

QString VerticalRenderCommand::usage()
{
    return QStringLiteral(
        "usage: quorvel-render --mode vertical [--size WxH] [--font-size N] [--theme light|dark|true_dark_red]\n"
        "                      [--chapter PATH | --all] [--highlight NODE:START:END]\n"
        "                      [--lookup NODE:START:END:TERM] --out DIR BOOK\n");
}

int VerticalRenderCommand::run(const QStringList &args, QTextStream &out, QTextStream &err)
{
    VerticalPageRenderer::Options options;
    QString chapter;
    bool all = false;
    QStringList positional;
    auto fail = [&err] {
        err << usage();
        err.flush();
        return 2;
    };
    // An option with a value consumes it through `++i`, so the value is not tested as an option
    // itself: in `--out --all BOOK` the directory is `--all`. Given as the last argument, such an
    // option misses its own branch and fails in the `--` case.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == u"--mode" && hasValue) {
            if (args[++i] != u"vertical")
                return fail();
        } else if (a == u"--size" && hasValue) {
            const QStringList wh = args[++i].split(u'x');
            if (wh.size() != 2)
                return fail();
            // toInt() answers 0 for text that is not a number, so `800xabc` gets through here and
            // is rejected by the isEmpty() test after the loop.
            options.size = QSize(wh[0].toInt(), wh[1].toInt());
        } else if (a == u"--font-size" && hasValue) {
            options.fontSize = args[++i].toDouble();
        } else if (a == u"--theme" && hasValue) {
            options.themeId = args[++i];
        } else if (a == u"--chapter" && hasValue) {
            chapter = args[++i];
        } else if (a == u"--all") {
            all = true;
        } else if (a == u"--out" && hasValue) {
            options.outDir = args[++i];
        } else if (a == u"--highlight" && hasValue) {
            const auto h = VerticalPageRenderer::parseHighlightArgument(args[++i]);
            if (!h)
                return fail();
            options.highlights << *h;
        } else if (a == u"--lookup" && hasValue) {
            const auto l = VerticalPageRenderer::parseLookupArgument(args[++i]);
            if (!l)
                return fail();
            options.lookups << *l;
        } else if (a.startsWith(u"--")) {
            return fail();
        } else {
            positional << a;
        }
    }
    if (positional.size() != 1 || options.outDir.isEmpty() || options.size.isEmpty() || options.fontSize <= 0
        || (all && !chapter.isEmpty()))
        return fail();

    QFile file(positional[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "Failed to read " << positional[0] << ": " << file.errorString() << "\n";
        return 1;
    }
    EpubV2Resolver resolver;
    QString error = CommandLineBook::load(resolver, file.readAll());
    if (!error.isEmpty()) {
        err << "Failed to load book: " << error << "\n";
        return 1;
    }
    if (resolver.spine().isEmpty()) {
        err << "Failed to load book: no chapters\n";
        return 1;
    }
    if (!all)
        options.chapters = QStringList{chapter.isEmpty() ? resolver.spine().first() : chapter};
    // `error` is still empty at this point, so a message found in it afterwards comes from the
    // rendering.
    const QJsonObject result = VerticalPageRenderer::render(resolver, options, &error);
    if (!error.isEmpty()) {
        err << "Failed to render: " << error << "\n";
        return 1;
    }
    out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
    out.flush();
    return 0;
}
