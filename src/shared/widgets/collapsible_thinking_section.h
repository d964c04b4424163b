#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QTextEdit;

// The model's reasoning above an answer. Collapsed, it is a two-line window
// that keeps showing the end of the text while it streams in; expanded, the
// whole text (up to 150 px on desktop, scrolling; all of it on mobile).
class CollapsibleThinkingSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 150;

    explicit CollapsibleThinkingSection(QWidget *parent = nullptr);

    void setContent(const QString &content);
    QString content() const { return _content; }
    void setTitle(const QString &title);
    bool isExpanded() const { return _isExpanded; }
    void setExpanded(bool expanded);
    void toggle();

    void setMobileOverride(std::optional<bool> mobile);
    // The reasoning text's view; its scroll bar tells where it is scrolled.
    QTextEdit *textView() const { return _text; }
    // The header row a tap on which expands or collapses the section.
    QWidget *header() const { return _header; }

    // Height of the collapsed window: two lines of the thinking style.
    static int collapsedHeight();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _scheduleCollapsedScrollToBottom();
    void _applyLayout();
    void _applyStyle();
    bool _isMobile() const;

    QString _content;
    QString _title;
    bool _isExpanded = false;
    std::optional<bool> _mobileOverride;
    QWidget *_header = nullptr;
    QLabel *_icon = nullptr;
    QLabel *_titleLabel = nullptr;
    QLabel *_chevron = nullptr;
    QWidget *_box = nullptr;
    QTextEdit *_text = nullptr;
};
