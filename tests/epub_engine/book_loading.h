#pragma once

#include "epub/epub_v2_resolver.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Runs EpubV2Resolver::load to completion in a local event loop; the error
// text when it failed.
std::optional<QString> loadBook(EpubV2Resolver &resolver, const QByteArray &bytes);

// container.xml pointing at `opfPath`.
QByteArray containerXml(const QString &opfPath);
// A minimal XHTML chapter around `body` (and optional head content).
QByteArray chapterXhtml(const QString &body, const QString &head = QString());
