#include "features/reader/presentation/widgets/panels/reader_side_panel.h"

#include "features/reader/presentation/widgets/controls/chrome_icon_button.h"
#include "features/reader/presentation/widgets/controls/reader_chrome_style.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

ReaderSidePanel::ReaderSidePanel(Inputs inputs, QWidget *parent) : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("ReaderSidePanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 8, 12);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("AI"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    auto *close = new ChromeIconButton(ReaderChromeStyle::Icon::Close, QString(), 18, this);
    close->setObjectName(QStringLiteral("sidePanelCloseButton"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (_inputs.onClose)
            _inputs.onClose();
    });
    _close = close;
    header->addWidget(close);
    column->addLayout(header);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("sidePanelSelection"));
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(_text);
    column->addWidget(scroll, 1);
    setSelection(_inputs.selectedText, _inputs.contextText, _inputs.hasSelection);
}

void ReaderSidePanel::setSelection(const QString &selectedText, const QString &contextText, bool hasSelection)
{
    _inputs.selectedText = selectedText;
    _inputs.contextText = contextText;
    _inputs.hasSelection = hasSelection;
    const AppLocalizations *texts = AppLocalizations::of(this);
    QPalette palette = _text->palette();
    palette.setColor(QPalette::WindowText, hasSelection ? ReaderChromeStyle::of(this).scheme.onSurface
                                                        : ReaderChromeStyle::of(this).scheme.onSurfaceVariant);
    _text->setPalette(palette);
    _text->setText(hasSelection ? selectedText
                                : (texts ? texts->aiAskAboutSelectionHint() : QStringLiteral("Ask about the selected text...")));
}

QString ReaderSidePanel::shownText() const
{
    return _text->text();
}
