#pragma once

#include "shared/markdown/streamdown_style.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "core/utils/timer_source.h"

class HttpClient;
class LayoutBox;
class ParagraphBox;
class PreBlockBox;
class Streamdown;

// Draws a markdown text (an AI answer as it streams in) with the chapter
// layout model at the widget's width. Its height follows its content
// (heightForWidth); the screens scroll it. Wide tables and code blocks
// scroll sideways under a horizontal or Shift+ wheel; other wheel events
// pass on to the screen.
//
// setText takes effect at once when the last update is 16 ms old or more;
// texts that come faster are coalesced, and the last one is always drawn.
//
// Text can be selected across blocks (drag, double click, Shift+click,
// Ctrl+A) and copied with Ctrl+C as the blocks' text joined by line feeds.
class StreamdownView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kUpdateIntervalMillis = 16;
    static constexpr int kCopiedMillis = 2000;
    static constexpr qint64 kPictureMaxBytes = 10 * 1024 * 1024;
    static constexpr int kPictureTimeoutMillis = 20000;

    explicit StreamdownView(QWidget *parent = nullptr);
    ~StreamdownView() override;

    void setText(const QString &text);
    // The last text given (drawn now or within 16 ms).
    QString text() const { return _pendingText; }
    // Draws a text still waiting for its turn now.
    void flush();

    void setMath(bool math);
    bool math() const { return _math; }
    // Tests move time by hand.
    void setTimerSource(TimerSource *timers);
    // Where pictures come from; without one, pictures show their alt text.
    void setPictureClient(std::shared_ptr<HttpClient> client);

    Streamdown &streamdown() const { return *_streamdown; }

    QString selectedText() const;
    bool hasSelection() const;
    void selectAll();
    void clearSelection();
    // Copies the selection; without one the clipboard stays as it was.
    void copySelection() const;

    // The copy button of a code block: copies and shows "Copied" for 2 s.
    void tapCopyButton(PreBlockBox *box);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A link was tapped.
    void anchorClicked(const QUrl &url);
    void selectionChanged();
    // The content's height at the current width changed.
    void contentHeightChanged(int height);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The look: the window's theme and the widget's font.
    virtual StreamdownStyle currentStyle() const;
    // Where pictures are fetched from now.
    virtual std::shared_ptr<HttpClient> pictureClient() const { return _pictureClient; }

private:
    struct TextPosition
    {
        int paragraph = 0;
        int offset = 0;
        bool operator==(const TextPosition &) const = default;
        bool operator<(const TextPosition &other) const
        {
            return paragraph != other.paragraph ? paragraph < other.paragraph : offset < other.offset;
        }
    };

    void _apply(const QString &text);
    void _restyle();
    void _relayout();
    void _applySelectionMarks();
    std::optional<TextPosition> _positionAt(const QPointF &point) const;
    // The innermost box of a kind under a point, with its origin.
    LayoutBox *_scrollableAt(const QPointF &point) const;
    PreBlockBox *_preBlockWithButtonAt(const QPointF &point) const;
    void _fetchPicture(const QUrl &url);
    TimerSource &_timers() const;

    std::unique_ptr<Streamdown> _streamdown;
    bool _math = false;
    QString _pendingText;
    bool _hasPending = false;
    std::unique_ptr<TimerSource::Handle> _throttle;
    std::unique_ptr<TimerSource> _ownTimers;
    TimerSource *_timerSource = nullptr;
    std::shared_ptr<HttpClient> _pictureClient;
    qreal _laidOutWidth = -1;
    int _laidOutHeight = 0;

    std::optional<TextPosition> _anchor;
    std::optional<TextPosition> _focus;
    bool _dragging = false;
    QPointF _pressPoint;
    QString _pressLink;
    PreBlockBox *_copiedBox = nullptr;
    std::unique_ptr<TimerSource::Handle> _copiedTimer;
};
