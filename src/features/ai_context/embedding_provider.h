#pragma once

#include <QList>
#include <QString>

#include <optional>

// Which service turns text into embedding vectors. The value's name is what
// the preferences store keeps ("embedding_provider").
enum class EmbeddingProvider { local, openai, googleAI, quorvelAI, disabled };

namespace EmbeddingProviders {
const QList<EmbeddingProvider> &all();
// "local", "openai", "googleAI", "quorvelAI", "disabled".
QString name(EmbeddingProvider provider);
// The provider of that stored name; none for any other text.
std::optional<EmbeddingProvider> fromName(const QString &name);
// "EmbeddingProvider.<name>".
QString text(EmbeddingProvider provider);
// What the settings and the download prompt call it.
QString label(EmbeddingProvider provider);
} // namespace EmbeddingProviders
