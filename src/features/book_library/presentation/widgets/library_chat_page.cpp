/*
 * Wraps the chat panel in a page and turns the panel's close callback into closeRequested, without
 * closing itself.
 */
#include "features/book_library/presentation/widgets/library_chat_page.h"

#include "features/book_library/presentation/widgets/ai_chat_panel.h"

#include <QVBoxLayout>

LibraryChatPage::LibraryChatPage(AIChatPanelServices services, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LibraryChatPage"));
    // A plain QWidget paints no background of its own; this keeps what lies beneath from showing
    // through.
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    // The safe area: clear of the window's edges.
    column->setContentsMargins(0, 8, 0, 8);
    _panel = new AIChatPanel(std::move(services), this, [this] { emit closeRequested(); }, true);
    column->addWidget(_panel);
}
