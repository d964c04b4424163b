/*
 * Shows a footnote in a card on a layer that covers its parent. The constructor builds the note
 * into a layout box, hands it to a block widget inside a scroll area, and places and shows
 * everything at once. _place() does the measuring: it lays the block out for the card's width,
 * then derives the card's height and position from the result. It runs again whenever the layer is
 * resized, which the event filter on the parent brings about. The overlay does not close itself; a
 * press outside the card is only reported to the owner.
 */
#include "features/reader_chrome/footnote_overlay.h"

#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "epub/epub_node.h"
#include "epub/epub_paths.h"
#include "layout/builder/epub_widget_builder.h"
#include "layout/builder/inline_tap_targets.h"
#include "layout/layout_box.h"
#include "features/reader_chrome/reader_chrome_style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace {

constexpr int kPaddingH = 14;
constexpr int kPaddingV = 12;

// The note's block laid out at the popup's width; a click on a link calls back.
class FootnoteBlock : public QWidget
{
public:
    using LinkTap = std::function<void(const QString &, const QString &, const QPointF &)>;
    FootnoteBlock(std::unique_ptr<LayoutBox> box, InlineTapTargets targets, LinkTap onLinkTap, QWidget *parent)
        : QWidget(parent), _box(std::move(box)), _targets(std::move(targets)), _onLinkTap(std::move(onLinkTap))
    {
        // Move events must arrive without a button held, or the cursor would not change over
        // links.
        setMouseTracking(true);
    }
    const LayoutBox *box() const { return _box.get(); }
    // Lays the block out for a content width; answers the height.
    int layoutFor(int width)
    {
        // Without a built note the block counts as empty, and the card shrinks to its padding.
        if (!_box)
            return 0;
        _box->layout(std::max(1, width));
        // Rounded up, so a fractional last row is not cut off.
        const int height = int(std::ceil(_box->size().height()));
        setFixedSize(width, height);
        return height;
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!_box)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        _box->paint(&painter, QPointF(0, 0), QRectF(event->rect()));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!_box || event->button() != Qt::LeftButton)
            return;
        // The box is painted at the widget's origin, so widget positions can be tested against it
        // unchanged.
        const auto hit = _box->hitTest(event->position());
        if (hit && !hit->linkHref.isEmpty() && _onLinkTap) {
            // The hit gives only the href; the link's text is looked up by node and offset and
            // stays empty when no target matches.
            const auto *link = InlineTapTargets::find(_targets.links, hit->nodeId, hit->offset);
            _onLinkTap(hit->linkHref, link ? link->text : QString(), event->globalPosition());
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        const auto hit = _box ? _box->hitTest(event->position()) : std::nullopt;
        setCursor(hit && !hit->linkHref.isEmpty() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

private:
    std::unique_ptr<LayoutBox> _box;
    InlineTapTargets _targets;
    LinkTap _onLinkTap;
};

// The card: panel surface, outline border, radius 10, a soft shadow.
class FootnoteCard : public QWidget
{
public:
    FootnoteCard(const ReaderThemePalette &palette, QWidget *parent) : QWidget(parent), _palette(palette) {}

protected:
    // A press on the card is not a press outside it.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(_palette.surface);
        painter.setPen(QPen(_palette.border, 1));
        painter.drawRoundedRect(card, 10, 10);
    }

private:
    ReaderThemePalette _palette;
};

} // namespace

FootnoteOverlay::FootnoteOverlay(Inputs inputs, QWidget *parent) : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("FootnoteOverlay"));
    if (parent) {
        setGeometry(parent->rect());
        // A child gets no event of its own when its parent is resized, so the layer watches the
        // parent to keep covering it.
        parent->installEventFilter(this);
    }
    auto *card = new FootnoteCard(_inputs.context.palette, this);
    card->setObjectName(QStringLiteral("footnotePopup"));
    _popup = card;
    auto *layout = new QVBoxLayout(card);
    // One pixel on each side keeps the scroll area off the card's border; _place() counts these as
    // the 2 in its sums.
    layout->setContentsMargins(1, 1, 1, 1);
    _scroll = new QScrollArea(card);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The holder keeps the size its layout gives it, so a note higher than the viewport scrolls
    // instead of being squeezed.
    _scroll->setWidgetResizable(false);
    _scroll->viewport()->setAutoFillBackground(false);
    ThemedStyle::set(_scroll, ThemedStyle::transparentScrollArea());
    layout->addWidget(_scroll);

    // Stays null when an input is missing or the build throws; the popup then still opens, without
    // text.
    std::unique_ptr<LayoutBox> box;
    InlineTapTargets targets;
    if (_inputs.footnote && _inputs.resources) {
        try {
            EpubWidgetBuilderOptions options;
            options.linkTapEnabled = bool(_inputs.onLinkTap);
            EpubWidgetBuilder builder(EpubPaths::dirName(_inputs.chapterPath), _inputs.chapterPath, _inputs.resources,
                                      _inputs.context, options);
            // Priming comes before the build, since the note takes its language and background
            // rules from it.
            if (_inputs.chapterRoot)
                builder.prime(*_inputs.chapterRoot);
            box = builder.buildNode(*_inputs.footnote);
            targets = builder.tapTargets();
            _japanese = builder.isJapanese();
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to build footnote: ") + QString::fromUtf8(e.what());
        }
    }
    // Made without a parent: the scroll area takes ownership in setWidget().
    auto *holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(kPaddingH, kPaddingV, kPaddingH, kPaddingV);
    holderLayout->setSizeConstraint(QLayout::SetFixedSize);
    auto *block = new FootnoteBlock(std::move(box), std::move(targets), _inputs.onLinkTap, holder);
    _blockWidget = block;
    holderLayout->addWidget(block);
    _content = holder;
    _scroll->setWidget(holder);
    _place();
    show();
    raise();
}

FootnoteOverlay::~FootnoteOverlay() = default;

const LayoutBox *FootnoteOverlay::block() const
{
    // The cast holds because the constructor stores nothing but a FootnoteBlock here.
    return _blockWidget ? static_cast<const FootnoteBlock *>(_blockWidget)->box() : nullptr;
}

int FootnoteOverlay::popupWidth(int screenWidth)
{
    // A screen 1000 wide gives 560, one of 400 gives 368, and one narrower than both margins gives
    // 0.
    return std::clamp(screenWidth - 2 * kMargin, 0, kMaxWidth);
}

QRect FootnoteOverlay::popupRect(const QSize &screen, const QPointF &tap, int popupHeight)
{
    const int width = popupWidth(screen.width());
    const int height = std::min(popupHeight, kMaxHeight);
    const qreal px = tap.x();
    const qreal py = tap.y();
    int top;
    // The side is chosen by the greatest height, not the actual one, so it does not depend on the
    // note's length. On a screen 800 high a tap at 400 puts the top at 410; a tap at 500 would
    // reach 790, past 784, so a card 100 high goes to 390.
    if (py + 10 + kMaxHeight < screen.height() - kMargin)
        top = int(std::round(py + 10));
    else
        top = int(std::round(py - 10)) - height; // the lower edge 10 above the tap
    // A screen narrower than the margins: the left margin wins.
    const int left = std::max<int>(kMargin, std::min<int>(int(std::round(px - width / 2.0)), screen.width() - kMargin - width));
    return QRect(left, top, width, height);
}

void FootnoteOverlay::_place()
{
    // When called from resizeEvent() the geometry is already the parent's, so this sends no
    // further resize and the calls do not loop.
    if (QWidget *p = parentWidget())
        setGeometry(p->rect());
    const int popupW = popupWidth(width());
    int contentHeight = 0;
    // The block gets the card's width less padding and border: 560 - 28 - 2 = 530.
    if (auto *block = static_cast<FootnoteBlock *>(_blockWidget))
        contentHeight = block->layoutFor(std::max(1, popupW - 2 * kPaddingH - 2));
    // The holder has to take up the block's new size before the card is placed around it.
    _content->adjustSize();
    // A block 100 high makes a card of 126; from 254 on the card stays at 280 and scrolls.
    const int height = std::min(kMaxHeight, contentHeight + 2 * kPaddingV + 2);
    // The tap is stored in global coordinates and mapped anew each time, after the layer has its
    // geometry.
    _popup->setGeometry(popupRect(size(), QPointF(mapFromGlobal(_inputs.tapGlobal.toPoint())), height));
}

void FootnoteOverlay::mousePressEvent(QMouseEvent *event)
{
    // Only presses outside the card reach the layer.
    event->accept();
    if (_inputs.onDismiss)
        _inputs.onDismiss();
}

void FootnoteOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

bool FootnoteOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The new geometry triggers resizeEvent(), which places the card again. The event itself still
    // goes on to the parent.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}
