/*
 * Shows the same context text in two ways. Collapsed, paintEvent lays out at most two lines itself
 * with QTextLayout; expanded, it paints only the box and a rich-text label inside a scroll area
 * shows the text. Changes of context, expansion, palette, language or parent go through _refresh,
 * which rebuilds the label and ends in _fitHeight. That in turn fixes the widget's height to what
 * heightAtWidth computes. A click only runs the stored callback, so the owner has to call
 * setExpanded to flip the state.
 */
#include "shared/widgets/context_preview_body.h"

#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/bubble_quote_context.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

constexpr int kContextBodyPadH = 6;
constexpr int kContextBodyPadV = 4;
constexpr int kContextBodyExpandedMax = 120;
constexpr int kContextBodyCollapsedLines = 2;

QColor contextBodyAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

ContextPreviewBody::ContextPreviewBody(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("_ContextPreviewBody"));
    setCursor(Qt::PointingHandCursor);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the palette roles below are made transparent so that the rounded box from
    // paintEvent shows behind the expanded text.
    _scroll->viewport()->setAutoFillBackground(false);
    QPalette clear = _scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    _scroll->setPalette(clear);
    // Created without a parent because setWidget below hands the label to the scroll area, which
    // then owns it.
    _full = new QLabel;
    _full->setWordWrap(true);
    _full->setTextFormat(Qt::RichText);
    _full->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _full->setAutoFillBackground(false);
    // The label lets mouse events through, so a click on the expanded text can still reach
    // mouseReleaseEvent of the body.
    _full->setAttribute(Qt::WA_TransparentForMouseEvents);
    _scroll->setWidget(_full);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kContextBodyPadH, kContextBodyPadV, kContextBodyPadH, kContextBodyPadV);
    layout->addWidget(_scroll);
    _scroll->hide();
    _refresh();
}

void ContextPreviewBody::setContext(const QString &context)
{
    _context = context;
    _refresh();
}

void ContextPreviewBody::setExpanded(bool expanded)
{
    if (_expanded == expanded)
        return;
    _expanded = expanded;
    _refresh();
}

void ContextPreviewBody::setTapCallback(std::function<void()> callback)
{
    _onTap = std::move(callback);
}

// Joins the runs in parse order. paintEvent relies on this order when it turns run lengths into
// format offsets.
QString ContextPreviewBody::displayedText() const
{
    QString text;
    for (const QuoteContextRun &run : BubbleQuoteContext::parseBubbleQuoteContext(_context))
        text += run.text;
    return text;
}

QFont ContextPreviewBody::_bodyFont() const
{
    QFont f = font();
    f.setPixelSize(11);
    return f;
}

int ContextPreviewBody::heightAtWidth(int width) const
{
    // Never below 1, so the layouts get a usable width: a width of 10 would otherwise give 10 - 12
    // = -2.
    const int inner = std::max(1, width - 2 * kContextBodyPadH);
    const QFontMetrics metrics(_bodyFont());
    if (_expanded) {
        const int full = _full->heightForWidth(inner);
        // The maximum limits the text, and the padding comes on top: a label 300 px high gives 120
        // + 8 = 128. The lower bound of one line keeps the body open when the text is empty.
        return std::min(kContextBodyExpandedMax, std::max(full, metrics.lineSpacing())) + 2 * kContextBodyPadV;
    }
    QTextLayout layout(displayedText(), _bodyFont());
    layout.beginLayout();
    int lines = 0;
    // Lays out no more lines than are shown, so a long text costs no more than a short one. With a
    // line spacing of 14, two lines give 28 + 8 = 36.
    while (lines < kContextBodyCollapsedLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where this line ends, so it has to be set before the next createLine
        // call.
        line.setLineWidth(inner);
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines) * metrics.lineSpacing() + 2 * kContextBodyPadV;
}

void ContextPreviewBody::_fitHeight()
{
    // The height depends on the width; fixing it on each resize lets plain
    // box layouts place the body.
    const int h = heightAtWidth(width() > 0 ? width() : 320);
    // setFixedHeight can cause a resize, and resizeEvent comes back here; the second pass finds
    // the same height and stops. The minimum height is compared too, because a widget may have the
    // right height by chance without being fixed to it.
    if (h != height() || minimumHeight() != h)
        setFixedHeight(h);
}

// The order matters: the label needs its new text before _fitHeight runs, since the expanded
// height is measured from it. The label is filled while collapsed as well, so it is ready when the
// body expands.
void ContextPreviewBody::_refresh()
{
    const AppThemeData theme = AppTheme::of(this);
    const QColor normal = contextBodyAlpha(theme.textTheme.bodyColor, 0.55);
    const QColor target = theme.colorScheme.primary;
    // HexArgb writes the alpha into the colour name; the plain name() used for the target below
    // would drop the 0.55.
    const QString normalCss = QStringLiteral("color: %1; font-size: 11px;").arg(normal.name(QColor::HexArgb));
    const QString targetCss = QStringLiteral("color: %1; font-size: 11px; font-weight: 700;").arg(target.name());
    _full->setText(BubbleQuoteContext::toHtml(BubbleQuoteContext::parseBubbleQuoteContext(_context), normalCss, targetCss));
    _scroll->setVisible(_expanded);
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    setToolTip(_expanded ? l10n.aiClickToCollapseContext() : l10n.aiClickToExpandContext());
    _fitHeight();
    update();
}

void ContextPreviewBody::paintEvent(QPaintEvent *)
{
    const AppThemeData theme = AppTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half-pixel inset keeps the 1 px outline, which is centred on the path, wholly inside the
    // widget.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(box, contextBodyAlpha(theme.colorScheme.surfaceContainerHighest, 0.15));
    painter.setPen(QPen(contextBodyAlpha(theme.dividerColor, 0.05), 1));
    painter.drawPath(box);
    if (_expanded)
        return;

    // Collapsed: two lines laid out with the target's format, the second
    // cut with an ellipsis when more text follows.
    const QString text = displayedText();
    QList<QTextLayout::FormatRange> formats;
    qsizetype at = 0;
    for (const QuoteContextRun &run : BubbleQuoteContext::parseBubbleQuoteContext(_context)) {
        QTextCharFormat format;
        if (run.isTarget) {
            format.setFontWeight(700);
            format.setForeground(theme.colorScheme.primary);
        } else {
            format.setForeground(contextBodyAlpha(theme.textTheme.bodyColor, 0.55));
        }
        // Ranges are offsets into the joined text: runs of 5 and 3 characters become (0, 5) and
        // (5, 3).
        formats.append({int(at), int(run.text.size()), format});
        at += run.text.size();
    }
    QString shown = text;
    // QTextLayout breaks lines at the line separator, not at a newline. One character replaces
    // one, so the format offsets above still fit.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const qreal inner = width() - 2 * kContextBodyPadH;
    const QFontMetricsF metrics(_bodyFont());
    const qreal ellipsisWidth = metrics.horizontalAdvance(QStringLiteral("…"));
    QTextLayout layout(shown, _bodyFont());
    layout.setFormats(formats);
    layout.beginLayout();
    qreal y = kContextBodyPadV;
    bool more = false;
    for (int i = 0; i < kContextBodyCollapsedLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(inner);
        if (i == kContextBodyCollapsedLines - 1 && line.textStart() + line.textLength() < shown.size()) {
            // Text remains after the last line, so that line is broken again at a narrower width
            // to leave room for the ellipsis: 200 px with an 11 px ellipsis becomes 189.
            line.setLineWidth(inner - ellipsisWidth);
            more = true;
        }
        // Line positions are relative to the origin given to draw(), which already includes the
        // padding, so it is taken off here and the first line sits at 0.
        line.setPosition(QPointF(0, y - kContextBodyPadV));
        y += metrics.lineSpacing();
    }
    layout.endLayout();
    painter.setClipRect(QRectF(kContextBodyPadH, kContextBodyPadV, inner, height() - 2 * kContextBodyPadV));
    layout.draw(&painter, QPointF(kContextBodyPadH, kContextBodyPadV));
    if (more && layout.lineCount() > 0) {
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        painter.setPen(contextBodyAlpha(theme.textTheme.bodyColor, 0.55));
        painter.setFont(_bodyFont());
        // drawText takes a baseline point, hence the ascent. The natural width is where the line's
        // text really ends, not the width it was allowed.
        painter.drawText(QPointF(kContextBodyPadH + last.naturalTextWidth(),
                                 kContextBodyPadV + last.y() + last.ascent()),
                         QStringLiteral("…"));
    }
}

void ContextPreviewBody::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the body cancels the tap, and without a callback nothing happens.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
}

void ContextPreviewBody::changeEvent(QEvent *event)
{
    // Theme and texts are looked up from this widget, so a new parent can change both, just as a
    // new palette or language can.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::LanguageChange)
        _refresh();
}

void ContextPreviewBody::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _fitHeight();
}
