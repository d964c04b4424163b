#pragma once

#include "epub/archive_resource_manager.h"

#include <QString>
#include <QStringList>

// An Aozora work's HTML with its external-character images: the document
// whose image references name "gaiji/<shard>/<file>", and a store holding
// each image under that path and under "OEBPS/gaiji/<shard>/<file>"
// (chapters resolve from "OEBPS/").
struct PreparedAozoraHtml
{
    QString html;
    ArchiveResourceManager resources;

    // What the preparation did, for logs and the command line.
    int references = 0;   // distinct recognised references
    QStringList shards;   // the shards they need, sorted
    QStringList fetched;  // shards downloaded by this preparation
    QStringList missing;  // "<shard>/<file>" not found after the install
};
