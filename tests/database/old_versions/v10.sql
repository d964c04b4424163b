-- A database file as version 10 of the program left it, with a few rows.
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
CREATE TABLE "setting_entries" (
  "key" TEXT NOT NULL,
  "value" TEXT NULL,
  PRIMARY KEY ("key")
);
INSERT INTO books (id, uuid, title, file_path, format, created_at, progress, is_synced, cloud_id, user_id, tags) VALUES
  (1, 'b-1', 'Kokoro', '/old/books/b-1/book.epub', 'epub', 1600000000, 0.1, 0, NULL, 'guest', 'fiction, Collection: Classics ,en'),
  (2, 'b-2', 'Work', '/old/books/b-2/book.epub', 'epub', 1600000100, 0.0, 1, 'cloud-2', 'user-1', 'collection:Work'),
  (3, 'b-3', 'Plain', '/old/books/b-3/book.epub', 'epub', 1600000200, 0.0, 0, NULL, 'guest', 'plain, tags');
INSERT INTO annotations (id, book_uuid, type, color, highlighted_text, note_content, start_node_id, start_offset, end_node_id, end_offset, created_at, updated_at, is_deleted, user_id) VALUES
  ('h-1', 'b-1', 'note', '4294198070', 'sensei', 'who is he', 'ch1.xhtml_2', 3, 'ch1.xhtml_2', 9, 1600000300, 1600000400, 0, 'guest'),
  ('h-2', 'b-2', 'highlight', '4294198070', 'gone', NULL, 'ch2.xhtml_1', 0, 'ch2.xhtml_1', 4, 1600000300, 1600000450, 1, 'user-1');
PRAGMA user_version = 10;
COMMIT;
