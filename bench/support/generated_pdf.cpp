#include "support/generated_pdf.h"

#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

QString longTextPdf()
{
    static QTemporaryDir scratch;
    static const QString path = [] {
        const QString file = scratch.filePath(QStringLiteral("long-300.pdf"));
        QPdfWriter writer(file);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.setPageMargins(QMarginsF(36, 36, 36, 36));
        QPainter painter(&writer);
        QFont font(QStringLiteral("Noto Serif"));
        font.setPixelSize(10);
        painter.setFont(font);
        for (int page = 0; page < 300; ++page) {
            if (page > 0)
                writer.newPage();
            for (int line = 0; line < 40; ++line)
                painter.drawText(QPointF(0, 12 + line * 12.5),
                                 QStringLiteral("Page %1 line %2: the quick brown fox jumps over the lazy dog again.")
                                     .arg(page + 1)
                                     .arg(line + 1));
        }
        painter.end();
        return file;
    }();
    return path;
}
