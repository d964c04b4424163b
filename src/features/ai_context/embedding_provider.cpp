/*
 * Maps the embedding providers to their stored names and display labels, and stored names back to
 * providers. fromName() searches all() using name(), so the two directions cannot drift apart, but
 * a provider left out of all() could be named and never read back.
 */
#include "features/ai_context/embedding_provider.h"

namespace EmbeddingProviders {

const QList<EmbeddingProvider> &all()
{
    static const QList<EmbeddingProvider> providers{EmbeddingProvider::local, EmbeddingProvider::openai,
                                                    EmbeddingProvider::googleAI, EmbeddingProvider::quorvelAI,
                                                    EmbeddingProvider::disabled};
    return providers;
}

// These strings are kept in the preferences; changing one makes already stored choices unreadable.
QString name(EmbeddingProvider provider)
{
    switch (provider) {
    case EmbeddingProvider::local: return QStringLiteral("local");
    case EmbeddingProvider::openai: return QStringLiteral("openai");
    case EmbeddingProvider::googleAI: return QStringLiteral("googleAI");
    case EmbeddingProvider::quorvelAI: return QStringLiteral("quorvelAI");
    case EmbeddingProvider::disabled: return QStringLiteral("disabled");
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new provider is not handled.
    return {};
}

std::optional<EmbeddingProvider> fromName(const QString &value)
{
    // The comparison is exact and case-sensitive: "openai" is found, the label "OpenAI" is not.
    for (EmbeddingProvider provider : all())
        if (name(provider) == value)
            return provider;
    return std::nullopt;
}

QString text(EmbeddingProvider provider)
{
    return QStringLiteral("EmbeddingProvider.") + name(provider);
}

QString label(EmbeddingProvider provider)
{
    switch (provider) {
    case EmbeddingProvider::local: return QStringLiteral("Local");
    case EmbeddingProvider::openai: return QStringLiteral("OpenAI");
    case EmbeddingProvider::googleAI: return QStringLiteral("Google AI");
    case EmbeddingProvider::quorvelAI: return QStringLiteral("Default(Free)");
    case EmbeddingProvider::disabled: return QStringLiteral("Disabled");
    }
    return {};
}

} // namespace EmbeddingProviders
