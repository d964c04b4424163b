#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

// Where a detected title came from.
enum class BookMentionSource { titleBracket, italicTitle };

QString bookMentionSourceName(BookMentionSource source);
std::optional<BookMentionSource> bookMentionSourceFromName(const QString &name);

// One title found in a text: [start, end) in UTF-16 units. `text` is the
// whole bracketed span (brackets and side title included) for a bracket
// mention and the title alone for an italic one; `sideTitle` is what follows
// the first colon, when anything does.
struct BookMentionRange
{
    int start = 0;
    int end = 0;
    QString text;
    std::optional<QString> sideTitle;
    BookMentionSource source = BookMentionSource::titleBracket;

    bool operator==(const BookMentionRange &) const = default;
};

// Finds book titles mentioned in a paragraph's plain text. The bracket pass
// takes 《》, and 『』 too when asked (Japanese books set titles in them);
// the italic pass, asked for a text known to be one italic run, takes a
// title-case Latin run as a title.
class BookMentionDetector
{
public:
    static constexpr int kMaxTitleLength = 60;

    static const QRegularExpression &japaneseKanaRegex();

    // Ranges sorted by start; empty when nothing is found.
    static QList<BookMentionRange> detect(const QString &text, bool includeDoubleCornerBrackets, bool isItalic = false,
                                          bool detectBrackets = true);

    // The bracket pass alone, appending to `out` (chapter scans use it).
    static void detectBrackets(const QString &text, bool includeDoubleCornerBrackets, QList<BookMentionRange> &out);

    static bool isTitleCase(const QString &title);

private:
    static void _detectItalic(const QString &text, QList<BookMentionRange> &out);
};
