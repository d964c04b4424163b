#pragma once

#include "mobi/epub_builder.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// Replaces every "@name@@@…" reference (ten characters) by the byte
// position of the marker "[name]" as ten digits; "@end" stands for a
// position beyond the end of the text.
QByteArray resolveFilepos(QByteArray text);

// Archive entries by name.
QMap<QString, QByteArray> entriesByName(const QList<_EpubBuilder::ArchiveEntry> &entries);

// Empty when the document is well-formed XML, else the reader's error.
QString xmlError(const QByteArray &document);

// Texts of the NCX navigation points, depth-first, each prefixed with two
// spaces per nesting level and followed by " -> " and its content src.
QStringList navPoints(const QByteArray &ncx);
