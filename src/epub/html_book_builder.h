#pragma once

#include "epub/toc_item.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <stdexcept>

// Turns a single HTML file (an Aozora Bunko work or any HTML book without a
// package document) into virtual chapter documents: front matter, one
// chapter per heading (parts when a chapter is over 80 KiB), back matter.
// Each piece is a small XHTML document carrying the source's head, so its
// stylesheets apply everywhere.
class HtmlBookBuilder
{
public:
    static constexpr int kChapterSizeLimit = 81920; // UTF-8 bytes

    struct Result
    {
        QList<QPair<QString, QByteArray>> documents; // in spine order
        QList<TocItem> toc;                          // flat, spine order
        QString title;
    };

    // Throws std::runtime_error with "HTML document has no body." when the
    // parsed source has none.
    static Result build(const QByteArray &bytes);

    // Strict UTF-8, else Shift_JIS (CP932), else one character per byte.
    static QString decode(const QByteArray &bytes);
    // The Aozora notation repairs: voiced and plain repetition marks, and
    // indented lines between line breaks turned into h4 headings.
    static QString _preprocessAozoraHtml(const QString &html);
};
