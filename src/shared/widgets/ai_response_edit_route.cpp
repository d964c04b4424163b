/*
 * Shows a page with a plain-text editor and hands the edited text back to a coroutine. edit()
 * pushes the page on the window's navigator and suspends on an awaiter tied to the page's closed
 * and destroyed signals. The buttons, Escape and the mouse's back button all end in _close(),
 * which emits closed once. The awaiter then keeps the text and resumes edit() from the event loop,
 * and edit() removes the page and returns the text or nothing.
 */
#include "shared/widgets/ai_response_edit_route.h"

#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "services/window_navigator.h"
#include "shared/widgets/material_glyphs.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <coroutine>

namespace {

constexpr int kEditRouteFontPx = 13;

// Suspends until the page closes (or is deleted, which counts as a cancel)
// and resumes in a later turn, so the page's own signal handler has returned
// before the caller pops it.
struct EditRouteClosedAwaiter
{
    AIResponseEditRoute *page;
    // Stays empty on cancel or deletion; a saved blank text gives an engaged optional holding "",
    // so the caller can tell the two apart.
    std::optional<QString> result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // Shared by the copies of resumeOnce in both connections: a normal close is followed by
        // destroyed when the page is deleted, and resuming the handle again after its coroutine
        // went on is undefined behaviour.
        auto resumed = std::make_shared<bool>(false);
        auto resumeOnce = [resumed, waiter] {
            if (*resumed)
                return;
            *resumed = true;
            // The timer has no context object, so it still fires when the page is deleted before
            // that turn.
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        };
        // The captured awaiter is a local of edit(), so it stays valid while that coroutine is
        // suspended.
        QObject::connect(page, &AIResponseEditRoute::closed, page,
                         [this, resumeOnce](bool saved, const QString &text) {
                             if (saved)
                                 result = text;
                             resumeOnce();
                         });
        QObject::connect(page, &QObject::destroyed, [resumeOnce] { resumeOnce(); });
    }
    std::optional<QString> await_resume() const { return result; }
};

} // namespace

AIResponseEditRoute::AIResponseEditRoute(const QString &initialText, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AIResponseEditRoute"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 8, 4);
    bar->setSpacing(8);
    _cancel = new QToolButton(this);
    _cancel->setAutoRaise(true);
    _cancel->setIconSize(QSize(24, 24));
    _title = new QLabel(this);
    _save = new QToolButton(this);
    _save->setAutoRaise(true);
    _save->setIconSize(QSize(24, 24));
    bar->addWidget(_cancel);
    bar->addWidget(_title, 1);
    bar->addWidget(_save);
    column->addLayout(bar);

    _editor = new QTextEdit(this);
    _editor->setObjectName(QStringLiteral("aiResponseEditor"));
    _editor->setAcceptRichText(false);
    _editor->setFrameShape(QFrame::NoFrame);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(kEditRouteFontPx);
    _editor->document()->setDefaultFont(mono);
    _editor->document()->setDocumentMargin(16);
    // The text goes in before the line height is merged, because setPlainText replaces the blocks
    // together with their formats.
    _editor->setPlainText(initialText);
    // Line height 1.5 on every block; new blocks inherit it from the caret.
    QTextCursor all(_editor->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat lines;
    lines.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(lines);
    QTextCursor end(_editor->document());
    end.movePosition(QTextCursor::End);
    _editor->setTextCursor(end);
    _editor->viewport()->installEventFilter(this);
    column->addWidget(_editor, 1);

    connect(_cancel, &QToolButton::clicked, this, &AIResponseEditRoute::cancel);
    connect(_save, &QToolButton::clicked, this, &AIResponseEditRoute::save);
    _applyStyle();
}

QCoro::Task<std::optional<QString>> AIResponseEditRoute::edit(QWidget *widget, const QString &initialText)
{
    WindowNavigator *navigator = widget ? WindowNavigator::of(widget) : nullptr;
    if (!navigator) {
        qWarning() << "Failed to open the answer editor: the window has no page stack";
        co_return std::nullopt;
    }
    QPointer<AIResponseEditRoute> page = new AIResponseEditRoute(initialText);
    navigator->push(page);
    EditRouteClosedAwaiter waiter{page.data(), std::nullopt};
    const std::optional<QString> result = co_await waiter;
    // The QPointer is null here when the page was deleted during the wait, for instance along with
    // its window.
    if (page) {
        WindowNavigator *stack = WindowNavigator::of(page);
        // pop() takes no page argument, so it is called only while this page is on top; with
        // another page above, this one is deleted on its own.
        if (stack && stack->currentPage() == page)
            stack->pop();
        else
            page->deleteLater();
    }
    co_return result;
}

void AIResponseEditRoute::cancel()
{
    _close(false);
}

void AIResponseEditRoute::save()
{
    _close(true);
}

// The flag is set before the signal goes out, so a second click, or a cancel after a save, does
// nothing. Saving "  hi\n" emits "hi".
void AIResponseEditRoute::_close(bool saved)
{
    if (_closed)
        return;
    _closed = true;
    emit closed(saved, saved ? _editor->toPlainText().trimmed() : QString());
}

// Mouse events over the text go to the editor's viewport, not to this page, so the back button is
// caught there; mouseReleaseEvent covers the rest of the page.
bool AIResponseEditRoute::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _editor->viewport() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::BackButton) {
        cancel();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AIResponseEditRoute::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AIResponseEditRoute::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        cancel();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Focus is given on the first show only, so a later show leaves it where it was. The zero timer
// lets the showing finish first and is dropped if the page dies.
void AIResponseEditRoute::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_focusedOnce)
        return;
    _focusedOnce = true;
    QTimer::singleShot(0, this, [this] { _editor->setFocus(Qt::OtherFocusReason); });
}

// edit() creates the page without a parent, so the constructor styles it outside the window; the
// parent change styles it again with the theme and language found from its new place.
void AIResponseEditRoute::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::LanguageChange)
        _applyStyle();
}

void AIResponseEditRoute::_applyStyle()
{
    const AppThemeData theme = AppTheme::of(this);
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(this);
    _cancel->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 24, theme.iconColor));
    _cancel->setToolTip(texts.cancel());
    _save->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Check, 24, theme.colorScheme.primary));
    _save->setToolTip(texts.aiSave());
    _title->setText(texts.aiEditResponseTitle());
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(18);
    _title->setFont(bold);
}
