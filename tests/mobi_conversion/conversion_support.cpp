/*
 * Helpers that prepare book text with computed byte positions and turn built archives, XML and NCX
 * documents into plain values a test can compare.
 */
#include "conversion_support.h"

#include <QXmlStreamReader>

QByteArray resolveFilepos(QByteArray text)
{
    // A reference and its number are both ten bytes, so a replacement moves no marker: "[one]" at
    // offset 40 is still there after every "@one@@@@@@" has become "0000000040".
    constexpr int kWidth = 10;
    for (qsizetype at = text.indexOf('@'); at >= 0; at = text.indexOf('@', at + 1)) {
        qsizetype nameEnd = at + 1;
        while (nameEnd < text.size() && text[nameEnd] != '@' && nameEnd - at < kWidth)
            ++nameEnd;
        const QByteArray name = text.mid(at + 1, nameEnd - at - 1);
        if (name.isEmpty())
            continue;
        const qsizetype target = name == "end" ? text.size() + 100 : text.indexOf("[" + name + "]");
        text.replace(at, kWidth, QByteArray::number(target).rightJustified(kWidth, '0'));
    }
    return text;
}

QMap<QString, QByteArray> entriesByName(const QList<_EpubBuilder::ArchiveEntry> &entries)
{
    QMap<QString, QByteArray> out;
    for (const auto &entry : entries)
        out.insert(entry.name, entry.bytes);
    return out;
}

QString xmlError(const QByteArray &document)
{
    QXmlStreamReader reader(document);
    // atEnd() also turns true on an error, so malformed input ends the loop.
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? reader.errorString() + QStringLiteral(" at line %1").arg(reader.lineNumber())
                             : QString();
}

QStringList navPoints(const QByteArray &ncx)
{
    QStringList out;
    QXmlStreamReader reader(ncx);
    // Starts at -1 so that the first navPoint is level 0 and the docTitle text, outside any
    // navPoint, is not taken for a label.
    int depth = -1;
    QString label;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("navPoint"))
            ++depth;
        else if (reader.isEndElement() && reader.name() == QLatin1String("navPoint"))
            --depth;
        else if (reader.isStartElement() && reader.name() == QLatin1String("text") && depth >= 0)
            label = reader.readElementText();
        else if (reader.isStartElement() && reader.name() == QLatin1String("content"))
            out.append(QString(depth * 2, QLatin1Char(' ')) + label + QStringLiteral(" -> ")
                       + reader.attributes().value(QLatin1String("src")).toString());
    }
    return out;
}
