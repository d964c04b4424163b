#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// How the library's author field matches: part of the name, the whole name,
// or the natural-language search.
enum class AuthorSearchMode { contains, exact, rag };

// "Contains", "Exact Match", "AI RAG Search" (fixed English).
QString modeLabel(AuthorSearchMode mode);
// A glyph per mode, drawn in the colour (the rag mode is always purple).
QIcon modeIcon(AuthorSearchMode mode, const QColor &color);
// The purple of the rag mode's icon.
QColor ragModeColor();
