#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

// Where a detected title came from.
enum class BookMentionSource { titleBracket, italicTitle };

QString bookMentionSourceName(BookMentionSource source);
std::optional<BookMentionSource> bookMentionSourceFromName(const QString &name);

// One title found in a text: [start, end) in the text (brackets included),
// the title itself and an optional side text.
struct BookMentionRange
{
    int start = 0;
    int end = 0;
    QString title;
    std::optional<QString> text;
    BookMentionSource source = BookMentionSource::titleBracket;

    bool operator==(const BookMentionRange &) const = default;
};

// Finds book titles mentioned in a text. Bracket detection takes the CJK
// title brackets: 『』 always, and 《》 and 〈〉 outside Japanese text (Japanese
// plain-text editions use 《》 for readings). Italic detection, asked for a
// text known to be set in italics, takes a title-case Latin text as a title.
class BookMentionDetector
{
public:
    static const QRegularExpression &japaneseKanaRegex();

    // Ranges sorted by start; empty when nothing is found.
    static QList<BookMentionRange> detect(const QString &text, bool isJapanese, bool isItalic = false,
                                          bool detectBrackets = true);

private:
    static void _detectBrackets(const QString &text, bool isJapanese, QList<BookMentionRange> &out);
    static std::optional<BookMentionRange> _detectItalic(const QString &text);
};
