#include "mobi/mobi_to_epub_converter.h"

#include "mobi/mobi_file.h"

namespace {

constexpr int kExthAuthor = 100;
constexpr int kExthPublisher = 101;
constexpr int kExthDescription = 103;
constexpr int kExthDate = 106;

std::optional<QString> exthValue(const _MobiFile &file, int type)
{
    const auto it = file.exth().constFind(type);
    if (it == file.exth().cend())
        return std::nullopt;
    return *it;
}

} // namespace

QByteArray MobiToEpubConverter::convert(const QByteArray &bytes, const QString &fallbackTitle)
{
    return convertWithResult(bytes, fallbackTitle).epub;
}

MobiConversionResult MobiToEpubConverter::convertWithResult(const QByteArray &bytes, const QString &fallbackTitle)
{
    const _MobiFile file = _MobiFile::parse(bytes);

    _EpubBuilder builder;
    const QString fullName = file.fullName().value_or(QString()).trimmed();
    builder.title = fullName.isEmpty() ? fallbackTitle : fullName;
    const QByteArray text = file.extractRawTextBytes();
    const MobiImageMap images = file.extractImages();
    builder.author = exthValue(file, kExthAuthor);
    builder.description = exthValue(file, kExthDescription);
    builder.publisher = exthValue(file, kExthPublisher);
    builder.date = exthValue(file, kExthDate);
    builder.language = file.language();
    builder.coverImageIndex = file.coverImageIndex();

    MobiConversionResult result;
    result.epub = builder.build(text, file.textEncoding(), images, &result.summary);
    result.title = builder.title;
    result.author = builder.author;
    return result;
}
