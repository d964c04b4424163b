-- A database file as version 1 of the program left it, with a few rows.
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
  "progress" REAL NOT NULL DEFAULT 0.0
);
INSERT INTO books (id, uuid, title, author, description, publisher, publish_date, language, file_path, cover_path, format, created_at, last_read_at, progress) VALUES
  (1, 'b-1', 'Kokoro', 'Natsume Soseki', NULL, NULL, NULL, 'ja', '/old/home/books/b-1/book.epub', '/old/home/books/b-1/cover.png', 'epub', 1600000000, 1600000500, 0.4),
  (2, 'b-2', 'No file', NULL, NULL, NULL, NULL, NULL, '', NULL, 'pdf', 1600000100, NULL, 0.0);
PRAGMA user_version = 1;
COMMIT;
