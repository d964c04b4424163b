/*
 * Wraps the side panel into a page that covers its parent and fades in and out. The constructor
 * copies the selection and callbacks into the panel's inputs and routes the panel's close action
 * to this page's close(). The owner is expected to call fadeIn() to show the page; its geometry is
 * set here only when the parent is resized, so the owner gives it the first size. close() runs the
 * fade, tells the owner and then has the page delete itself.
 */
#include "features/reader/presentation/widgets/panels/mobile_view_text_selection_chat.h"

#include "services/window_services.h"
#include "features/reader/presentation/widgets/controls/reader_chrome_style.h"
#include "features/reader/presentation/widgets/panels/reader_side_panel.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_manager.h"
#include "services/general_settings_manager.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QVBoxLayout>

MobileViewTextSelectionChat::MobileViewTextSelectionChat(Inputs inputs, WindowServices &context, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    ReaderChromeStyle::applyThemePalette(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    ReaderSidePanel::Services services;
    // The panel gets plain pointers to the window's managers, so these must outlive the page.
    services.conversations = &context.aiConversationManager();
    services.config = &context.aiConfigManager();
    services.general = &context.generalSettingsManager();
    ReaderSidePanel::Inputs panel;
    panel.selectedText = _inputs.selectedText;
    panel.contextText = _inputs.contextText;
    panel.start = _inputs.start;
    panel.end = _inputs.end;
    // The selection counts only with both ends and some text; a range without text, or text
    // without a range, is treated as no selection.
    panel.hasSelection = _inputs.start && _inputs.end && !_inputs.selectedText.isEmpty();
    panel.isImmersiveMode = _inputs.isImmersiveMode;
    panel.immersiveLanguage = _inputs.immersiveLanguage;
    panel.bookUuid = _inputs.bookUuid;
    panel.chapterPath = _inputs.chapterPath;
    panel.answerLanguage = _inputs.answerLanguage;
    panel.isMobile = true;
    panel.onToggleImmersiveMode = _inputs.onToggleImmersiveMode;
    panel.onSaveAsNote = _inputs.onSaveAsNote;
    panel.onAskQuestion = _inputs.onAskQuestion;
    // Goes through the fade-out instead of calling the owner directly; the owner's onClose runs
    // when the fade has ended.
    panel.onClose = [this] { close(); };
    _panel = new ReaderSidePanel(panel, services, this);
    column->addWidget(_panel);
    if (parent)
        parent->installEventFilter(this);
}

bool MobileViewTextSelectionChat::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void MobileViewTextSelectionChat::fadeIn()
{
    auto *effect = new QGraphicsOpacityEffect(this);
    // Set before show(), so the page does not flash at full opacity before the animation starts.
    effect->setOpacity(0.0);
    setGraphicsEffect(effect);
    show();
    raise();
    auto *animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(kFadeInMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // At full opacity the effect is no longer needed. Clearing it deletes it and lets the page
    // paint directly again.
    connect(animation, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    _panel->questionField()->setFocus(Qt::OtherFocusReason);
}

// Hides QWidget::close(), which is not virtual, so a call through a QWidget pointer skips the fade
// and the onClose callback.
void MobileViewTextSelectionChat::close()
{
    // The page stays alive during the fade, and a second call would start another animation and
    // report the closing twice.
    if (_closing)
        return;
    _closing = true;
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(kFadeOutMs);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    connect(animation, &QPropertyAnimation::finished, this, [this] {
        // The owner is told while the page still exists. The callback must not delete it outright,
        // as hide() and deleteLater() still run on it afterwards.
        if (_inputs.onClose)
            _inputs.onClose();
        hide();
        deleteLater();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
