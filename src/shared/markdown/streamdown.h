#pragma once

#include "shared/markdown/streamdown_style.h"
#include "shared/code/code_highlighter.h"
#include "streamdown/inline_token.h"
#include "streamdown/markdown_stream.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class LayoutBox;
class MarkdownColumnBox;
class MarkdownPictureBox;
class ParagraphBox;

// The boxes of a markdown text as it streams in: the document of
// MarkdownStream drawn with the chapter layout model, one box per top-level
// block under a root column (12 px between blocks).
//
// A block whose node is the same as at the last update keeps its box (a
// closed node never changes, so a closed block is built once); changed and
// new blocks are built again, and the next layout at the same width starts
// at the first of them.
//
// Selectable text lives in ParagraphBoxes with a node id ("md_<n>"): the
// paragraphs, headings, code and table cells; list markers and code headers
// have none.
class Streamdown
{
public:
    // Asked once per picture address that has to come from the network.
    using PictureRequest = std::function<void(const QUrl &)>;

    explicit Streamdown(StreamdownStyle style, bool math = false);
    ~Streamdown();
    Streamdown(const Streamdown &) = delete;
    Streamdown &operator=(const Streamdown &) = delete;

    // The whole text so far; answers whether any block changed.
    bool setText(const QString &text);
    const QString &text() const { return _stream.text(); }
    // A new look or the math switch rebuilds every block.
    void setStyle(StreamdownStyle style);
    const StreamdownStyle &style() const { return _style; }
    void setMath(bool math);
    bool math() const { return _math; }

    void layout(qreal width);
    qreal height() const;
    MarkdownColumnBox &root() const { return *_root; }
    int blockCount() const;
    LayoutBox *block(int index) const;

    // A paragraph's text with its line breaks as line feeds.
    static QString plainText(const ParagraphBox &paragraph);
    // Selectable paragraphs in document order.
    QList<ParagraphBox *> paragraphs() const;
    QList<MarkdownPictureBox *> pictures() const;

    void setPictureRequest(PictureRequest request) { _pictureRequest = std::move(request); }
    void pictureArrived(const QUrl &url, const QImage &image);
    void pictureFailed(const QUrl &url);
    // Only http and https addresses with a host are fetched.
    static bool isFetchablePicture(const QUrl &url);

    // What the root runs when a box below it changed size.
    void setRelayoutCallback(std::function<void()> callback);

private:
    struct PictureEntry
    {
        enum class State { pending, loaded, failed } state = State::pending;
        QImage image;
    };

    void _rebuildAll();
    std::unique_ptr<LayoutBox> _buildBlock(const BlockNode &node);
    std::unique_ptr<ParagraphBox> _textParagraph(const QString &text, const QFont &font, Qt::Alignment alignment,
                                                 const QTextCharFormat &base);
    std::unique_ptr<LayoutBox> _codeBlock(const CodeBlockNode &node);
    std::unique_ptr<LayoutBox> _table(const TableNode &node);
    std::unique_ptr<LayoutBox> _list(const ListNode &node);
    std::unique_ptr<LayoutBox> _quote(const BlockquoteNode &node);
    void _appendInline(ParagraphBox &paragraph, const QString &text, const QTextCharFormat &base);
    std::unique_ptr<LayoutBox> _picture(const LinkToken &token, const QFont &font);
    QString _nextNodeId();

    StreamdownStyle _style;
    bool _math;
    MarkdownStream _stream;
    std::vector<BlockNodePtr> _built; // the node of each root child
    std::unique_ptr<MarkdownColumnBox> _root;
    std::function<void()> _relayoutCallback;
    CodeHighlighter _highlighter;
    PictureRequest _pictureRequest;
    QHash<QUrl, PictureEntry> _pictureEntries;
    quint64 _nodeCounter = 0;
};
