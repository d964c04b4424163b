/*
 * Shows streamed reasoning text under a clickable header. _isExpanded is the central state:
 * _applyLayout() derives the text view's height and scroll policy from it, and _applyStyle() the
 * chevron. New content replaces the whole document, is laid out again and, while collapsed, is
 * scrolled to its end in a later turn. Colours, icons and the title are set again when the parent,
 * palette or language changes and at each show.
 */
#include "shared/widgets/collapsible_thinking_section.h"

#include "core/theme/app_theme.h"
#include "core/theme/check_is_mobile.h"
#include "core/theme/themed_style.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kThinkingFontPx = 10;
constexpr double kThinkingLineHeight = 1.5;

QColor thinkingAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

int CollapsibleThinkingSection::collapsedHeight()
{
    // 10 px * 1.5 * 2 lines = 30 px.
    return int(kThinkingFontPx * kThinkingLineHeight * 2);
}

CollapsibleThinkingSection::CollapsibleThinkingSection(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CollapsibleThinkingSection"));
    // Maximum keeps the section from growing taller than its size hint when the surrounding layout
    // has room to spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new QWidget(this);
    _header->setCursor(Qt::PointingHandCursor);
    // The header is a plain widget without a click signal, so eventFilter watches its mouse
    // releases.
    _header->installEventFilter(this);
    auto *row = new QHBoxLayout(_header);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(4);
    _icon = new QLabel(_header);
    _titleLabel = new QLabel(_header);
    _chevron = new QLabel(_header);
    row->addWidget(_icon);
    row->addWidget(_titleLabel);
    row->addWidget(_chevron);
    row->addStretch(1);
    column->addWidget(_header);

    _box = new QWidget(this);
    // The style sheet selects the box by this name, so the border and background are not applied
    // to the text view inside.
    _box->setObjectName(QStringLiteral("thinkingBox"));
    _box->setAttribute(Qt::WA_StyledBackground);
    ThemedStyle::set(_box, QStringLiteral("#thinkingBox { background: {secondaryContainer/0.15};"
                                          " border: 1px solid {secondary/0.2}; border-radius: 6px; }"));
    auto *boxLayout = new QVBoxLayout(_box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    _text = new QTextEdit(_box);
    _text->setReadOnly(true);
    _text->setFrameShape(QFrame::NoFrame);
    _text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a margin, two 15 px lines fill the 30 px collapsed window exactly.
    _text->document()->setDocumentMargin(0);
    _text->viewport()->setAutoFillBackground(false);
    boxLayout->addWidget(_text);
    column->addSpacing(4);
    column->addWidget(_box);

    _applyStyle();
    _applyLayout();
    _scheduleCollapsedScrollToBottom();
}

void CollapsibleThinkingSection::setContent(const QString &content)
{
    // Repeated identical content costs no new layout and leaves the scroll position alone.
    if (content == _content)
        return;
    _content = content;
    // Read before setPlainText, which resets it.
    const int scroll = _text->verticalScrollBar()->value();
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(kThinkingFontPx);
    _text->document()->setDefaultFont(font);
    _text->setPlainText(content);
    QTextCursor all(_text->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat lines;
    // A fixed 10 * 1.5 = 15 px per line, whatever the font's own metrics, so that
    // collapsedHeight() matches two lines. It is merged after setPlainText, which replaces the
    // blocks.
    lines.setLineHeight(kThinkingFontPx * kThinkingLineHeight, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(lines);
    // setPlainText scrolls to the top; keep the place until the follow-up
    // below (collapsed) moves it to the end.
    _text->verticalScrollBar()->setValue(scroll);
    _applyLayout();
    _scheduleCollapsedScrollToBottom();
}

void CollapsibleThinkingSection::setTitle(const QString &title)
{
    _title = title;
    _applyStyle();
}

void CollapsibleThinkingSection::setExpanded(bool expanded)
{
    if (_isExpanded == expanded)
        return;
    // Set before the two calls below, since both read it.
    _isExpanded = expanded;
    _applyStyle();
    _applyLayout();
}

void CollapsibleThinkingSection::toggle()
{
    setExpanded(!_isExpanded);
}

// An empty optional hands the decision back to checkIsMobile.
void CollapsibleThinkingSection::setMobileOverride(std::optional<bool> mobile)
{
    _mobileOverride = mobile;
    _applyLayout();
}

bool CollapsibleThinkingSection::_isMobile() const
{
    return _mobileOverride ? *_mobileOverride : checkIsMobile(this);
}

void CollapsibleThinkingSection::_scheduleCollapsedScrollToBottom()
{
    if (_isExpanded)
        return;
    // After the text is laid out; only while still collapsed.
    QTimer::singleShot(0, this, [self = QPointer<CollapsibleThinkingSection>(this)] {
        // Checked again when the timer fires, because the section may have been expanded since;
        // the scroll position is then left alone.
        if (!self || self->_isExpanded)
            return;
        QScrollBar *bar = self->_text->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}

// Collapsed, the height is fixed. Expanded, the document is wrapped to the viewport's width and
// measured: a text 400 px high becomes 150 px with scrolling on desktop and 400 px on mobile,
// while one of 15 px is raised to 30 px on both.
void CollapsibleThinkingSection::_applyLayout()
{
    if (!_isExpanded) {
        _text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _text->setFixedHeight(collapsedHeight());
        return;
    }
    // The viewport can have no width yet, so at least 1 px is used for wrapping.
    const int width = std::max(1, _text->viewport()->width());
    _text->document()->setTextWidth(width);
    const int full = int(std::ceil(_text->document()->size().height()));
    if (_isMobile()) {
        _text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _text->setFixedHeight(std::max(collapsedHeight(), full));
    } else {
        _text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _text->setFixedHeight(std::clamp(full, collapsedHeight(), kMaxHeight));
    }
}

void CollapsibleThinkingSection::_applyStyle()
{
    const AppThemeData theme = AppTheme::of(this);
    // A reply's first thoughts arrive after the window took its theme: made
    // then, under the window's style sheet, the section kept the application
    // palette, which its text view and scroll bar paint with.
    if (window() != this && window()->property("quorvelAppTheme").isValid()) {
        const QPalette themed = AppTheme::paletteFor(theme);
        // setPalette causes a palette change event, and changeEvent calls this method again; the
        // comparison ends that round.
        if (palette() != themed)
            setPalette(themed);
    }
    const ColorScheme &scheme = theme.colorScheme;
    const QColor muted = thinkingAlpha(scheme.secondary, 0.7);
    _icon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::Psychology, 14, muted));
    _chevron->setPixmap(
        MaterialGlyphs::pixmap(_isExpanded ? MaterialGlyphs::ExpandLess : MaterialGlyphs::ExpandMore, 14, muted));
    const AppLocalizations *texts = AppLocalizations::of(this);
    // Falls back to the English texts when none are found for this widget.
    const AppLocalizations &l10n = texts ? *texts : lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
    _titleLabel->setText(_title.isEmpty() ? l10n.aiThinkingTitle() : _title);
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(12);
    _titleLabel->setFont(bold);
    // Only these roles are the children's own; the rest follow the section.
    QPalette labelPalette;
    labelPalette.setColor(QPalette::WindowText, muted);
    _titleLabel->setPalette(labelPalette);
    QPalette textPalette;
    textPalette.setColor(QPalette::Text, muted);
    // The transparent base lets the box's tinted background show through the text view.
    textPalette.setColor(QPalette::Base, Qt::transparent);
    _text->setPalette(textPalette);
}

bool CollapsibleThinkingSection::eventFilter(QObject *watched, QEvent *event)
{
    // The toggle happens on release of the left button, and the event is consumed; other events go
    // on as usual.
    if (watched == _header && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CollapsibleThinkingSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::LanguageChange)
        _applyStyle();
}

void CollapsibleThinkingSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Its parent may have joined the themed window after it was made.
    _applyStyle();
}

void CollapsibleThinkingSection::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width wraps the text differently and so changes the expanded height; the collapsed
    // height does not depend on it.
    if (_isExpanded)
        _applyLayout();
}
