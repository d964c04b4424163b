#pragma once

#include <QString>

// A highlighted stretch of code: UTF-16 offsets into the code and the theme
// class that colours it ("keyword", "string", "title.function", …).
struct CodeSpan
{
    int start = 0;
    int length = 0;
    QString highlightClass;

    bool operator==(const CodeSpan &) const = default;
};
