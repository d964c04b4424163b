#pragma once

#include "epub/epub_v2_resolver.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// Runs EpubV2Resolver::load to completion in a local event loop; the error
// text when it failed.
std::optional<QString> loadBook(EpubV2Resolver &resolver, const QByteArray &bytes);

// Outcome of loadFromAozoraCacheJson: its result, or the text of what it threw.
using RestoreOutcome = std::variant<bool, QString>;
RestoreOutcome restoreBook(EpubV2Resolver &resolver, const QString &json, const QString &fingerprint);

// The text encoded with iconv (e.g. "SHIFT_JIS"); fails the test when iconv
// cannot encode it.
QByteArray encodeWith(const char *charset, const QString &text);

// An HTML page with the given title (none when null) and body markup.
QString htmlPage(const QString &body, const std::optional<QString> &title = QStringLiteral("t"),
                 const QString &head = QString());
