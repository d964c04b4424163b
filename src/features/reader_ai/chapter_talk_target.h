#pragma once

#include "features/ai_context/chapter_talk_request.h"

#include <QList>
#include <QString>

// The chapters of one chapter talk: the entry's path without fragment, the
// entry, and one request per chapter file (the first is the primary one).
struct ChapterTalkTarget
{
    QString path;
    TocItem tocItem;
    QList<ChapterTalkRequest> requests;

    bool operator==(const ChapterTalkTarget &) const = default;
};
