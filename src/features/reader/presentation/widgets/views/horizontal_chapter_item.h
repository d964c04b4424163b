#pragma once

// One item of the continuous horizontal view: a segment of a chapter framed
// with the chapter spacing and the chapter separator, with the chapter's
// decorations gathered from the stores and its book-mention cache warmed.
//
//   +----------------------------------------------+  objectName and property
//   | verticalPadding + 48 (first segment only)    |  "chapter_container_<path>"
//   | ChapterView (the segment's column)           |
//   | verticalPadding + 48 (last segment only)     |
//   |______________________________________________|  1 px divider under the
//                                                     last segment of every
//                                                     chapter but the book's last
//
// A chapter that is a single item is at least as tall as the window. The
// item's height follows its width (heightForWidth); when the chapter view's
// height changes (parse finished, picture decoded, new decorations) the item
// calls updateGeometry() and emits heightChanged().
//
// Geometry answers are in item coordinates, so the list can place them.

#include "reader_stores/book_mention_resource_service.h"
#include "reader_stores/reader_marks.h"
#include "layout/layout_values.h"
#include "features/reader_chrome/reading_view.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class ChapterDecorationNotifier;
class ChapterView;
class EpubV2Resolver;
class HorizontalReaderSegmenter;
class VerticalReaderSources;

// What the list hands an item. Holds callbacks, so it has no equality.
struct HorizontalChapterItemConfig
{
    EpubV2Resolver *resolver = nullptr;
    HorizontalReaderSegmenter *segmenter = nullptr;
    QString bookUuid;
    QString chapterPath;
    int chapterIndex = 0;
    int segmentIndex = 0;
    bool isFirstSegment = true;
    bool isLastSegment = true;
    bool showSearchHighlights = false;
    std::optional<QString> searchQuery;
    // The list adds the chapter path (last for highlights, first for links).
    std::function<void(const Highlight &highlight, const QPointF &position)> onHighlightTap;
    std::function<void(const QString &sessionId)> onAISessionTap;
    std::function<void(const QByteArray &imageBytes)> onImageTap;
    std::function<void(const QString &href, const QString &linkText, const QPointF &position)> onLinkTap;
    qreal verticalPadding = 0;
    bool isLastChapter = false;
};

class HorizontalChapterItem : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kChapterSpacing = 48.0;
    static constexpr qreal kSeparatorWidth = 1.0;
    // Name of the dynamic property that carries the chapter container marker.
    static constexpr const char *kMarkerProperty = "chapterContainer";

    HorizontalChapterItem(HorizontalChapterItemConfig config, VerticalReaderSources *sources,
                          QWidget *parent = nullptr);
    ~HorizontalChapterItem() override;

    const HorizontalChapterItemConfig &config() const { return _config; }
    // A new configuration from the list: another chapter path or book uuid
    // renews the decoration notifier and the mention state; everything else
    // is left to the chapter view's content key.
    void setConfig(HorizontalChapterItemConfig config);

    // "chapter_container_" + chapter path.
    static QString containerMarker(const QString &chapterPath);
    QString chapterContainerMarker() const { return containerMarker(_config.chapterPath); }
    // The chapter item under `point` of `root` (a child widget at the point,
    // or one of its ancestors, carrying the marker); null when none.
    static HorizontalChapterItem *containerAt(QWidget *root, const QPoint &point);

    ChapterView *chapterView() const { return _chapterView; }
    ChapterDecorationNotifier *decorationNotifier() const { return _decorationNotifier; }
    const std::optional<BookMentionsByParagraph> &precomputedMentions() const { return _precomputedMentions; }

    qreal topPadding() const;
    qreal bottomPadding() const;
    bool hasSeparator() const;
    // The window height a single-item chapter fills (0 when unknown).
    qreal minimumItemHeight() const;
    // The chapter view's rectangle in item coordinates.
    QRectF contentRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, 0); }

    // --- geometry in item coordinates --------------------------------------
    std::optional<LayoutHit> hitTest(const QPointF &point) const;
    QList<QRectF> rangeRects(const QString &nodeId, int start, int end) const;
    std::optional<QRectF> nodeRect(const QString &nodeId) const;
    QList<VisibleParagraph> visibleParagraphs(const QRectF &area) const;

    // --- steps, public for tests -------------------------------------------
    // The chapter's user highlights, its look-up marks and the read-aloud mark.
    QList<Highlight> _highlights() const;
    void _refreshPrecomputedBookMentions();
    QCoro::Task<> _warmBookMentionCacheFromDb();
    QCoro::Task<> _onBookMentionsCollected(QList<BookMentionRecord> mentions);

signals:
    // The item's height may have changed.
    void heightChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _createNotifier();
    void _rebuildChapterView();
    void _placeChapterView();
    void _watchWindow();
    QString _contentHash() const;

    HorizontalChapterItemConfig _config;
    QPointer<VerticalReaderSources> _sources;
    ChapterDecorationNotifier *_decorationNotifier = nullptr;
    ChapterView *_chapterView = nullptr;
    std::optional<BookMentionsByParagraph> _precomputedMentions;
    QPointer<QWidget> _watchedWindow;
};
