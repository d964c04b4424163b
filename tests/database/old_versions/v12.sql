-- A database file as version 12 of the program left it, with a few rows.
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
  "is_synced" INTEGER NOT NULL DEFAULT 0 CHECK ("is_synced" IN (0, 1)),
  "cloud_id" TEXT NULL,
  "user_id" TEXT NOT NULL DEFAULT 'guest'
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
  "cloud_file_id" TEXT NULL,
  "cloud_file_path" TEXT NULL,
  "cloud_file_size" INTEGER NULL,
  "cloud_file_format" TEXT NULL,
  "cloud_file_status" TEXT NULL,
  "update_time" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)),
  "is_synced" INTEGER NOT NULL DEFAULT 0 CHECK ("is_synced" IN (0, 1)),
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
INSERT INTO books (id, uuid, title, file_path, format, created_at, progress, is_synced, cloud_id, user_id, tags) VALUES
  (1, 'b-1', 'Poems', '/old/books/b-1/book.epub', 'epub', 1600000000, 0.3, 1, 'b-1', 'user-1', 'Collection: Poetry, ja');
INSERT INTO book_sync_records (uuid, user_id, title, format, tags, created_at, progress, update_time, is_deleted, is_synced) VALUES
  ('b-1', 'user-1', 'Poems', 'epub', 'Collection: Poetry, ja', 1600000000, 0.3, 1600000600, 0, 1);
INSERT INTO book_local_records (book_uuid, user_id, file_path, is_file_available, legacy_is_synced, created_at, updated_at) VALUES
  ('b-1', 'user-1', '/old/books/b-1/book.epub', 1, 1, 1600000000, 1600000000);
INSERT INTO dictionary_lookup_sync_records (uuid, user_id, term, reading, created_at, update_time, is_deleted) VALUES
  ('d-1', 'user-1', '詩', 'し', 1600000700, 1600000700, 0);
INSERT INTO sync_dirty_records (sync_type, uuid, user_id, marked_at) VALUES ('book_sync', 'b-1', 'user-1', 1600000600);
PRAGMA user_version = 12;
COMMIT;
