#pragma once

#include "layout/builder/epub_build_context.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

class ArchiveResourceManager;
class LayoutBox;
class QScrollArea;
struct EpubNode;

// The popup of a footnote: a full-size layer whose empty part dismisses it,
// and a card near the tap showing the note's block as the book renders it
// (built on the chapter's folder, primed with the chapter root so that the
// note takes the chapter's language and background rules), in the reading
// palette's panel colours. Links inside the note are answered through the
// block's hit test.
class FootnoteOverlay : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 560;
    static constexpr int kMaxHeight = 280;
    static constexpr int kMargin = 16;

    struct Inputs
    {
        const ArchiveResourceManager *resources = nullptr;
        QString chapterPath;
        // The chapter root (for its language and background) and the note.
        std::shared_ptr<const EpubNode> chapterRoot;
        const EpubNode *footnote = nullptr;
        QPointF tapGlobal;
        EpubBuildContext context;
        std::function<void()> onDismiss;
        // The link's href, its text and the click's global position.
        std::function<void(const QString &href, const QString &linkText, const QPointF &global)> onLinkTap;
    };

    // Fills `parent` (the reader window's content).
    FootnoteOverlay(Inputs inputs, QWidget *parent);
    ~FootnoteOverlay() override;

    // The popup's place for a screen size, a tap and the popup's height
    // (at most kMaxHeight). Above the tap when it would not fit below.
    static QRect popupRect(const QSize &screen, const QPointF &tap, int popupHeight);
    static int popupWidth(int screenWidth);

    QWidget *popup() const { return _popup; }
    // The built block takes the chapter's Japanese rules.
    bool blockIsJapanese() const { return _japanese; }
    const LayoutBox *block() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();

    Inputs _inputs;
    QWidget *_popup = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    QWidget *_blockWidget = nullptr;
    bool _japanese = false;
};
