#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"
#include "services/selection_position.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The saved look-up an AI answer about a term becomes, the same for every
// reader: a one-entry definition with "pos" "AI" under the model's name and
// the selection's positions as context, so the mark lands where it was asked.
class AILookupRecord
{
public:
    struct Inputs
    {
        QString term; // trimmed by build()
        QString answer;
        // Already resolved: the session's model, else the configured one.
        QString modelName;
        QString bookUuid;
        SelectionPosition start;
        SelectionPosition end;
        // With "<target>" marks, which are dropped; none gives a null sentence.
        std::optional<QString> contextText;
        QString userId;
        QDateTime now;
    };

    static DictionaryLookupSyncRecord build(const Inputs &inputs);
    // The session's model name when not blank, else the fallback.
    static QString modelNameFor(const std::optional<QString> &sessionModel, const QString &fallback);
};
