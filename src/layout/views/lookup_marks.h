#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"
#include "reader_stores/highlight.h"
#include "layout/views/vertical_reader_sources.h"

#include <QColor>

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The marks saved look-ups draw in a chapter: one "dict_" + uuid mark in
// grey (0xFF9E9E9E) with the term as its text, for each look-up whose context
// JSON carries "startNodeId" and "endNodeId" as strings and
// "startOffsetInNode" and "endOffsetInNode" as integers, and whose start node
// belongs to the chapter (the text before the node id's last "_", or the
// whole id without one). Look-ups with other context add nothing.
QList<Highlight> lookupMarksForChapter(const QString &chapterPath, const QList<DictionaryLookupSyncRecord> &lookups);

// The "tts_play_highlight" mark of the sentence read aloud, when it is
// playing in a node of this chapter (the text before the node id's last
// "_"); the colour is asked for only then.
std::optional<Highlight> readAloudMarkForChapter(const QString &chapterPath, const VerticalReaderSources::ReadAloud &tts,
                                                 const std::function<QRgb()> &color);
