-- A database file as version 7 of the program left it, with a few rows.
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
  "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)),
  "last_read_at" INTEGER NULL,
  "progress" REAL NOT NULL DEFAULT 0.0,
  "is_synced" INTEGER NOT NULL DEFAULT 0 CHECK ("is_synced" IN (0, 1)),
  "cloud_id" TEXT NULL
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
  PRIMARY KEY ("id")
);
CREATE TABLE "setting_entries" (
  "key" TEXT NOT NULL,
  "value" TEXT NULL,
  PRIMARY KEY ("key")
);
INSERT INTO books (id, uuid, title, file_path, format, created_at, progress, is_synced, cloud_id) VALUES
  (1, 'b-1', 'Kokoro', '/old/books/b-1/book.epub', 'epub', 1600000000, 0.1, 1, 'cloud-7'),
  (2, 'b-2', 'Local', '/old/books/b-2/book.pdf', 'pdf', 1600000100, 0.0, 0, NULL);
INSERT INTO setting_entries (key, value) VALUES ('reader_font_size', '18');
PRAGMA user_version = 7;
COMMIT;
