/*
 * Puts the book chat into a sheet laid over a host widget: a header row with title and close
 * button, a divider, and the chat view below. The overlay base class supplies the sheet's body and
 * takes the height fractions; this class adds the contents. Callers go through the static show(),
 * which builds the sheet, opens it and then moves the keyboard focus to the question field.
 */
#include "features/reader_ai/reader_agent_chat_sheet.h"

#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "services/window_services.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

// The base constructor runs first, so body() can be used here as the parent of the contents.
ReaderAgentChatSheet::ReaderAgentChatSheet(QWidget *host, std::shared_ptr<EpubReaderAgentToolset> toolset,
                                           ReaderAgentChatView::Environment environment,
                                           ReaderAgentChatView::CitationTap onCitation)
    : ReaderAgentSheetOverlay(host, kInitialFraction, kMinFraction, kMaxFraction)
{
    setObjectName(QStringLiteral("readerAgentChatSheet"));
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 2, 8, 6);
    auto *icon = new QLabel(QStringLiteral("✦"), body());
    QFont iconFont = icon->font();
    iconFont.setPixelSize(20);
    icon->setFont(iconFont);
    header->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Ask the Book"), body());
    title->setObjectName(QStringLiteral("readerAgentSheetTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    auto *close = new ChromeIconButton(ReaderChromeStyle::Icon::Close, QString(), 18, body());
    close->setObjectName(QStringLiteral("readerAgentClose"));
    connect(close, &QAbstractButton::clicked, this, &QWidget::close);
    header->addWidget(close);
    column->addLayout(header);
    auto *divider = new QFrame(body());
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    // The toolset, environment and citation callback are moved into the view, so the parameters
    // must not be used after this. The stretch of 1 gives the view the height left over by the
    // header and divider.
    _view = new ReaderAgentChatView(std::move(toolset), std::move(environment), std::move(onCitation), body());
    column->addWidget(_view, 1);
}

// A static factory that hides QWidget::show(); an existing sheet is brought up with open()
// instead. The returned pointer is for reaching the sheet while it exists.
ReaderAgentChatSheet *ReaderAgentChatSheet::show(QWidget *host, std::shared_ptr<EpubReaderAgentToolset> toolset,
                                                 WindowServices &context, ReaderAgentChatView::CitationTap onCitation)
{
    auto *sheet = new ReaderAgentChatSheet(host, std::move(toolset), ReaderAgentChatView::environmentOf(context),
                                           std::move(onCitation));
    sheet->open();
    // Comes after open(), because Qt does not give keyboard focus to a widget until it is visible.
    sheet->_view->inputField()->setFocus(Qt::OtherFocusReason);
    return sheet;
}
