#pragma once

#include <QString>
#include <QStringList>

class HtmlDocument;

// The stylesheets a chapter asks for, both in document order: linked files
// (resolved to archive paths) and the texts of its <style> elements.
struct ChapterStylesheets
{
    QStringList linkedPaths;
    QStringList inlineStyleTexts;

    bool operator==(const ChapterStylesheets &) const = default;

    static ChapterStylesheets collect(const QString &chapterPath, const QString &source);
    // The same from an already parsed source document.
    static ChapterStylesheets collect(const QString &chapterPath, const HtmlDocument &document);
    // Chapters with the same stylesheets share one style resolver under this key.
    QString cacheKey() const { return cacheKey(linkedPaths, inlineStyleTexts); }

    // Single-purpose forms of the above.
    static QStringList linked(const QString &chapterPath, const QString &source);
    static QStringList inlineTexts(const QString &source);
    static QString cacheKey(const QStringList &linkedPaths, const QStringList &inlineTexts);
};
