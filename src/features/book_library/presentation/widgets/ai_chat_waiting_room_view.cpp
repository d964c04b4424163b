/*
 * Draws the waiting room's annotations and the status of the mode in which they would be sent. The
 * owner pushes items in through setItems, which rebuilds the book groups and then the status row.
 * The buttons that remove or clear only ask the waiting room to change; the view's own list stays
 * as it is until setItems is called again. The mode and the set of expanded books are kept here,
 * so they outlive the group widgets, which are thrown away and built anew on each change.
 */
#include "features/book_library/presentation/widgets/ai_chat_waiting_room_view.h"

#include "features/ai_context/ai_context_waiting_room.h"
#include "features/ai_context/embedding_model_download_prompt.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/waiting_room_embedding_controller.h"
#include "features/book_library/presentation/widgets/ai_chat_panel.h"
#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The colours of the window's theme (a child's own palette may still be the
// application's while the window's style sheet is polished).
SchemeColors waitingRoomScheme(const QWidget *widget)
{
    return SchemeColors::fromPalette(AppTheme::paletteFor(AppTheme::of(widget)));
}

// The object name also serves as a style sheet selector: _applyStyle finds the two mode buttons by
// it, so a renamed button loses its checked colours.
QToolButton *waitingRoomToolButton(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(16, 16));
    return button;
}

// Builds a label of one line cut at 320 pixels, with the full text as its tooltip. simplified()
// folds line breaks and runs of blanks first, as a note of several paragraphs would otherwise
// break the single line.
QLabel *waitingRoomElidedLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setText(label->fontMetrics().elidedText(text.simplified(), Qt::ElideRight, 320));
    label->setToolTip(text);
    // With the Ignored policy the label's own width no longer counts as a minimum, so a long title
    // shrinks with the panel instead of widening it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

// Builds the fixed parts once: header, status row and the scroll area for the groups. No group is
// drawn until setItems delivers the annotations. The embedding controller and most services may be
// null, and the parts that depend on them are then left out or do nothing.
AIChatWaitingRoomView::AIChatWaitingRoomView(const AIChatPanelServices &services,
                                             WaitingRoomEmbeddingController *embedding, bool small, QWidget *parent)
    : QFrame(parent), _services(services), _embedding(embedding), _small(small)
{
    setObjectName(QStringLiteral("aiChatWaitingRoom"));
    setMaximumHeight(small ? kMaxHeightSmall : kMaxHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);

    auto *header = new QHBoxLayout();
    header->setSpacing(4);
    _icon = new QLabel(this);
    header->addWidget(_icon);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("aiChatWaitingRoomTitle"));
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    header->addWidget(_title, 1);
    _textMode = waitingRoomToolButton(QStringLiteral("aiChatTextMode"), this);
    _embedModeButton = waitingRoomToolButton(QStringLiteral("aiChatEmbedMode"), this);
    for (QToolButton *button : {_textMode, _embedModeButton}) {
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        header->addWidget(button);
    }
    // Each button passes its own mode rather than its checked state, because a click on a
    // checkable button has already flipped that state. Using clicked, not toggled, keeps the
    // setChecked calls in setEmbedMode from calling back into it.
    connect(_textMode, &QToolButton::clicked, this, [this] { setEmbedMode(false); });
    connect(_embedModeButton, &QToolButton::clicked, this, [this] { setEmbedMode(true); });
    _help = waitingRoomToolButton(QStringLiteral("aiChatContextModesHelp"), this);
    _help->setText(QStringLiteral("?"));
    connect(_help, &QToolButton::clicked, this, &AIChatWaitingRoomView::helpRequested);
    header->addWidget(_help);
    _clear = waitingRoomToolButton(QStringLiteral("aiChatClearContext"), this);
    _clear->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(_clear, &QToolButton::clicked, this, [this] {
        if (_services.waitingRoom)
            _services.waitingRoom->clear();
    });
    header->addWidget(_clear);
    column->addLayout(header);

    _statusRow = new QWidget(this);
    _statusRow->setObjectName(QStringLiteral("aiChatEmbeddingStatusRow"));
    _statusLayout = new QVBoxLayout(_statusRow);
    _statusLayout->setContentsMargins(0, 0, 0, 0);
    _statusLayout->setSpacing(4);
    _statusLabel = new QLabel(_statusRow);
    _statusLabel->setObjectName(QStringLiteral("aiChatEmbeddingStatus"));
    _statusLabel->setWordWrap(true);
    _statusProgress = new QProgressBar(_statusRow);
    // The bar counts in thousandths, so that progress given as a fraction moves it in fine steps.
    _statusProgress->setRange(0, 1000);
    _statusProgress->setTextVisible(false);
    _statusProgress->setFixedHeight(4);
    _statusLayout->addWidget(_statusProgress);
    _statusLayout->addWidget(_statusLabel);
    // The prompt takes both managers by reference, so it exists only when both pointers are set.
    // Elsewhere a non-null _prompt therefore also means that localModel was given.
    if (_services.localModel && _services.embeddingConfig) {
        const AppLocalizations *texts = AppLocalizations::of(parent ? parent : this);
        _prompt = new EmbeddingModelDownloadPrompt(
            *_services.localModel, *_services.embeddingConfig,
            texts ? texts->embeddingModelDownloadFailedFallback()
                  : QStringLiteral("Annotation chat will send raw selected text until the embedding model is "
                                   "downloaded. Raw text can reduce answer quality; download the embedding model to "
                                   "use semantic annotation matching."),
            texts ? texts->localAnnotationEmbeddingsDesktopOnly()
                  : QStringLiteral("Local annotation embeddings are desktop-only."),
            [this] {
                // The prompt may call this at any later time, and the callback is optional in the
                // services, so it is tested on each call.
                if (_services.openAISettings)
                    _services.openAISettings(this);
            },
            _statusRow);
        _statusLayout->addWidget(_prompt);
        connect(_services.localModel, &LocalEmbeddingModelManager::changed, this, &AIChatWaitingRoomView::refreshStatus);
    }
    column->addWidget(_statusRow);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("aiChatWaitingRoomGroups"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _groups = new QWidget(scroll);
    _groupsLayout = new QVBoxLayout(_groups);
    _groupsLayout->setContentsMargins(0, 0, 0, 0);
    _groupsLayout->setSpacing(4);
    scroll->setWidget(_groups);
    // The viewport would otherwise paint its own background over the frame's tinted one; the
    // groups column is made transparent in the style sheet for the same reason.
    scroll->viewport()->setAutoFillBackground(false);
    _groups->setObjectName(QStringLiteral("aiChatWaitingRoomGroupsColumn"));
    column->addWidget(scroll, 1);

    // Embedding runs in the background, so each change it reports redraws the status row alone;
    // the groups do not depend on it.
    if (_embedding)
        connect(_embedding, &WaitingRoomEmbeddingController::changed, this, &AIChatWaitingRoomView::refreshStatus);
    _retranslate();
    _applyStyle();
}

// Keeps the order in which books first appear and, within a book, the order of the items. Items
// A1, B1, A2 give the groups A with A1 and A2, then B with B1. The title comes from the first item
// of the book, and an empty list gives no groups.
QList<WaitingRoomBookGroup> AIChatWaitingRoomView::groupByBook(const QList<AIContextAnnotationItem> &items)
{
    QList<WaitingRoomBookGroup> groups;
    for (const AIContextAnnotationItem &item : items) {
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&item](const WaitingRoomBookGroup &group) { return group.bookUuid == item.bookUuid; });
        if (it == groups.end()) {
            groups.append(WaitingRoomBookGroup{item.bookUuid, item.bookTitle, {}});
            // The append may move the list's storage and invalidate the iterator, so it is taken
            // again and points to the new last group.
            it = groups.end() - 1;
        }
        it->items.append(item);
    }
    return groups;
}

// Switches between sending text and using embeddings, from a click or from the owner. The signal
// goes out only on a real change and after the state is stored, so a receiver that reads
// embedMode() sees the new value.
void AIChatWaitingRoomView::setEmbedMode(bool embed)
{
    // The buttons are set before the early return on purpose: clicking the mode that is already
    // active unchecks its button, and this checks it again.
    _textMode->setChecked(!embed);
    _embedModeButton->setChecked(embed);
    if (embed == _embedMode)
        return;
    _embedMode = embed;
    refreshStatus();
    emit embedModeChanged(embed);
}

// Replaces the whole list. Expanded books are not forgotten here, so a book that leaves the room
// and comes back is shown open again.
void AIChatWaitingRoomView::setItems(const QList<AIContextAnnotationItem> &items)
{
    _items = items;
    const AppLocalizations *texts = AppLocalizations::of(this);
    _title->setText(texts ? texts->contextLoaded(int(items.size()))
                          : QStringLiteral("Context loaded (%1)").arg(items.size()));
    _rebuildGroups();
    refreshStatus();
}

void AIChatWaitingRoomView::toggleBook(const QString &bookUuid)
{
    // remove() returns true when the book was in the set, so one call both tests and collapses;
    // only a book that was not expanded is inserted.
    if (!_expanded.remove(bookUuid))
        _expanded.insert(bookUuid);
    _rebuildGroups();
}

// Decides what the status row shows. Text mode shows the token estimate; embed mode shows either
// the model prompt or the progress bar with its counts, not both. It reads the current state
// afresh, so it can be called at any time and in any order.
void AIChatWaitingRoomView::refreshStatus()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    bool promptShown = false;
    if (_prompt) {
        const bool modelReady = _services.localModel->status() == LocalEmbeddingModelManager::Status::ready;
        _prompt->setVisible(_embedMode && !modelReady);
        // A visible prompt may still have nothing to say. Only one with content displaces the
        // progress, since the row would otherwise be blank.
        promptShown = _embedMode && !modelReady && _prompt->shown() != EmbeddingModelDownloadPrompt::Shown::nothing;
    }
    // The estimate covers all items in the room. Returning here leaves the embedding figures
    // stale, which does no harm because switching the mode refreshes them.
    if (!_embedMode) {
        const QString count = AIChatPanel::_formatEstimatedTokenCount(AIChatPanel::_estimateWaitingRoomInputTokens(_items));
        _statusLabel->setText(texts ? texts->estimatedInputTokens(count)
                                    : QStringLiteral("Estimated input %1 tokens").arg(count));
        _statusLabel->setVisible(true);
        _statusProgress->setVisible(false);
        return;
    }
    _statusLabel->setVisible(!promptShown);
    _statusProgress->setVisible(!promptShown);
    if (promptShown)
        return;
    // Until the controller reports a total, the number of items stands in for it: five items and
    // no controller read as 0/5 with an empty bar.
    const int total = _embedding && _embedding->totalAnnotations() > 0 ? _embedding->totalAnnotations() : int(_items.size());
    const int done = _embedding ? _embedding->embeddedAnnotations() : 0;
    const QString vectors = WaitingRoomEmbeddingController::formatBytes(_embedding ? _embedding->storedVectorBytes() : 0);
    // A progress of 0.25 sets the bar to 250 of 1000. Without a total the bar is held at zero.
    _statusProgress->setValue(_embedding && _embedding->totalAnnotations() > 0 ? int(_embedding->progress() * 1000) : 0);
    _statusLabel->setText(texts ? texts->embeddedAnnotationsStatus(done, total, vectors)
                                : QStringLiteral("Embedded annotations %1/%2 · vectors %3").arg(done).arg(total).arg(vectors));
}

// Throws away all group widgets and builds them from _items and _expanded. Texts and icon colours
// are fixed at this point, so a change of language or palette needs another run.
void AIChatWaitingRoomView::_rebuildGroups()
{
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
    // trailing stretch has no widget, hence the test.
    while (QLayoutItem *item = _groupsLayout->takeAt(0)) {
        // The rebuild can start from a click on a toggle inside these very widgets. Deleting at
        // once would destroy the button while it is still emitting its signal; deleteLater waits
        // for the event loop.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors scheme = waitingRoomScheme(this);
    const QList<WaitingRoomBookGroup> groups = groupByBook(_items);
    for (int g = 0; g < groups.size(); ++g) {
        const WaitingRoomBookGroup &group = groups[g];
        // A line goes before each group but the first, so three books get two lines.
        if (g > 0) {
            auto *line = new QFrame(_groups);
            line->setFrameShape(QFrame::HLine);
            line->setObjectName(QStringLiteral("aiChatWaitingRoomSeparator"));
            _groupsLayout->addWidget(line);
        }
        auto *box = new QWidget(_groups);
        box->setObjectName(QStringLiteral("aiChatBookGroup"));
        box->setProperty("bookUuid", group.bookUuid);
        auto *boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        boxColumn->setSpacing(2);
        auto *row = new QHBoxLayout();
        const bool expanded = _expanded.contains(group.bookUuid);
        auto *toggle = waitingRoomToolButton(QStringLiteral("aiChatBookToggle"), box);
        toggle->setIcon(MaterialGlyphs::icon(expanded ? MaterialGlyphs::ExpandLess : MaterialGlyphs::ExpandMore, 16,
                                             scheme.onSurfaceVariant));
        // The handlers copy the ids they need. group refers into a local list that is gone by the
        // time a button is clicked.
        const QString uuid = group.bookUuid;
        connect(toggle, &QToolButton::clicked, this, [this, uuid] { toggleBook(uuid); });
        row->addWidget(toggle);
        QLabel *title = waitingRoomElidedLine(group.bookTitle, box);
        title->setObjectName(QStringLiteral("aiChatBookTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        row->addWidget(title, 1);
        auto *count = new QLabel(QString::number(group.items.size()), box);
        count->setObjectName(QStringLiteral("aiChatBookCount"));
        row->addWidget(count);
        auto *removeBook = waitingRoomToolButton(QStringLiteral("aiChatRemoveBook"), box);
        removeBook->setToolTip(texts ? texts->removeBookFromContext() : QStringLiteral("Remove book from context"));
        removeBook->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Delete, 16, scheme.onSurfaceVariant));
        // The button removes exactly the annotations shown in this group, in a single call to the
        // waiting room.
        QStringList ids;
        for (const AIContextAnnotationItem &item : group.items)
            ids << item.annotationId;
        connect(removeBook, &QToolButton::clicked, this, [this, ids] {
            if (_services.waitingRoom)
                _services.waitingRoom->removeAnnotations(ids);
        });
        row->addWidget(removeBook);
        boxColumn->addLayout(row);
        if (!expanded) {
            // With five annotations this draws three lines and the label below says "+2 more";
            // with three or fewer that label is left out.
            for (int i = 0; i < std::min<int>(kCollapsedLines, group.items.size()); ++i) {
                QLabel *line = waitingRoomElidedLine(QStringLiteral("• ") + group.items[i].displayText(), box);
                line->setObjectName(QStringLiteral("aiChatAnnotationLine"));
                line->setContentsMargins(28, 0, 0, 0);
                boxColumn->addWidget(line);
            }
            if (group.items.size() > kCollapsedLines) {
                const int rest = int(group.items.size()) - kCollapsedLines;
                auto *more = new QLabel(texts ? texts->moreCount(rest) : QStringLiteral("+%1 more").arg(rest), box);
                more->setObjectName(QStringLiteral("aiChatAnnotationMore"));
                more->setContentsMargins(28, 0, 0, 0);
                boxColumn->addWidget(more);
            }
        } else {
            // An expanded book scrolls within its own 160 pixels, so a long one does not push the
            // other books far down the column.
            auto *list = new QScrollArea(box);
            list->setObjectName(QStringLiteral("aiChatExpandedList"));
            list->setWidgetResizable(true);
            list->setFrameShape(QFrame::NoFrame);
            list->setMaximumHeight(160);
            auto *inner = new QWidget(list);
            auto *innerColumn = new QVBoxLayout(inner);
            innerColumn->setContentsMargins(28, 0, 0, 0);
            innerColumn->setSpacing(2);
            for (const AIContextAnnotationItem &item : group.items) {
                auto *itemRow = new QHBoxLayout();
                // An annotation without text still gets a row with a placeholder, so that it can
                // be seen and removed.
                const QString text = item.displayText().isEmpty()
                                         ? (texts ? texts->emptyAnnotation() : QStringLiteral("Empty annotation"))
                                         : item.displayText();
                auto *label = new QLabel(text, inner);
                label->setObjectName(QStringLiteral("aiChatAnnotationLine"));
                label->setWordWrap(true);
                // Wrapped text is cut after about two lines: a line spacing of 16 gives a limit of
                // 34 pixels.
                label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
                itemRow->addWidget(label, 1);
                auto *remove = waitingRoomToolButton(QStringLiteral("aiChatRemoveAnnotation"), inner);
                remove->setToolTip(texts ? texts->removeAnnotationFromContext()
                                         : QStringLiteral("Remove annotation from context"));
                remove->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 14, scheme.onSurfaceVariant));
                const QString id = item.annotationId;
                connect(remove, &QToolButton::clicked, this, [this, id] {
                    if (_services.waitingRoom)
                        _services.waitingRoom->removeAnnotation(id);
                });
                itemRow->addWidget(remove);
                innerColumn->addLayout(itemRow);
            }
            list->setWidget(inner);
            boxColumn->addWidget(list);
        }
        _groupsLayout->addWidget(box);
    }
    // The stretch takes up spare height, keeping a few groups at the top rather than spread over
    // the area. It is added anew because the clearing loop removed it.
    _groupsLayout->addStretch(1);
}

// Sets the texts of the fixed header, in English when no localizations are found. The status row
// and the groups write their own texts, so a language change must refresh those as well.
void AIChatWaitingRoomView::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _textMode->setText(texts ? texts->textMode() : QStringLiteral("Text"));
    _embedModeButton->setText(texts ? texts->embedMode() : QStringLiteral("Embed"));
    _help->setToolTip(texts ? texts->compareContextModes() : QStringLiteral("Compare context modes"));
    _clear->setText(texts ? texts->clear() : QStringLiteral("Clear"));
    _textMode->setChecked(!_embedMode);
    _embedModeButton->setChecked(_embedMode);
    _title->setText(texts ? texts->contextLoaded(int(_items.size()))
                          : QStringLiteral("Context loaded (%1)").arg(_items.size()));
}

// Must run again whenever the theme changes, since the icon's pixmap and the style sheet both hold
// fixed colours.
void AIChatWaitingRoomView::_applyStyle()
{
    const SchemeColors scheme = waitingRoomScheme(this);
    _icon->setPixmap(MaterialGlyphs::icon(MaterialGlyphs::StickyNote2, 16, scheme.primary).pixmap(16, 16));
    // The numbered places are filled by number, so %5, the general text colour, may stand before
    // %3 and %4. The :checked rules win over that general colour because the pseudo-state makes
    // them more specific. HexArgb keeps the alpha of the background and border colours.
    setStyleSheet(QStringLiteral("QFrame#aiChatWaitingRoom { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                 "QFrame#aiChatWaitingRoom QLabel, QFrame#aiChatWaitingRoom QToolButton { color: %5; }"
                                 "QWidget#aiChatWaitingRoomGroupsColumn { background: transparent; }"
                                 "QToolButton#aiChatTextMode:checked, QToolButton#aiChatEmbedMode:checked "
                                 "{ background: %3; color: %4; border-radius: 6px; }")
                      .arg(SchemeColors::mix(scheme.surface, scheme.primary, 0.05).name(QColor::HexArgb),
                           scheme.outlineVariant.name(QColor::HexArgb), scheme.primaryContainer.name(),
                           scheme.onPrimaryContainer.name(), scheme.onSurface.name()));
}

void AIChatWaitingRoomView::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // The window's theme reaches a child only once it is shown.
    _applyStyle();
}

// Listens for the application's palette change and not for StyleChange, which the setStyleSheet
// call in _applyStyle itself sends to this widget and which would lead back here without end.
void AIChatWaitingRoomView::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
        _rebuildGroups();
        refreshStatus();
    } else if (event->type() == QEvent::ApplicationPaletteChange) {
        // The group icons are painted in a scheme colour when built, so the style sheet alone
        // cannot recolour them and the groups are rebuilt too.
        _applyStyle();
        _rebuildGroups();
    }
}
