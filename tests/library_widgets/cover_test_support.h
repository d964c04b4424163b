/*
 * Writes test files into a folder and returns their paths, either from raw bytes or from the cover
 * inside a fixture EPUB.
 */
#pragma once

#include "features/books/book_metadata_extractor.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

// The cover image of a fixture EPUB written as a file of its own.
inline QString writeFixtureCover(const QString &folder, const QString &fixture, const QString &name)
{
    QFile book(fixturePath(fixture));
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(book.open(QIODevice::ReadOnly));
    const EpubCover cover = extractEpubCoverBytes(book.readAll());
    EXPECT_TRUE(cover.bytes.has_value());
    const QString path = QDir(folder).filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    // Without a cover the failure is recorded, but an empty file is still written and its path
    // returned.
    out.write(cover.bytes.value_or(QByteArray()));
    return path;
}

inline QString writeBytes(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
}
