/*
 * Shows the text a question is about in a quote line, with its surrounding context below. The raw
 * inputs are stored as given, and _rebuild derives the displayed strings, colours and visibility
 * from them whenever the texts, the context preference, the palette or the parent change.
 * Shortening the quote to the available width is a separate, cheaper step that also runs on
 * resizes. The settings object is held by reference and must outlive the widget.
 */
#include "shared/widgets/ai_chat_selection_context_preview.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "services/general_settings_manager.h"
#include "shared/widgets/bubble_quote_context.h"
#include "shared/widgets/context_preview_body.h"
#include "shared/widgets/material_glyphs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QColor previewAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

// The line joiner must be callable: the constructor already rebuilds, and calling an empty
// std::function throws std::bad_function_call.
AIChatSelectionContextPreview::AIChatSelectionContextPreview(GeneralSettingsManager &settings, LineJoiner joinLines,
                                                             QWidget *parent)
    : QWidget(parent)
    , _settings(settings)
    , _joinLines(std::move(joinLines))
{
    setObjectName(QStringLiteral("AIChatSelectionContextPreview"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);

    _quoteBox = new QWidget(this);
    _quoteBox->setObjectName(QStringLiteral("selectionQuoteBox"));
    _quoteBox->setAttribute(Qt::WA_StyledBackground);
    ThemedStyle::set(_quoteBox, QStringLiteral("#selectionQuoteBox { background: {primaryContainer/0.15};"
                                               " border: 1px solid {primary/0.2}; border-radius: 8px; }"));
    auto *row = new QHBoxLayout(_quoteBox);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    _quoteIcon = new QLabel(_quoteBox);
    _quoteIcon->setFixedSize(14, 14);
    _targetLabel = new QLabel(_quoteBox);
    _targetLabel->setObjectName(QStringLiteral("selectionQuoteText"));
    _targetLabel->setTextFormat(Qt::PlainText);
    // Ignoring the label's width hint keeps a long selection from widening the whole box. The
    // label takes the space left by the icon and the close button, and the text is cut to fit.
    _targetLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _targetLabel->installEventFilter(this);
    _closeButton = new QToolButton(_quoteBox);
    _closeButton->setAutoRaise(true);
    _closeButton->setIconSize(QSize(14, 14));
    _closeButton->setFixedSize(16, 16);
    _closeButton->setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; }"));
    _closeButton->hide();
    connect(_closeButton, &QToolButton::clicked, this, [this] {
        if (_onClose)
            _onClose();
    });
    row->addWidget(_quoteIcon);
    row->addWidget(_targetLabel, 1);
    row->addWidget(_closeButton);
    column->addWidget(_quoteBox);

    _gap = new QWidget(this);
    _gap->setFixedHeight(6);
    column->addWidget(_gap);

    _body = new ContextPreviewBody(this);
    // The expanded state is kept here and handed to the body on each tap. _rebuild does not touch
    // it, so new texts do not reset the flag.
    _body->setTapCallback([this] {
        _expanded = !_expanded;
        _body->setExpanded(_expanded);
    });
    column->addWidget(_body);

    connect(&settings, &GeneralSettingsManager::contextAwareChanged, this, [this] { _rebuild(); });
    _rebuild();
}

void AIChatSelectionContextPreview::setTexts(const QString &targetText, const std::optional<QString> &contextText)
{
    _targetInput = targetText;
    _contextInput = contextText;
    _rebuild();
}

// An empty callback hides the close button again, so the button shows only while there is
// something for it to call.
void AIChatSelectionContextPreview::setCloseCallback(std::function<void()> callback)
{
    _onClose = std::move(callback);
    _closeButton->setVisible(bool(_onClose));
}

QString AIChatSelectionContextPreview::_targetText() const
{
    // A target of only whitespace counts as missing: "  " trims to an empty string and the context
    // is searched instead. An absent context is passed on as an empty string.
    const QString trimmed = _targetInput.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    return BubbleQuoteContext::firstTarget(_contextInput.value_or(QString()));
}

bool AIChatSelectionContextPreview::isContextShown() const
{
    return !_context.isEmpty() && _settings.contextAware();
}

void AIChatSelectionContextPreview::_rebuild()
{
    // Both strings are made anew from the stored inputs, not from the previous results, so
    // repeated rebuilds do not join lines twice.
    _target = _joinLines(_targetText());
    _context = _joinLines(_contextInput.value_or(QString()).trimmed());

    const AppThemeData theme = AppTheme::of(this);
    const ColorScheme &scheme = theme.colorScheme;
    _quoteIcon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::FormatQuote, 14, previewAlpha(scheme.primary, 0.7)));
    QFont italic = font();
    italic.setItalic(true);
    italic.setPixelSize(12);
    _targetLabel->setFont(italic);
    QPalette palette = _targetLabel->palette();
    palette.setColor(QPalette::WindowText, scheme.primary);
    // The palette is set on the label, not on this widget. Changing this widget's own palette here
    // would send it another PaletteChange and start the rebuild again.
    _targetLabel->setPalette(palette);
    _closeButton->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 14, scheme.onSurfaceVariant));

    const bool showContext = isContextShown();
    _quoteBox->setVisible(!_target.isEmpty());
    // The spacer is needed only between two visible parts; with the quote or the context alone it
    // would add 6 pixels of empty space.
    _gap->setVisible(!_target.isEmpty() && showContext);
    _body->setContext(_context);
    _body->setVisible(showContext);
    setVisible(!_target.isEmpty() || !_context.isEmpty());
    _elideTarget();
}

void AIChatSelectionContextPreview::_elideTarget()
{
    // Before the first layout the width may be tiny, so at least 20 pixels are assumed: a width of
    // 8 elides for 20.
    const int width = std::max(20, _targetLabel->width());
    // The cut starts from the full _target, not from the label's current text, so words come back
    // when the label grows wider.
    _targetLabel->setText(_targetLabel->fontMetrics().elidedText(_target, Qt::ElideRight, width));
}

bool AIChatSelectionContextPreview::eventFilter(QObject *watched, QEvent *event)
{
    // The ellipsis depends on the label's own width, set by the quote's layout.
    if (watched == _targetLabel && event->type() == QEvent::Resize)
        _elideTarget();
    return QWidget::eventFilter(watched, event);
}

void AIChatSelectionContextPreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _elideTarget();
}

void AIChatSelectionContextPreview::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        _rebuild();
}
