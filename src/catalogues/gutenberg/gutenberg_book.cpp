/*
 * Derives display labels and the download address from a book's fields, and decodes the
 * catalogue's formats JSON into the ordered list from which the address is chosen.
 */
#include "catalogues/gutenberg/gutenberg_book.h"

#include <nlohmann/json.hpp>

namespace {

bool isUsable(const QString &address)
{
    const QString lower = address.toLower();
    return !address.isEmpty()
        && (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")));
}

} // namespace

QString GutenbergBook::authorLabel() const
{
    if (authors.isEmpty())
        return QStringLiteral("Unknown author");
    QStringList names;
    for (const GutenbergAuthor &author : authors)
        names.append(author.name);
    return names.join(QStringLiteral(" / "));
}

QString GutenbergBook::languageLabel() const
{
    if (languages.isEmpty())
        return QStringLiteral("Unknown");
    return languages.join(QStringLiteral(", "));
}

std::optional<QString> GutenbergBook::epubUrl() const
{
    // The exact type is looked for in the whole list first, so it wins even behind another EPUB
    // key: with "application/epub" before "application/epub+zip" the second address is returned.
    // The next loop ignores case and accepts the first key that contains "epub".
    for (const auto &[type, address] : formats) {
        if (type == QLatin1String("application/epub+zip") && isUsable(address))
            return address;
    }
    for (const auto &[type, address] : formats) {
        if (type.toLower().contains(QLatin1String("epub")) && isUsable(address))
            return address;
    }
    return std::nullopt;
}

GutenbergBook::Formats GutenbergBook::decodeFormats(const QString &json)
{
    if (json.trimmed().isEmpty())
        return {};
    const QByteArray bytes = json.toUtf8();
    // ordered_json keeps the catalogue's key order; QJsonObject would sort it.
    const nlohmann::ordered_json decoded = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // The parser was told not to throw, so malformed text arrives here as a discarded value.
    if (decoded.is_discarded() || !decoded.is_object())
        return {};
    Formats formats;
    for (auto it = decoded.begin(); it != decoded.end(); ++it) {
        // One value that is no string empties the whole list, including the pairs already
        // collected.
        if (!it.value().is_string())
            return {};
        formats.emplace_back(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    }
    return formats;
}
