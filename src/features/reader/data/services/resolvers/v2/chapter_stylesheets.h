#pragma once

#include <QString>
#include <QStringList>

// The stylesheets a chapter asks for: linked files (resolved to archive
// paths) and the texts of its <style> elements, both in document order.
namespace ChapterStylesheets {
QStringList linked(const QString &chapterPath, const QString &source);
QStringList inlineTexts(const QString &source);
// The key under which chapters with the same stylesheets share a resolver.
QString cacheKey(const QStringList &linkedPaths, const QStringList &inlineTexts);
} // namespace ChapterStylesheets
