#pragma once

#include <QString>
#include <QStringList>

// The stylesheets a chapter asks for, both in document order: linked files
// (resolved to archive paths) and the texts of its <style> elements.
struct ChapterStylesheets
{
    QStringList linked;
    QStringList inlineTexts;

    bool operator==(const ChapterStylesheets &) const = default;

    static ChapterStylesheets collect(const QString &chapterPath, const QString &source);
    // Chapters with the same stylesheets share one style resolver under this key.
    QString cacheKey() const;
};
