#pragma once

#include "features/reader_ai/reader_agent_chat_view.h"
#include "features/reader_ai/reader_agent_sheet_overlay.h"

#include <memory>

class EpubReaderAgentToolset;
class WindowServices;

// "Ask the Book" over the reader: a sheet 85 % of the reader's height
// (dragged between 50 and 95 %) with a header and the agent chat view.
// Closing it ends the chat's running turn.
class ReaderAgentChatSheet : public ReaderAgentSheetOverlay
{
    Q_OBJECT
public:
    static constexpr double kInitialFraction = 0.85;
    static constexpr double kMinFraction = 0.5;
    static constexpr double kMaxFraction = 0.95;

    ReaderAgentChatSheet(QWidget *host, std::shared_ptr<EpubReaderAgentToolset> toolset,
                         ReaderAgentChatView::Environment environment, ReaderAgentChatView::CitationTap onCitation);
    // Opens the sheet over host, with the window's AI service and database.
    static ReaderAgentChatSheet *show(QWidget *host, std::shared_ptr<EpubReaderAgentToolset> toolset,
                                      WindowServices &context, ReaderAgentChatView::CitationTap onCitation);

    ReaderAgentChatView *chatView() const { return _view; }

private:
    ReaderAgentChatView *_view = nullptr;
};
