#pragma once

#include <QString>

// Where the AI providers' public APIs live. The window context hands these
// to the AI services; tests and the developer tool point them at a local
// server. The OpenAI and Google bases carry their API version path, which is
// the providers' default base URL as stored in their configuration.
struct AiEndpoints
{
    static const QString defaultOpenAiApiBase;
    static const QString defaultGoogleApiBase;
    static const QString defaultModelHubBase;

    QString openAiApiBase = defaultOpenAiApiBase; // ".../v1"
    QString googleApiBase = defaultGoogleApiBase; // ".../v1beta"
    QString modelHubBase = defaultModelHubBase;   // downloads of local models

    bool operator==(const AiEndpoints &) const = default;
};
