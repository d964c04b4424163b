-- A database file as version 30 of the program left it, with a few rows.
-- Tables and columns that later versions add are absent.
BEGIN;
CREATE TABLE "books" (
  "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  "uuid" TEXT NOT NULL UNIQUE,
  "title" TEXT NOT NULL,
  "author" TEXT NULL,
  "description" TEXT NULL,
  "publisher" TEXT NULL,
  "publish_date" INTEGER NULL,
  "language" TEXT NULL,
  "file_path" TEXT NOT NULL,
  "cover_path" TEXT NULL,
  "format" TEXT NOT NULL,
  "tags" TEXT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "last_read_at" INTEGER NULL,
  "progress" REAL NOT NULL DEFAULT 0.0,
  "rate" INTEGER NOT NULL DEFAULT 0,
  "tts_location" TEXT NULL,
  "is_synced" INTEGER NOT NULL DEFAULT 0 CHECK ("is_synced" IN (0, 1)),
  "cloud_id" TEXT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "source_md5" TEXT NULL,
  "collection" TEXT NULL,
  "import_status" TEXT NULL,
  "import_error" TEXT NULL,
  "is_pinned" INTEGER NOT NULL DEFAULT 0 CHECK ("is_pinned" IN (0, 1)),
  "custom_toc_json" TEXT NULL
);
CREATE TABLE "book_sync_records" (
  "uuid" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "title" TEXT NOT NULL,
  "author" TEXT NULL,
  "description" TEXT NULL,
  "publisher" TEXT NULL,
  "publish_date" INTEGER NULL,
  "language" TEXT NULL,
  "format" TEXT NOT NULL,
  "tags" TEXT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "last_read_at" INTEGER NULL,
  "progress" REAL NOT NULL DEFAULT 0.0,
  "rate" INTEGER NOT NULL DEFAULT 0,
  "tts_location" TEXT NULL,
  "cloud_file_id" TEXT NULL,
  "cloud_file_path" TEXT NULL,
  "cloud_file_size" INTEGER NULL,
  "cloud_file_format" TEXT NULL,
  "cloud_file_status" TEXT NULL,
  "update_time" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)),
  "is_synced" INTEGER NOT NULL DEFAULT 0 CHECK ("is_synced" IN (0, 1)),
  "collection" TEXT NULL,
  "is_pinned" INTEGER NOT NULL DEFAULT 0 CHECK ("is_pinned" IN (0, 1)),
  "custom_toc_json" TEXT NULL,
  PRIMARY KEY ("uuid")
);
CREATE TABLE "book_local_records" (
  "book_uuid" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "file_path" TEXT NULL,
  "cover_path" TEXT NULL,
  "is_file_available" INTEGER NOT NULL DEFAULT 1 CHECK ("is_file_available" IN (0, 1)),
  "import_status" TEXT NULL,
  "cache_path" TEXT NULL,
  "ui_state_json" TEXT NULL,
  "storage_state_json" TEXT NULL,
  "legacy_is_synced" INTEGER NOT NULL DEFAULT 0 CHECK ("legacy_is_synced" IN (0, 1)),
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("book_uuid")
);
CREATE TABLE "annotations" (
  "id" TEXT NOT NULL,
  "book_uuid" TEXT NULL,
  "page_number" INTEGER NULL,
  "content_id" TEXT NULL,
  "type" TEXT NOT NULL,
  "color" TEXT NULL,
  "highlighted_text" TEXT NULL,
  "note_content" TEXT NULL,
  "start_node_id" TEXT NULL,
  "start_offset" INTEGER NULL,
  "end_node_id" TEXT NULL,
  "end_offset" INTEGER NULL,
  "location_data" TEXT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)),
  "server_timestamp" INTEGER NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  PRIMARY KEY ("id")
);
CREATE TABLE "highlight_sync_records" (
  "uuid" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "book_uuid" TEXT NULL,
  "page_number" INTEGER NULL,
  "content_id" TEXT NULL,
  "type" TEXT NOT NULL,
  "color" TEXT NULL,
  "highlighted_text" TEXT NULL,
  "note_content" TEXT NULL,
  "start_node_id" TEXT NULL,
  "start_offset" INTEGER NULL,
  "end_node_id" TEXT NULL,
  "end_offset" INTEGER NULL,
  "location_data" TEXT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "update_time" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)),
  PRIMARY KEY ("uuid")
);
CREATE TABLE "annotation_embeddings" (
  "id" TEXT NOT NULL,
  "annotation_id" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "part" TEXT NOT NULL,
  "model_id" TEXT NOT NULL,
  "content_hash" TEXT NOT NULL,
  "chunk_index" INTEGER NOT NULL DEFAULT 0,
  "chunk_text_hash" TEXT NOT NULL DEFAULT '',
  "source_start_offset" INTEGER NOT NULL DEFAULT 0,
  "source_end_offset" INTEGER NOT NULL DEFAULT 0,
  "dimension" INTEGER NOT NULL,
  "embedding" BLOB NOT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("id")
);
CREATE TABLE "chapter_embeddings" (
  "id" TEXT NOT NULL,
  "book_uuid" TEXT NOT NULL,
  "chapter_path" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "model_id" TEXT NOT NULL,
  "content_hash" TEXT NOT NULL,
  "chunk_index" INTEGER NOT NULL DEFAULT 0,
  "chunk_text_hash" TEXT NOT NULL DEFAULT '',
  "start_paragraph" INTEGER NOT NULL DEFAULT 0,
  "end_paragraph" INTEGER NOT NULL DEFAULT 0,
  "source_start_offset" INTEGER NOT NULL DEFAULT 0,
  "source_end_offset" INTEGER NOT NULL DEFAULT 0,
  "dimension" INTEGER NOT NULL,
  "embedding" BLOB NOT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("id")
);
CREATE TABLE "book_metadata_embeddings" (
  "id" TEXT NOT NULL,
  "book_uuid" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "model_id" TEXT NOT NULL,
  "content_hash" TEXT NOT NULL,
  "dimension" INTEGER NOT NULL,
  "embedding" BLOB NOT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("id")
);
CREATE TABLE "dictionary_lookup_sync_records" (
  "uuid" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "term" TEXT NOT NULL,
  "base_form" TEXT NULL,
  "reading" TEXT NULL,
  "definition_json" TEXT NULL,
  "source_language" TEXT NULL,
  "target_language" TEXT NULL,
  "context_json" TEXT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "update_time" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)),
  "source" TEXT NULL,
  PRIMARY KEY ("uuid")
);
CREATE TABLE "sync_dirty_records" (
  "sync_type" TEXT NOT NULL,
  "uuid" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "marked_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("sync_type", "uuid", "user_id")
);
CREATE TABLE "sync_state_entries" (
  "sync_type" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "last_pull_time" INTEGER NULL,
  PRIMARY KEY ("sync_type", "user_id")
);
CREATE TABLE "setting_entries" (
  "key" TEXT NOT NULL,
  "value" TEXT NULL,
  PRIMARY KEY ("key")
);
CREATE TABLE "book_op_logs" (
  "id" TEXT NOT NULL,
  "book_uuid" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "field_name" TEXT NOT NULL,
  "field_value" TEXT NULL,
  "update_time" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("id")
);
CREATE TABLE "chapter_resources" (
  "id" TEXT NOT NULL,
  "book_uuid" TEXT NOT NULL,
  "chapter_path" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "resource_type" TEXT NOT NULL,
  "resource_key" TEXT NOT NULL DEFAULT 'default',
  "resource_value" TEXT NULL,
  "resource_blob" BLOB NULL,
  "content_hash" TEXT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("id")
);
CREATE TABLE "book_name_extractions" (
  "id" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "title_key" TEXT NOT NULL,
  "display_title" TEXT NOT NULL,
  "status" TEXT NOT NULL DEFAULT 'active',
  "recommendation_text" TEXT NULL,
  "recommendation_updated_at" INTEGER NULL,
  "linked_book_uuid" TEXT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("id")
);
CREATE TABLE "agent_chat_threads" (
  "id" TEXT NOT NULL,
  "book_uuid" TEXT NOT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "title" TEXT NOT NULL,
  "session_history_json" TEXT NOT NULL,
  "transcript_json" TEXT NOT NULL,
  "refs_json" TEXT NOT NULL,
  "unread_access_granted" INTEGER NOT NULL DEFAULT 0 CHECK ("unread_access_granted" IN (0, 1)),
  "is_fiction" TEXT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("id")
);
CREATE TABLE "ai_chat_session_records" (
  "id" TEXT NOT NULL,
  "book_uuid" TEXT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest',
  "chapter_path" TEXT NULL,
  "session_json" TEXT NOT NULL,
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  PRIMARY KEY ("id")
);
INSERT INTO books (id, uuid, title, file_path, format, created_at, progress, user_id) VALUES
  (1, 'b-1', 'Kokoro', '/old/books/b-1/book.epub', 'epub', 1600000000, 0.5, 'guest');
INSERT INTO book_name_extractions (id, user_id, title_key, display_title, status, recommendation_text, recommendation_updated_at, linked_book_uuid, created_at, updated_at) VALUES
  ('x-1', 'guest', 'kokoro', 'Kokoro', 'active', NULL, NULL, NULL, 1600000000, 1600000001),
  ('x-2', 'guest', 'sanshiro', 'Sanshiro', 'favored', 'Read it next', 1600000500, 'b-1', 1600000100, 1600000501),
  ('x-3', 'user-1', 'botchan', 'Botchan', 'dismissed', NULL, NULL, NULL, 1600000200, 1600000201);
PRAGMA user_version = 30;
COMMIT;
