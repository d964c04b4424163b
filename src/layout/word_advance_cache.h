#pragma once

#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QString>
#include <QStringView>
#include <QTextCharFormat>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

// Line breaking of plain paragraphs from cached word advances.
//
// A paragraph of one character format, in Latin text, breaks into the same
// lines as its one-block QTextDocument does when every word (the text
// between two break opportunities, spaces apart) is shaped alone: the
// advances a word has in the paragraph are the ones it has alone as long as
// no kerning or other shaping reaches across the word's ends. That is
// checked for every pair of neighbouring characters at a word's ends (the
// pair is shaped once and its advance compared with its parts'), and
// anything the check cannot vouch for (other scripts, pictures, several
// formats, soft hyphens, tabs, fallback fonts, letter spacing, small
// capitals, a word wider than the line) answers none: the caller lays the
// paragraph out through its document.
//
// The break rule is the text layout's own: a word goes on the line when the
// line's text, the spaces before the word and the word (with the ink its
// last glyph draws past its advance, once the line is near full) fit the
// width; a line never stays empty. Widths are summed in the layout's fixed
// point (1/64 pixel), so sums are exact. The line's y positions come from a
// three-line reference document of the same font, format and line height.
//
// Each thread has its own cache (font engines are per thread); it holds one
// entry per font and word and is emptied when it grows past its budget.
class WordAdvanceCache
{
public:
    struct Line
    {
        int start = 0;
        int length = 0; // trailing spaces included, as QTextLine::textLength()
        qreal y = 0;
        qreal height = 0;
    };
    struct Lines
    {
        std::vector<Line> lines;
        qreal height = 0; // the block's height, as the document gives it
        // The widest line's natural width: its text with the ink of its
        // last glyph, trailing spaces left out.
        qreal widest = 0;
    };
    struct Stats
    {
        qint64 wordLookups = 0;
        qint64 wordHits = 0;
        qint64 pairLookups = 0;
        qint64 pairHits = 0;
        qint64 paragraphs = 0;       // asked for
        qint64 cachedParagraphs = 0; // answered
        qint64 words = 0;            // held now
        qint64 bytes = 0;            // held now, estimated
    };

    WordAdvanceCache();
    ~WordAdvanceCache();
    WordAdvanceCache(const WordAdvanceCache &) = delete;
    WordAdvanceCache &operator=(const WordAdvanceCache &) = delete;

    // This thread's cache.
    static WordAdvanceCache &forCurrentThread();

    // The lines `text` (one run of `format` over `baseFont`, block alignment
    // `alignment`, proportional line height `lineHeight`) takes at `width`,
    // or none when they cannot be shown to be the document's.
    std::optional<Lines> breakLines(const QString &text, const QTextCharFormat &format, const QFont &baseFont,
                                    Qt::Alignment alignment, qreal lineHeight, qreal width);

    // The width of `text` on one unlimited line (the document's ideal
    // width), or none when the lines cannot be vouched for.
    std::optional<qreal> unwrappedWidth(const QString &text, const QTextCharFormat &format, const QFont &baseFont,
                                        Qt::Alignment alignment, qreal lineHeight);

    Stats stats() const;
    void clear();

    // Entries above which a font's words are dropped, and above which
    // (all fonts) the whole cache is.
    static constexpr int kMaxWordsPerFont = 60000;
    static constexpr qint64 kMaxWords = 200000;

private:
    struct Word
    {
        qint32 advance = 0;          // 1/64 px
        qint32 negativeBearing = 0;  // ink past the last glyph's advance, 1/64 px, >= 0
        bool usable = false;
    };
    struct LineMetrics
    {
        QFont baseFont;
        qreal lineHeightFactor = 0;
        Qt::Alignment alignment;
        bool usable = false;
        qreal firstY = 0;
        qreal step = 0;
        qreal lineHeight = 0;
        qreal oneLineHeight = 0; // the block's height with one line
    };
    struct FontEntry
    {
        QFont font;
        QRawFont primary;
        qint32 minimumBearing = 0; // 1/64 px, >= 0
        qint32 spaceAdvance = 0;
        qint32 spaceBearing = 0;
        bool usable = false;
        QHash<QString, Word> words;
        QHash<quint32, bool> pairs; // (a << 16 | b): shaped together as apart
        std::vector<qint8> covered;  // by character: the font has it (1), lacks it (0), not asked (-1)
        std::deque<LineMetrics> metrics; // by base font, line height and alignment (few)
        qint64 wordBytes = 0;
    };

    FontEntry &_entry(const QFont &font);
    void _rememberFont(const QFont &font, const std::shared_ptr<FontEntry> &entry);
    const Word &_word(FontEntry &entry, QStringView text);
    bool _pairIsNeutral(FontEntry &entry, QChar a, QChar b);
    const LineMetrics &_metrics(FontEntry &entry, const QTextCharFormat &format, const QFont &baseFont,
                                Qt::Alignment alignment, qreal lineHeight, const QString &sample);
    static bool _isSimpleText(const QString &text);
    static bool _isSimpleFormat(const QTextCharFormat &format, const QFont &font);

    QHash<QString, std::shared_ptr<FontEntry>> _fonts;
    qint64 _heldWords = 0;
    static constexpr size_t kRecentFonts = 8;
    std::deque<std::pair<QFont, std::shared_ptr<FontEntry>>> _recentFonts; // most recent first
    mutable Stats _stats;
};
