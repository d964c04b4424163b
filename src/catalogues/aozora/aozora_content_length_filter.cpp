/*
 * Maps each length class to its label, its character bounds and its lower-case name, and a name
 * back to its class. Neighbouring bounds meet without gap or overlap: 20000 is still Short, 20001
 * is Medium. A change to one limit therefore needs the matching change in the other function.
 */
#include "catalogues/aozora/aozora_content_length_filter.h"

namespace aozora_content_length {

QString label(AozoraContentLengthFilter filter)
{
    switch (filter) {
    case AozoraContentLengthFilter::Mini:
        return QStringLiteral("Mini");
    case AozoraContentLengthFilter::Short:
        return QStringLiteral("Short");
    case AozoraContentLengthFilter::Medium:
        return QStringLiteral("Medium");
    case AozoraContentLengthFilter::Long:
        return QStringLiteral("Long");
    }
    return {};
}

std::optional<qint64> minimum(AozoraContentLengthFilter filter)
{
    switch (filter) {
    case AozoraContentLengthFilter::Mini:
        // No lower bound, so the catalogue search adds no >= condition for Mini.
        return std::nullopt;
    case AozoraContentLengthFilter::Short:
        return 5001;
    case AozoraContentLengthFilter::Medium:
        return 20001;
    case AozoraContentLengthFilter::Long:
        return 80001;
    }
    return std::nullopt;
}

std::optional<qint64> maximum(AozoraContentLengthFilter filter)
{
    switch (filter) {
    case AozoraContentLengthFilter::Mini:
        return 5000;
    case AozoraContentLengthFilter::Short:
        return 20000;
    case AozoraContentLengthFilter::Medium:
        return 80000;
    case AozoraContentLengthFilter::Long:
        return std::nullopt;
    }
    return std::nullopt;
}

QString name(AozoraContentLengthFilter filter)
{
    return label(filter).toLower();
}

// Compares with name() of each class, so the spelling has one source. The match is exact: "mini"
// gives Mini, while "Mini" or an empty text gives none.
std::optional<AozoraContentLengthFilter> fromName(const QString &name)
{
    for (AozoraContentLengthFilter filter : {AozoraContentLengthFilter::Mini, AozoraContentLengthFilter::Short,
                                             AozoraContentLengthFilter::Medium, AozoraContentLengthFilter::Long}) {
        if (name == aozora_content_length::name(filter))
            return filter;
    }
    return std::nullopt;
}

} // namespace aozora_content_length
