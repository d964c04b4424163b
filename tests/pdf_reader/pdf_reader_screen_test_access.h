#pragma once

#include "pdf/pdf_document_ref.h"
#include "features/pdf_reader/pdf_reader_screen.h"

// What the screen's tests reach inside it: its timers and its document steps.
class PdfReaderScreenTestAccess
{
public:
    static void useTimers(PdfReaderScreen *screen, TimerSource *timers) { screen->_timers = timers; }
    static void useClock(PdfReaderScreen *screen, const Clock *clock) { screen->_clock = clock; }
    static void closeDocument(PdfReaderScreen *screen) { screen->_onDocumentChanged(nullptr); }
    static void jumpReflowListWhenAttached(PdfReaderScreen *screen, int index)
    {
        screen->_jumpReflowListWhenAttached(index);
    }
    static void reportDocumentAgain(PdfReaderScreen *screen)
    {
        screen->_onDocumentChanged(screen->_documentRef->document());
        screen->_onDocumentRefChanged();
    }
    static void forgetOutline(PdfReaderScreen *screen) { screen->_outlineLoaded = false; }
    static void dropTocAdapter(PdfReaderScreen *screen) { screen->_tocAdapter.reset(); }
    // The AI side panel, as the selection menu's AI action opens it.
    static void showAIPanel(PdfReaderScreen *screen) { screen->_showRightPanelForAI(); }
    // As a tap on the highlight leaves it.
    static void activate(PdfReaderScreen *screen, const Highlight &highlight)
    {
        screen->_activeHighlight = highlight;
    }
};
