/*
 * Markdown text from a path or standard input is laid out at a fixed width and painted into a PNG,
 * and one JSON object tells the picture's size and block count. The arguments are checked before
 * any input is read. The text can also be fed in growing pieces, which exercises the incremental
 * path, but the complete text is always set and laid out last, and the height is read only after
 * that.
 */
#include "markdown/render_command.h"

#include "core/theme/app_theme.h"
#include "shared/markdown/markdown_column_box.h"
#include "shared/markdown/streamdown.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>

namespace {

using RenderJson = nlohmann::ordered_json;

int renderUsage()
{
    std::cerr << "usage: quorvel-markdown render [--math] [--width PX] [--theme light|dark] [--feed N] "
                 "--png OUT.png [FILE|-]\n";
    return 2;
}

// Failures to read or write go to standard output as JSON with status 1, while a usage error goes
// to standard error with status 2.
int renderError(const QString &message)
{
    RenderJson out = RenderJson::object();
    out["error"] = message.toStdString();
    std::cout << out.dump() << std::endl;
    return 1;
}

} // namespace

int runRenderCommand(QStringList args)
{
    bool math = false;
    bool dark = false;
    int width = 600;
    int feed = 0;
    QString png;
    QString path;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        bool ok = true;
        if (arg == QLatin1String("--math")) {
            math = true;
        } else if (arg == QLatin1String("--width")) {
            // A missing value leaves ok true here but gives width 0, which the range test refuses.
            // --feed works the same way.
            width = args.isEmpty() ? 0 : args.takeFirst().toInt(&ok);
            if (!ok || width < 1 || width > 10000)
                return renderUsage();
        } else if (arg == QLatin1String("--feed")) {
            feed = args.isEmpty() ? 0 : args.takeFirst().toInt(&ok);
            if (!ok || feed <= 0)
                return renderUsage();
        } else if (arg == QLatin1String("--theme")) {
            const QString value = args.isEmpty() ? QString() : args.takeFirst();
            if (value != QLatin1String("light") && value != QLatin1String("dark"))
                return renderUsage();
            dark = value == QLatin1String("dark");
        } else if (arg == QLatin1String("--png")) {
            if (args.isEmpty())
                return renderUsage();
            png = args.takeFirst();
        } else if (path.isEmpty() && (arg == QLatin1String("-") || !arg.startsWith(QLatin1String("--")))) {
            path = arg;
        } else {
            return renderUsage();
        }
    }
    if (png.isEmpty())
        return renderUsage();

    QFile file;
    if (path.isEmpty() || path == QLatin1String("-")) {
        if (!file.open(stdin, QIODevice::ReadOnly))
            return renderError(QStringLiteral("Failed to read standard input: ") + file.errorString());
    } else {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            return renderError(QStringLiteral("Failed to open ") + path + QStringLiteral(": ") + file.errorString());
    }
    const QString text = QString::fromUtf8(file.readAll());

    const AppThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(15);
    Streamdown streamdown(StreamdownStyle::fromTheme(theme, font), math);
    if (feed > 0) {
        // As an answer arrives: the text so far, laid out after every piece.
        for (qsizetype at = feed; at < text.size(); at += feed) {
            // With --feed 4 and 10 characters the pieces end at 4 and 8, and the full text follows
            // after the loop. A text no longer than one piece skips the loop.
            streamdown.setText(text.left(at));
            streamdown.layout(width);
        }
    }
    streamdown.setText(text);
    streamdown.layout(width);

    const int height = int(std::ceil(streamdown.height()));
    // An image without height could be neither painted nor saved, so an empty layout still gets
    // one row of pixels.
    QImage image(width, std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image.fill(theme.colorScheme.surface);
    {
        // The painter has to be gone before the image is saved, hence the block.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        streamdown.root().paint(&painter, QPointF(0, 0), QRectF(image.rect()));
    }
    if (!image.save(png, "PNG"))
        return renderError(QStringLiteral("Failed to write ") + png);
    RenderJson out = RenderJson::object();
    out["png"] = png.toStdString();
    out["width"] = width;
    out["height"] = height;
    out["blocks"] = streamdown.blockCount();
    std::cout << out.dump() << std::endl;
    return 0;
}
