#pragma once

#include <QString>

#include <optional>

// The reader's selection travels to a model and to the chat views between
// "<target>" and "</target>" marks. Book text that itself holds such a mark is
// written with entities ("&lt;/target&gt;") wherever it is put among marks, so
// that only the app's own marks open and close a target; what is taken out
// of a target is turned back into the text as the book has it.
class TargetTags
{
public:
    // The text with every "<target>" and "</target>" (any case, inner
    // blanks) written with entities.
    static QString escape(const QString &text);
    // The inverse of escape, for text taken out of a marked context.
    static QString unescape(const QString &text);
    // "<target>" + escape(text) + "</target>".
    static QString wrap(const QString &text);
    // The unescaped text of the first target of a marked context, if any.
    static std::optional<QString> first(const QString &marked);
};
