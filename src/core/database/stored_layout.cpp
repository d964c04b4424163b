#include "core/database/stored_layout.h"

#include "core/database/app_database.h"

#include <algorithm>
#include <optional>

namespace {

// What each migration step adds, in the order SchemaMigrator::_runLadder
// runs it. A step k runs for files older than k, so what it adds is in every
// file of version k and later. The database tests check this history
// against the order the migrations really leave.
struct AddedColumn
{
    int version;
    const char *table;
    const char *column;
};

const AddedColumn kAddedColumns[] = {
    {4, "annotations", "start_node_id"},
    {4, "annotations", "start_offset"},
    {4, "annotations", "end_node_id"},
    {4, "annotations", "end_offset"},
    {6, "books", "is_synced"},
    {7, "books", "cloud_id"},
    {9, "books", "user_id"},
    {9, "annotations", "user_id"},
    {10, "books", "tags"},
    {12, "book_sync_records", "is_synced"},
    {13, "books", "source_md5"},
    {14, "books", "collection"},
    {14, "books", "rate"},
    {14, "book_sync_records", "collection"},
    {14, "book_sync_records", "rate"},
    {15, "books", "tts_location"},
    {15, "book_sync_records", "tts_location"},
    {17, "annotation_embeddings", "chunk_index"},
    {17, "annotation_embeddings", "chunk_text_hash"},
    {17, "annotation_embeddings", "source_start_offset"},
    {17, "annotation_embeddings", "source_end_offset"},
    {18, "books", "import_status"},
    {21, "dictionary_lookup_sync_records", "source"},
    {26, "books", "is_pinned"},
    {26, "book_sync_records", "is_pinned"},
    {27, "book_name_extractions", "recommendation_text"},
    {27, "book_name_extractions", "recommendation_updated_at"},
    {28, "books", "custom_toc_json"},
    {28, "book_sync_records", "custom_toc_json"},
    {29, "books", "import_error"},
    {30, "book_name_extractions", "linked_book_uuid"},
};

// The version whose step creates each table (step 8 drops the annotations
// of older files and creates them again).
struct CreatedTable
{
    int version;
    const char *table;
};

const CreatedTable kCreatedTables[] = {
    {1, "books"},
    {2, "annotations"},
    {3, "setting_entries"},
    {8, "annotations"},
    {11, "book_sync_records"},
    {11, "book_local_records"},
    {11, "highlight_sync_records"},
    {11, "dictionary_lookup_sync_records"},
    {11, "sync_dirty_records"},
    {11, "sync_state_entries"},
    {12, "book_op_logs"},
    {16, "annotation_embeddings"},
    {20, "chapter_resources"},
    {22, "chapter_embeddings"},
    {23, "book_metadata_embeddings"},
    {24, "book_name_extractions"},
    {25, "agent_chat_threads"},
    {27, "ai_chat_session_records"},
    {31, "mentioned_books"},
    {32, "reading_session_records"},
};

// The version from which a file holds column of table (1 when no step adds
// it: it was in the table's first definition).
int versionOfColumn(const QString &table, const QString &column)
{
    for (const AddedColumn &added : kAddedColumns) {
        if (table == QLatin1String(added.table) && column == QLatin1String(added.column))
            return added.version;
    }
    return 1;
}

} // namespace

int StoredLayout::firstVersionOf(const QString &table, int fileVersion)
{
    std::optional<int> first;
    std::optional<int> later;
    for (const CreatedTable &created : kCreatedTables) {
        if (table != QLatin1String(created.table))
            continue;
        if (created.version <= fileVersion)
            first = created.version;
        else if (!later)
            later = created.version;
    }
    return first.value_or(later.value_or(1));
}

std::vector<QStringList> StoredLayout::candidates(const QString &table, const QStringList &declared, int fileVersion)
{
    const int last = std::clamp(fileVersion, 1, int(AppDatabase::kSchemaVersion));
    const int first = firstVersionOf(table, last);
    std::vector<QStringList> layouts;
    if (first > last)
        return layouts;
    // Created by version `made`: the columns it declared, then those of the
    // later steps up to the file's version.
    for (int made = last; made >= first; --made) {
        QStringList layout;
        for (const QString &column : declared) {
            if (versionOfColumn(table, column) <= made)
                layout << column;
        }
        for (const AddedColumn &added : kAddedColumns) {
            const QString column = QLatin1String(added.column);
            if (table == QLatin1String(added.table) && added.version > made && added.version <= last
                && declared.contains(column) && !layout.contains(column))
                layout << column;
        }
        if (std::find(layouts.begin(), layouts.end(), layout) == layouts.end())
            layouts.push_back(layout);
    }
    std::reverse(layouts.begin(), layouts.end());
    return layouts;
}
