// The selection menu's frame, its main page, its note page and its language
// functions. The page shown is _menuState; every switch goes through
// _updateMenuState, which rebuilds the page content and tells the host. The
// note text lives in one document (_noteController) that the note page's
// field and the main page's inline editor both edit, so a switch between
// them keeps what was typed.
#include "features/lookup/text_selection_ctx_menu.h"

#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "language/dictionary/dictionary_manager.h"
#include "reader_stores/highlight_manager.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/tts_language_setup_dialog.h"
#include "features/lookup/color_selector.h"
#include "features/lookup/menu_escape_watcher.h"
#include "features/lookup/selection_lookup_wiring.h"
#include "features/lookup/selection_menu_icon.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "services/theme_manager.h"
#include "shared/markdown/app_streamdown.h"
#include "shared/widgets/scheme_colors.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>

namespace {

const AppLocalizations *textsOf(const QWidget *widget)
{
    return AppLocalizations::of(widget);
}

// Takes the message as a pointer to its getter, so the lookup of the widget's texts is in one
// place. The English fallback is read as Latin-1, so it must not hold characters outside that set.
QString text(const QWidget *widget, QString (AppLocalizationsMessages::*getter)() const, const char *english)
{
    const AppLocalizations *texts = textsOf(widget);
    return texts ? (texts->*getter)() : QString::fromLatin1(english);
}

// A main-page action: an icon of 19 over a label of up to two lines, in a
// 52-high cell with an ink-well highlight of radius 8.
class ActionCell : public QAbstractButton
{
public:
    ActionCell(int icon, const QString &label, bool enabled, QColor iconColor, QColor labelColor, QWidget *parent)
        : QAbstractButton(parent), _icon(icon), _label(label), _iconColor(iconColor), _labelColor(labelColor)
    {
        setEnabled(enabled);
        setFixedHeight(52);
        // Ignored drops the size hint, so the row's equal stretch factors alone share out the
        // width, down to the minimum that _fitLabel sets.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(label);
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAttribute(Qt::WA_Hover);
        _fitLabel();
    }

protected:
    // The cell is made without a parent and can get another font once it joins the page; its
    // minimum width is measured from the font, so it has to be worked out again.
    void changeEvent(QEvent *event) override
    {
        QAbstractButton::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            _fitLabel();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isEnabled() && (underMouse() || isDown())) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
            QColor ink = _iconColor;
            ink.setAlphaF(isDown() ? 0.16 : 0.08);
            painter.fillPath(path, ink);
        }
        // The icon takes 8 to 27 of the height and the label 29 to 52, which leaves 23 pixels for
        // both lines.
        const QRectF iconBox((width() - 19) / 2.0, 8, 19, 19);
        SelectionMenuIcon::paint(painter, iconBox, SelectionMenuIcon::Icon(_icon), _iconColor);
        const QFont font = labelFont();
        painter.setFont(font);
        painter.setPen(_labelColor);
        const QFontMetricsF metrics(font);
        const QRectF labelBox(kLabelInset, 29, width() - 2 * kLabelInset, 52 - 29);
        // Two lines at most, the second cut with an ellipsis.
        QString first = _label;
        QString second;
        if (metrics.horizontalAdvance(_label) > labelBox.width()) {
            // Break at the last space that fits; a single word is cut with
            // an ellipsis rather than broken.
            int cut = -1;
            // Walks from space to space and keeps the last one whose left part still fits. For
            // "Look up word", if "Look up" fits, cut is 7, the first line is "Look up" and the
            // second "word". The test i > 0 ends the walk when indexOf finds no further space and
            // returns -1.
            for (int i = _label.indexOf(QLatin1Char(' ')); i > 0; i = _label.indexOf(QLatin1Char(' '), i + 1)) {
                if (metrics.horizontalAdvance(_label.left(i)) > labelBox.width())
                    break;
                cut = i;
            }
            if (cut > 0) {
                first = _label.left(cut);
                second = metrics.elidedText(_label.mid(cut + 1), Qt::ElideRight, labelBox.width());
            } else {
                first = metrics.elidedText(_label, Qt::ElideRight, labelBox.width());
            }
        }
        const double line = metrics.height();
        painter.drawText(QRectF(labelBox.left(), labelBox.top(), labelBox.width(), line), Qt::AlignHCenter | Qt::AlignTop,
                         first);
        if (!second.isEmpty())
            painter.drawText(QRectF(labelBox.left(), labelBox.top() + line, labelBox.width(), line),
                             Qt::AlignHCenter | Qt::AlignTop, second);
    }

private:
    // Measuring in _fitLabel and drawing in paintEvent both use this font; if they differed, the
    // minimum width would no longer match the words drawn.
    QFont labelFont() const
    {
        QFont font = this->font();
        font.setPixelSize(10);
        font.setWeight(QFont::Medium);
        return font;
    }

    // The row shares its width equally, but never so that a word of a
    // label is cut: a cell is at least as wide as its longest word.
    void _fitLabel()
    {
        const QFontMetricsF metrics(labelFont());
        qreal widest = 0;
        for (const QString &word : _label.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
        // A longest word of 31.2 pixels gives 32 + 4 = 36; very short words stop at 20.
        setMinimumWidth(std::max(20, int(std::ceil(widest)) + 2 * kLabelInset));
    }

    static constexpr int kLabelInset = 2;
    int _icon;
    QString _label;
    QColor _iconColor;
    QColor _labelColor;
};

// A square icon button (read-aloud, back rows).
class IconButton : public QAbstractButton
{
public:
    IconButton(SelectionMenuIcon::Icon icon, int size, int iconSize, QColor color, QWidget *parent)
        : QAbstractButton(parent), _icon(icon), _iconSize(iconSize), _color(color)
    {
        setFixedSize(size, size);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    // Hides QAbstractButton::setIcon, which takes a QIcon, so it is reached just through an
    // IconButton pointer. The icon is drawn by hand, hence the explicit update.
    void setIcon(SelectionMenuIcon::Icon icon)
    {
        _icon = icon;
        update();
    }
    SelectionMenuIcon::Icon icon() const { return _icon; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            QColor ink = _color;
            ink.setAlphaF(isDown() ? 0.16 : 0.08);
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            painter.drawEllipse(QRectF(rect()));
        }
        // A button of 36 with an icon of 22 gives an offset of 7 on both axes.
        const double off = (width() - _iconSize) / 2.0;
        SelectionMenuIcon::paint(painter, QRectF(off, off, _iconSize, _iconSize), _icon, _color);
    }

private:
    SelectionMenuIcon::Icon _icon;
    int _iconSize;
    QColor _color;
};

// Each arg() fills the lowest marker left, so the calls follow the order in the sheet (radius,
// paddings, font), not the order of the parameters. The names in braces are left for ThemedStyle
// to replace with theme colours.
QString raisedButtonRules(int fontPx, int padV, int padH, int radius)
{
    return QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none; border-radius: %1px;"
                          " padding: %2px %3px; font-size: %4px; font-weight: 500; }"
                          "QPushButton:hover { background: {primary/0.9}; }"
                          "QPushButton:disabled { background: {onSurface/0.12}; color: {onSurface/0.38}; }")
        .arg(radius)
        .arg(padV)
        .arg(padH)
        .arg(fontPx);
}

QString textButtonRules(int fontPx, int padV, int padH)
{
    return QStringLiteral("QPushButton { background: transparent; color: {primary}; border: none; border-radius: 6px;"
                          " padding: %1px %2px; font-size: %3px; font-weight: 500; }"
                          "QPushButton:hover { background: {primary/0.08}; }")
        .arg(padV)
        .arg(padH)
        .arg(fontPx);
}

// The keyboard to a note field, the caret after what is there.
void focusAtEnd(QPlainTextEdit *field)
{
    field->moveCursor(QTextCursor::End);
    field->setFocus(Qt::OtherFocusReason);
}

// The QPlainTextDocumentLayout's document height counts lines.
int lineCount(const QTextDocument *document)
{
    // At least one line, so a field over an empty document still gets the height of a line.
    return std::max(1, int(document->documentLayout()->documentSize().height()));
}

} // namespace

// --- services ---------------------------------------------------------------

TextSelectionCtxMenu::Services TextSelectionCtxMenu::Services::of(WindowServices &context)
{
    Services services;
    services.ttsManager = &context.ttsManager();
    services.ttsState = &context.ttsState();
    services.dictionaryManager = &context.dictionaryManager();
    services.aiConfigManager = &context.aiConfigManager();
    services.themeManager = &context.themeManager();
    services.database = context.database();
    // Taken once, when the services are collected; a later change of account does not reach this
    // value.
    services.userId = context.highlightManager().userId();
    // The closures below keep this plain pointer, so the menu must not call them after the
    // window's services are destroyed. They are factories: the page dependencies are built when
    // one is called, not here.
    WindowServices *window = &context;
    services.dictionaryPage = [window] { return SelectionLookupWiring::dictionaryPage(*window); };
    services.translationPage = [window] { return SelectionLookupWiring::translationPage(*window); };
    services.promptTemplates = &context.readerAIPromptTemplates();
    services.generalSettings = &context.generalSettingsManager();
    services.openAISettings = [window](QWidget *from) { SelectionLookupWiring::openAISettings(*window, from); };
    return services;
}

// --- lifecycle ----------------------------------------------------------------

TextSelectionCtxMenu::TextSelectionCtxMenu(Params params, Services services, QWidget *parent)
    : QFrame(parent), _params(std::move(params)), _services(std::move(services))
{
    setObjectName(QStringLiteral("TextSelectionCtxMenu"));
    setFrameShape(QFrame::NoFrame);
    // The frame is larger than the visible surface by kShadow on each side; the shadow is painted
    // there and the rest must stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    // The initial state counts here alone: setParams replaces _params but leaves the page that is
    // shown.
    _menuState = _params.initialMenuState;

    _noteController = new QTextDocument(this);
    // QPlainTextEdit accepts just documents with this kind of layout, so it must be in place
    // before _buildNoteField hands the document to a field.
    _noteController->setDocumentLayout(new QPlainTextDocumentLayout(_noteController));
    _noteController->setPlainText(_params.initialNote.value_or(QString()));
    // Connected after the first setPlainText, so filling in the stored note does not run it. It
    // follows the document rather than a field, and so outlasts the fields that each rebuild
    // replaces.
    connect(_noteController, &QTextDocument::contentsChanged, this, [this] {
        if (_noteField && _noteField->hasFocus())
            _scrollCaretIntoView();
        _updateNoteSaveEnabled();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kShadow, kShadow, kShadow, kShadow);
    layout->setSpacing(0);
    _scrollArea = new QScrollArea(this);
    _scrollArea->setObjectName(QStringLiteral("menuScroll"));
    _scrollArea->setFrameShape(QFrame::NoFrame);
    _scrollArea->setWidgetResizable(true);
    _scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scrollArea->viewport()->setAutoFillBackground(false);
    // A click on the menu's background (or a disabled button) would give the
    // scroll area the keyboard, away from the note being typed.
    _scrollArea->setFocusPolicy(Qt::NoFocus);
    ThemedStyle::set(_scrollArea, ThemedStyle::transparentScrollArea());
    layout->addWidget(_scrollArea);

    if (_services.ttsState)
        connect(_services.ttsState, &TtsState::changed, this, &TextSelectionCtxMenu::_onTtsChanged);
    // The pages copy theme colours into their widgets while they are built, so a new theme needs
    // new pages.
    if (_services.themeManager)
        connect(_services.themeManager, &ThemeManager::themeIdChanged, this, [this] { _rebuild(); });

    // The area the menu lies over: its size changes the menu's sizes.
    if (parent)
        parent->installEventFilter(this);
    // The menu does not close itself on Escape; it asks the host. onDismiss is looked up when the
    // key comes, so the one from the latest setParams is called.
    new MenuEscapeWatcher(this, [this] {
        if (_params.onDismiss)
            _params.onDismiss();
    });

    _connectPromptsPage();
    // Read before the first build, so that the page's language questions can already fall back on
    // the book. The signal it emits comes too early for the host to hear, as nothing outside is
    // connected during construction.
    _loadBookLanguage();
    _rebuild();

    // The look-up waits for the event loop, so it starts after the constructor has returned and
    // the host has had its chance to connect.
    if (_menuState == MenuState::dictionary) {
        QPointer<TextSelectionCtxMenu> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->_lookupDictionary();
        });
    }
}

TextSelectionCtxMenu::~TextSelectionCtxMenu()
{
    _disposeDictionaryPage();
    _disposeTranslationPage();
    // The fields share the note document; they go before it does.
    delete _scrollArea;
    // Null makes a _rebuild that comes during the rest of the destruction return at once.
    _scrollArea = nullptr;
}

void TextSelectionCtxMenu::setParams(Params params)
{
    // The old values are kept to see what changed. Text that is being typed survives new values as
    // long as initialNote is the same; a different note replaces the document, ends the inline
    // editing and drops the failure text.
    const Params old = std::exchange(_params, std::move(params));
    if (old.initialNote != _params.initialNote) {
        _noteController->setPlainText(_params.initialNote.value_or(QString()));
        _isEditingNote = false;
        _noteSaveFailure.clear();
    }
    if (old.bookUuid != _params.bookUuid)
        _loadBookLanguage();
    _rebuild();
}

void TextSelectionCtxMenu::_updateMenuState(MenuState state)
{
    // The order matters: _rebuild reads _menuState to choose the page, the focus needs the field
    // that the rebuild makes, and the host is told last, when the new page has its final size.
    _menuState = state;
    _noteSaveFailure.clear();
    _rebuild();
    // What is typed right after Note goes into the note.
    if (state == MenuState::note && _noteField)
        focusAtEnd(_noteField);
    if (_params.onMenuStateChanged)
        _params.onMenuStateChanged(state);
}

bool TextSelectionCtxMenu::isTrueDark() const
{
    return _services.themeManager && _services.themeManager->themeId() == QLatin1String("true_dark_red");
}

// --- sizes ----------------------------------------------------------------------

int TextSelectionCtxMenu::menuWidth(MenuState state, int screenWidth)
{
    // A screen of 320 gives 296; one of 1000 gives 300 on the main page and 340 on the others. A
    // screen under 24 gives 0, never a negative width.
    return std::clamp(screenWidth - 24, 0, state == MenuState::main ? 300 : 340);
}

int TextSelectionCtxMenu::heightLimit(MenuState state, int screenHeight, int keyboardInset)
{
    // A height of 600 without keyboard leaves 500, capped to 340 for the dictionary and 300
    // elsewhere; a height of 300 gives 200, and nothing goes below 150.
    return std::clamp(screenHeight - keyboardInset - 100, 150, state == MenuState::dictionary ? 340 : 300);
}

int TextSelectionCtxMenu::noteAreaHeight(int screenHeight)
{
    return screenHeight < 620 ? 124 : 152;
}

QSize TextSelectionCtxMenu::screenSize() const
{
    if (_screenSizeForTesting)
        return *_screenSizeForTesting;
    const QWidget *top = window();
    // A menu without a parent is its own window, and its own size would be a circular answer, so a
    // fixed size stands in.
    return top && top != this ? top->size() : QSize(800, 600);
}

void TextSelectionCtxMenu::setScreenSizeForTesting(std::optional<QSize> size)
{
    _screenSizeForTesting = size;
    _rebuild();
}

int TextSelectionCtxMenu::_contentWidth() const
{
    // With a window of 1000 the note page wants 340, but a reading area of 280 cuts it to 256. A
    // size set for testing switches the second limit off.
    int width = menuWidth(_menuState, screenSize().width());
    // Never wider than the reading area it lies over (side panels may take
    // part of the window).
    if (const QWidget *area = parentWidget(); area && area->width() > 0 && !_screenSizeForTesting)
        width = std::min(width, std::max(0, area->width() - 24));
    return width;
}

QRect TextSelectionCtxMenu::surfaceRect() const
{
    return rect().adjusted(kShadow, kShadow, -kShadow, -kShadow);
}

QSize TextSelectionCtxMenu::sizeHint() const
{
    const QSize screen = screenSize();
    const int width = _contentWidth();
    const int limit = heightLimit(_menuState, screen.height());
    // The dictionary page takes the whole limit whatever it holds, so its height stays put while
    // results arrive. The other pages take their natural height, and what goes past the limit
    // scrolls.
    int height = limit;
    if (_menuState != MenuState::dictionary && _page) {
        const int natural =
            _page->hasHeightForWidth() ? _page->heightForWidth(width) : _page->sizeHint().height();
        height = std::min(natural, limit);
    }
    return QSize(width + 2 * kShadow, height + 2 * kShadow);
}

void TextSelectionCtxMenu::_applySize()
{
    const QSize size = sizeHint();
    setFixedSize(size);
}

// --- pages ------------------------------------------------------------------------

void TextSelectionCtxMenu::_rebuild()
{
    // The scroll area is missing before the constructor makes it and after the destructor deletes
    // it.
    if (!_scrollArea)
        return;
    // A rebuild (a resize, the host's new values, the theme) replaces the
    // note field: the new one keeps the focus, so typing goes on.
    const bool noteFocused = _noteField && (_noteField->hasFocus() || window()->focusWidget() == _noteField);
    // Read while the old field is still known, since the new one starts with a cursor of its own.
    // The window's focusWidget covers an inactive window, where hasFocus() is false although the
    // field would get the keys back.
    const int caret = noteFocused ? _noteField->textCursor().position() : 0;
    // The window's theme reaches a widget when it is polished; the pages read
    // their colours while they are built.
    ensurePolished();
    ReaderChromeStyle::applyThemePalette(this);
    // takeWidget gives up the page without deleting it. It is deleted later, not here, because a
    // rebuild is often started by a click on one of its buttons, and that button is still handling
    // the click.
    if (QWidget *old = _scrollArea->takeWidget()) {
        _detachLookupPages();
        old->hide();
        old->deleteLater();
    }
    // Cleared by hand: the old page still exists until the event loop runs, so the pointers would
    // otherwise lead to widgets that are on their way out. The note page and the inline editor set
    // them again while they are built.
    _noteField = nullptr;
    _noteSaveButton = nullptr;
    QWidget *page = _buildPage(_menuState);
    _page = page;
    page->setAutoFillBackground(false);
    // The width is fixed before _applySize, because the height of wrapped text depends on it.
    page->setFixedWidth(_contentWidth());
    _scrollArea->setWidget(page);
    // The frame paints the surface; the page stays transparent over it.
    page->setAutoFillBackground(false);
    _applySize();
    if (noteFocused && _noteField) {
        QTextCursor cursor = _noteField->textCursor();
        // characterCount includes the closing paragraph mark, so the last valid position is one
        // less: "abc" counts 4 and allows 0 to 3. The limit matters when setParams has just put in
        // a shorter note.
        cursor.setPosition(std::min(caret, _noteController->characterCount() - 1));
        _noteField->setTextCursor(cursor);
        _noteField->setFocus(Qt::OtherFocusReason);
    }
    emit rebuilt();
}

QWidget *TextSelectionCtxMenu::_buildPage(MenuState state)
{
    QWidget *page = nullptr;
    switch (state) {
    case MenuState::main:
        break;
    case MenuState::note:
        page = _buildNoteMenu();
        break;
    case MenuState::prompts:
        page = _buildPromptsMenu();
        break;
    case MenuState::dictionary:
        page = _buildDictionaryMenu();
        break;
    case MenuState::deeplTranslate:
        page = _buildTranslationMenu();
        break;
    }
    // Also the way out when a page builder returns null. _menuState keeps its value then, so the
    // size limits still follow the page that was asked for.
    return page ? page : _buildMainMenu();
}

QList<TextSelectionCtxMenu::_MenuAction> TextSelectionCtxMenu::_mainMenuActions()
{
    // An empty callback means that the action is shown disabled; copy, dict, translate and ai stay
    // in the row either way. Note and delete are left out instead when they do not apply. The list
    // is made anew at each call, so it follows the current _params.
    QList<_MenuAction> actions;
    const QString selected = _params.selectedText;
    const bool hasNote = _params.initialNote && !_params.initialNote->isEmpty();
    actions.append({QStringLiteral("copy"), SelectionMenuIcon::Copy,
                    text(this, &AppLocalizationsMessages::menuCopy, "Copy"),
                    [this] {
                        if (_params.onCopy)
                            _params.onCopy();
                    },
                    std::nullopt});
    // With a note present, the main page shows it in its own area, and a tap there edits it.
    if (!hasNote)
        actions.append({QStringLiteral("note"), SelectionMenuIcon::Note,
                        text(this, &AppLocalizationsMessages::menuNote, "Note"),
                        [this] { _updateMenuState(MenuState::note); }, std::nullopt});
    // Stays empty when there is no dictionary page or nothing in the selection to look up; the
    // reason then takes the place of the label as tooltip.
    std::function<void()> dict;
    if (_hasDictionaryPage() && _selectionHasDictionaryCandidate())
        dict = [this] { _handleDictButtonTap(); };
    actions.append({QStringLiteral("dict"), SelectionMenuIcon::Dictionary,
                    text(this, &AppLocalizationsMessages::menuDict, "Dict"), dict, std::nullopt,
                    dict ? QString() : _dictionaryUnavailableReason()});
    std::function<void()> translate;
    if (_hasTranslationPage() && !selected.trimmed().isEmpty())
        translate = [this] { _handleDeepLButtonTap(); };
    actions.append({QStringLiteral("translate"), SelectionMenuIcon::Translate,
                    text(this, &AppLocalizationsMessages::menuDeepL, "Translation"), translate, std::nullopt});
    std::function<void()> ai;
    if (_hasPromptsPage())
        ai = [this] { _updateMenuState(MenuState::prompts); };
    actions.append({QStringLiteral("ai"), SelectionMenuIcon::AI, text(this, &AppLocalizationsMessages::menuAI, "AI"),
                    ai, std::nullopt});
    // The handler decides whether the action is there, and it is tested again on the tap, because
    // setParams may have replaced it in between.
    if (_params.onDelete)
        actions.append({QStringLiteral("delete"), SelectionMenuIcon::Delete,
                        text(this, &AppLocalizationsMessages::menuDelete, "Delete"),
                        [this] {
                            if (_params.onDelete)
                                _params.onDelete();
                        },
                        kDeleteColor});
    return actions;
}

QList<TextSelectionCtxMenu::ActionInfo> TextSelectionCtxMenu::mainActions() const
{
    QList<ActionInfo> out;
    // The cast is needed because the list's callbacks act on the menu, so the function that makes
    // them is not const. Here they are just tested for being set, not run.
    for (const _MenuAction &action : const_cast<TextSelectionCtxMenu *>(this)->_mainMenuActions())
        out.append({action.id, action.label, bool(action.onTap)});
    return out;
}

bool TextSelectionCtxMenu::triggerAction(const QString &id)
{
    // The actions belong to the main page, so on another page none is run. False also means an
    // unknown id or a disabled action.
    if (_menuState != MenuState::main)
        return false;
    for (const _MenuAction &action : _mainMenuActions()) {
        if (action.id == id && action.onTap) {
            // The list being walked is a temporary of this loop and not part of the page, so it
            // stays valid even when the callback rebuilds the menu.
            action.onTap();
            return true;
        }
    }
    return false;
}

bool TextSelectionCtxMenu::hasNoteArea() const
{
    return _params.initialNote && !_params.initialNote->isEmpty();
}

QWidget *TextSelectionCtxMenu::_buildMainMenu()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("mainPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(12, 8, 12, 6);
    top->setSpacing(0);
    const QString themeId = _services.themeManager ? _services.themeManager->themeId() : QStringLiteral("light");
    auto *colors = new ColorSelector(
        [this](quint32 color) {
            if (_params.onHighlight)
                _params.onHighlight(color);
        },
        themeId, this);
    colors->setObjectName(QStringLiteral("colorSelector"));
    // Made with the menu as parent and then moved to the page, so it goes away with the page at
    // the next rebuild.
    colors->setParent(page);
    top->addWidget(colors, 1);
    top->addSpacing(8);
    top->addWidget(_buildReadAloudButton());
    column->addLayout(top);

    const int screenHeight = screenSize().height();
    if (hasNoteArea()) {
        column->addWidget(_buildDivider(page));
        column->addWidget(_buildNoteDisplayArea(noteAreaHeight(screenHeight)));
        // Under the editor's fixed box, which has no room for it.
        if (_isEditingNote && !_noteSaveFailure.isEmpty())
            column->addWidget(_buildNoteSaveFailureLabel());
    }
    // This line and the action row come last, after the optional note area, so the actions stay at
    // the bottom whether or not there is a note.
    column->addWidget(_buildDivider(page));

    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(0);
    for (const _MenuAction &action : _mainMenuActions())
        row->addWidget(
            _buildCompactActionItem(action.id, action.icon, action.label, action.onTap, action.color, action.disabledReason),
            1);
    column->addLayout(row);
    return page;
}

QWidget *TextSelectionCtxMenu::_buildCompactActionItem(const QString &id, int icon, const QString &label,
                                                       std::function<void()> onTap, std::optional<quint32> color,
                                                       const QString &disabledReason)
{
    const SchemeColors scheme = SchemeColors::of(this);
    const QColor disabled = palette().color(QPalette::Disabled, QPalette::WindowText);
    // Read before onTap is moved into the connection below, since a moved-from function can no
    // longer be asked.
    const bool enabled = bool(onTap);
    const QColor iconColor = enabled ? (color ? QColor::fromRgba(*color) : scheme.primary) : disabled;
    const QColor labelColor = enabled ? SchemeColors::withOpacity(scheme.onSurface, 0.72) : disabled;
    auto *cell = new ActionCell(icon, label, enabled, iconColor, labelColor, nullptr);
    cell->setObjectName(QStringLiteral("action_") + id);
    if (!enabled && !disabledReason.isEmpty())
        cell->setToolTip(disabledReason);
    // The connection owns the callback. Note and AI rebuild the menu from inside it, which works
    // because _rebuild deletes the old cells later and not at once.
    if (enabled)
        connect(cell, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    return cell;
}

bool TextSelectionCtxMenu::isReadAloudPlaying() const
{
    return _services.ttsState && _services.ttsState->isPlaying();
}

QWidget *TextSelectionCtxMenu::_buildReadAloudButton()
{
    // True dark has its own red here, the same that paintEvent uses for the border.
    const QColor color = isTrueDark() ? QColor::fromRgba(kTrueDarkRed) : SchemeColors::of(this).primary;
    auto *button = new IconButton(isReadAloudPlaying() ? SelectionMenuIcon::Stop : SelectionMenuIcon::Speaker, 36,
                                  22, color, nullptr);
    button->setObjectName(QStringLiteral("readAloudButton"));
    button->setToolTip(isReadAloudPlaying() ? QStringLiteral("Stop TTS") : QStringLiteral("Play TTS"));
    connect(button, &QAbstractButton::clicked, this, &TextSelectionCtxMenu::_onReadAloudPressed);
    return button;
}

void TextSelectionCtxMenu::_onTtsChanged()
{
    // The button exists just on the main page. A page that _rebuild has taken out is no longer a
    // child of the menu, so the search cannot return an old button.
    auto *found = findChild<QAbstractButton *>(QStringLiteral("readAloudButton"));
    if (!found)
        return;
    // IconButton has no Q_OBJECT, so qobject_cast would not work on it. The cast relies on the
    // object name being given to nothing but the IconButton of _buildReadAloudButton.
    auto *button = static_cast<IconButton *>(found);
    button->setIcon(isReadAloudPlaying() ? SelectionMenuIcon::Stop : SelectionMenuIcon::Speaker);
    button->setToolTip(isReadAloudPlaying() ? QStringLiteral("Stop TTS") : QStringLiteral("Play TTS"));
}

void TextSelectionCtxMenu::_onReadAloudPressed()
{
    TtsManager *tts = _services.ttsManager;
    if (!tts)
        return;
    // The same button starts and stops: while something is playing, a press just stops it, even if
    // other text is selected by now.
    if (isReadAloudPlaying()) {
        tts->stop();
        return;
    }
    const QString code = _readAloudLanguageCode();
    const QString selected = _params.selectedText;
    // A voice that is ready speaks at once, after whatever was running is stopped. Otherwise the
    // setup dialog comes first.
    if (tts->isLanguageInitialized(code)) {
        tts->stop();
        tts->speak(selected, code);
        emit speakRequested(selected, code);
        return;
    }
    tts->stop();
    QPointer<TextSelectionCtxMenu> self(this);
    // Text and code are passed as copies, so what was selected at the press is spoken even if
    // setParams changes the selection while the dialog is open. The menu can be destroyed during
    // the wait, so self is tested again afterwards.
    [](QPointer<TextSelectionCtxMenu> self, QString selected, QString code) -> QCoro::Task<> {
        const bool ready = co_await showTtsLanguageSetupDialog(self, code);
        if (ready && self && self->_services.ttsManager) {
            self->_services.ttsManager->speak(selected, code);
            emit self->speakRequested(selected, code);
        }
    }(self, selected, code);
}

// --- note --------------------------------------------------------------------------

QString TextSelectionCtxMenu::noteText() const
{
    return _noteController->toPlainText();
}

void TextSelectionCtxMenu::setNoteText(const QString &text)
{
    // Runs the contentsChanged handlers too, so the Save button and the field's height follow.
    _noteController->setPlainText(text);
}

void TextSelectionCtxMenu::_updateNoteSaveEnabled()
{
    if (!_noteSaveButton)
        return;
    // A note that is there may be emptied (Save removes it); a new one
    // needs text.
    const bool hasNote = _params.initialNote && !_params.initialNote->isEmpty();
    // With a stored note, an empty field can be saved; for a new note, "   " trims to nothing and
    // keeps Save disabled.
    _noteSaveButton->setEnabled(hasNote || !noteText().trimmed().isEmpty());
}

QFrame *TextSelectionCtxMenu::_buildDivider(QWidget *parent) const
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, AppTheme::of(this).dividerColor);
    line->setPalette(palette);
    return line;
}

QPlainTextEdit *TextSelectionCtxMenu::_buildNoteField(int minLines, int maxLines)
{
    auto *field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("noteField"));
    // The field edits the shared document without owning it: the document's parent is the menu.
    // That is why the typed text outlives the field.
    field->setDocument(_noteController);
    field->setPlaceholderText(text(this, &AppLocalizationsMessages::enterNoteHint, "Enter note..."));
    // Tab leaves the field instead of typing a tab, so the buttons can be reached from the
    // keyboard.
    field->setTabChangesFocus(true);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setVerticalScrollBarPolicy(maxLines > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAsNeeded);
    ThemedStyle::set(field, QStringLiteral("QPlainTextEdit { border: 1px solid {surfaceContainerHighest}; border-radius: 8px;"
                                           " padding: 6px; background: transparent; color: {onSurface}; font-size: 14px; }"
                                           "QPlainTextEdit:focus { border: 1px solid {primary}; }"));
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(0xFFBDBDBDu));
    field->setPalette(palette);
    field->document()->setDocumentMargin(4);
    // Sets the height from the number of lines, held between minLines and maxLines, plus 22 pixels
    // for padding and border. With limits 2 and 4 and a line spacing of 17, one line gives 2 * 17
    // + 22 = 56 and six lines give 4 * 17 + 22 = 90, after which the field scrolls.
    const auto fit = [field, minLines, maxLines, this] {
        const int lineHeight = QFontMetrics(field->font()).lineSpacing();
        int lines = lineCount(_noteController);
        lines = std::max(lines, minLines);
        if (maxLines > 0)
            lines = std::min(lines, maxLines);
        const int height = lines * lineHeight + 2 * 10 + 2;
        // Acts just on a real change, so typing within a line does not lay the menu out again.
        // During the very first build there is no page yet to measure; _rebuild sizes the menu
        // after each build anyway.
        if (field->height() != height || field->minimumHeight() != height) {
            field->setFixedHeight(height);
            if (_page)
                _applySize();
        }
    };
    // maxLines 0 means no upper limit: the field then has a minimum height and grows with its
    // layout, so it needs no adjusting while the user types.
    if (maxLines > 0) {
        fit();
        // The field is the context object, so the connection ends with it. The document lives
        // longer, and would otherwise call a lambda that holds a deleted field.
        connect(_noteController, &QTextDocument::contentsChanged, field, fit);
    } else {
        field->setMinimumHeight(minLines * QFontMetrics(field->font()).lineSpacing() + 2 * 10 + 2);
    }
    // Lets eventFilter see the field gain the focus and scroll the menu.
    field->installEventFilter(this);
    _noteField = field;
    return field;
}

QWidget *TextSelectionCtxMenu::_buildNoteMenu()
{
    const SchemeColors scheme = SchemeColors::of(this);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("notePage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *back = new QPushButton(page);
    back->setObjectName(QStringLiteral("backRow"));
    back->setCursor(Qt::PointingHandCursor);
    back->setFlat(true);
    ThemedStyle::set(back, QStringLiteral("QPushButton { border: none; background: transparent; }"
                                          "QPushButton:hover { background: {onSurface/0.06}; }"));
    auto *backRow = new QHBoxLayout(back);
    backRow->setContentsMargins(16, 12, 16, 12);
    backRow->setSpacing(8);
    auto *backIcon = new IconButton(SelectionMenuIcon::Back, 18, 18, scheme.onSurface, back);
    // Icon and text let the mouse through, so a click on them reaches the button that holds them
    // and the whole row acts as one.
    backIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *backText = new QLabel(text(this, &AppLocalizationsMessages::back, "Back"), back);
    ThemedStyle::set(backText, QStringLiteral("QLabel { color: {onSurface}; font-weight: bold; background: transparent; }"));
    backText->setAttribute(Qt::WA_TransparentForMouseEvents);
    backRow->addWidget(backIcon);
    backRow->addWidget(backText, 1);
    // A QPushButton takes its size hint from its own text and icon, not from a layout inside it,
    // so the height has to come from the row.
    back->setFixedHeight(backRow->sizeHint().height());
    // Back keeps what was typed, as it does not touch the document; Cancel puts the stored note
    // back.
    connect(back, &QPushButton::clicked, this, [this] { _updateMenuState(MenuState::main); });
    column->addWidget(back);

    auto *fieldBox = new QVBoxLayout;
    fieldBox->setContentsMargins(12, 12, 12, 12);
    fieldBox->addWidget(_buildNoteField(2, 4));
    column->addLayout(fieldBox);
    if (!_noteSaveFailure.isEmpty())
        column->addWidget(_buildNoteSaveFailureLabel());

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 0, 12, 12);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(text(this, &AppLocalizationsMessages::cancel, "Cancel"), page);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(cancel, textButtonRules(14, 8, 12));
    auto *save = new QPushButton(text(this, &AppLocalizationsMessages::aiSave, "Save"), page);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(save, raisedButtonRules(14, 8, 16, 6));
    // Stored before the next call, which works on this pointer and returns at once while it is
    // null.
    _noteSaveButton = save;
    _updateNoteSaveEnabled();
    connect(cancel, &QPushButton::clicked, this, &TextSelectionCtxMenu::_cancelNotePage);
    connect(save, &QPushButton::clicked, this, &TextSelectionCtxMenu::_saveNote);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    return page;
}

bool TextSelectionCtxMenu::_handOverNote()
{
    // The host reports a failure by calling showNoteSaveFailure from within onNoteSaved, so the
    // text is cleared first and then tells how this attempt went. A failure reported after the
    // callback has returned does not change the result, and an empty message would count as
    // success.
    _noteSaveFailure.clear();
    if (_params.onNoteSaved)
        _params.onNoteSaved(noteText().trimmed(), kNoteColor);
    return _noteSaveFailure.isEmpty();
}

void TextSelectionCtxMenu::showNoteSaveFailure(const QString &message)
{
    // Set before the rebuild, because the page builders add the label when this text is not empty.
    // It may run inside the click on Save, which is another reason why _rebuild must not delete
    // the old page at once.
    _noteSaveFailure = message;
    _rebuild();
    // Typing goes on where it was.
    if (_noteField) {
        _noteField->setFocus();
        _noteField->moveCursor(QTextCursor::End);
    }
}

QWidget *TextSelectionCtxMenu::_buildNoteSaveFailureLabel() const
{
    auto *label = new QLabel(_noteSaveFailure);
    label->setObjectName(QStringLiteral("noteSaveFailure"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ThemedStyle::set(label, QStringLiteral("QLabel { color: {error}; font-size: 13px; background: transparent;"
                                           " padding: 0 12px 8px 12px; }"));
    return label;
}

void TextSelectionCtxMenu::_saveNote()
{
    // The host hides the menu once the note is stored; else the page stays
    // with the text and the reason.
    _handOverNote();
}

void TextSelectionCtxMenu::_cancelNotePage()
{
    // The stored text goes back in before the switch, so an edit that was given up is not found in
    // the field the next time.
    _noteController->setPlainText(_params.initialNote.value_or(QString()));
    _updateMenuState(MenuState::main);
}

void TextSelectionCtxMenu::_saveInlineNote()
{
    if (!_handOverNote())
        return; // still editing, the reason under the field
    // Reached just after a hand-over without failure. The display area reads _params.initialNote
    // and not the document, so the new text appears there once the host passes it through
    // setParams.
    _isEditingNote = false;
    _rebuild();
}

void TextSelectionCtxMenu::_cancelInlineNote()
{
    _isEditingNote = false;
    _noteSaveFailure.clear();
    _noteController->setPlainText(_params.initialNote.value_or(QString()));
    _rebuild();
}

void TextSelectionCtxMenu::_onNoteAreaTapped()
{
    const QSize screen = screenSize();
    // In a window higher than wide the host is told but _menuState does not change. A square one
    // counts as wide and gets the inline editor.
    if (screen.width() < screen.height()) {
        // The host opens its note dialog; the page stays.
        if (_params.onMenuStateChanged)
            _params.onMenuStateChanged(MenuState::note);
        return;
    }
    // The flag comes first, since the rebuild reads it to choose the editor over the display, and
    // the field it makes can take the focus after that.
    _isEditingNote = true;
    _rebuild();
    if (_noteField)
        _noteField->setFocus();
}

QWidget *TextSelectionCtxMenu::_buildNoteDisplayArea(int height)
{
    const SchemeColors scheme = SchemeColors::of(this);
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("noteArea"));
    box->setFixedHeight(height);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    if (!_isEditingNote) {
        auto *note = new AppStreamdown(QString(), box);
        note->setObjectName(QStringLiteral("noteDisplay"));
        QFont font = note->font();
        font.setPixelSize(13);
        note->setFont(font);
        // The box has a fixed height; a long note is cut at its end.
        note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        QPalette palette = note->palette();
        palette.setColor(QPalette::Text, scheme.onSurface);
        note->setPalette(palette);
        // Shows the stored note, not the document, so text typed on the note page and not saved
        // does not appear here.
        note->setData(sanitizeAiResponse(_params.initialNote.value_or(QString())));
        note->setCursor(Qt::PointingHandCursor);
        // A tap anywhere on the box (the text included) acts on the note.
        note->installEventFilter(this);
        box->installEventFilter(this);
        box->setCursor(Qt::PointingHandCursor);
        column->addWidget(note);
        return box;
    }
    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    auto *title = new QLabel(box);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(16);
    title->setFont(titleFont);
    const QString titleText = text(this, &AppLocalizationsMessages::noteEditTitle, "Edit Note");
    title->setText(titleText);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, scheme.onSurface);
    title->setPalette(titlePalette);
    title->setMinimumWidth(10);
    // Ignored with a small minimum lets a long translated title give way, so Cancel and Save keep
    // their full width.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(title, 1);
    auto *cancel = new QPushButton(text(this, &AppLocalizationsMessages::cancel, "Cancel"), box);
    cancel->setObjectName(QStringLiteral("inlineCancelButton"));
    cancel->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(cancel, textButtonRules(12, 4, 8));
    auto *save = new QPushButton(text(this, &AppLocalizationsMessages::aiSave, "Save"), box);
    save->setObjectName(QStringLiteral("inlineSaveButton"));
    save->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(save, raisedButtonRules(12, 4, 10, 6));
    connect(cancel, &QPushButton::clicked, this, &TextSelectionCtxMenu::_cancelInlineNote);
    connect(save, &QPushButton::clicked, this, &TextSelectionCtxMenu::_saveInlineNote);
    header->addWidget(cancel);
    header->addSpacing(4);
    header->addWidget(save);
    column->addLayout(header);
    column->addSpacing(6);
    column->addWidget(_buildDivider(box));
    column->addSpacing(8);
    // At least three lines and no maximum; the stretch gives the field what is left of the box,
    // whose height is fixed.
    column->addWidget(_buildNoteField(3, 0), 1);
    return box;
}

void TextSelectionCtxMenu::_scrollCaretIntoView()
{
    QPointer<TextSelectionCtxMenu> self(this);
    // The delay lets the layout settle after a key or a focus change, so that the scroll range
    // read below is the new one. The menu may be gone by then, hence the test.
    QTimer::singleShot(kCaretScrollDelayMs, this, [self] {
        if (!self || !self->_scrollArea)
            return;
        QScrollBar *bar = self->_scrollArea->verticalScrollBar();
        // The target is the bottom of the page. A maximum of 0 means that the page fits, and at
        // the bottom there is nothing left to do.
        if (!bar || bar->maximum() <= 0 || bar->value() == bar->maximum())
            return;
        // The scroll bar is the parent, so the animation cannot outlive it; otherwise it deletes
        // itself when it stops.
        auto *animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(kCaretScrollMs);
        QEasingCurve curve(QEasingCurve::BezierSpline);
        // Starts fast and slows down towards the end. The last point must be (1, 1), or the curve
        // would stop short of the end value.
        curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        animation->setEasingCurve(curve);
        animation->setStartValue(bar->value());
        animation->setEndValue(bar->maximum());
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// --- language ----------------------------------------------------------------------

void TextSelectionCtxMenu::_loadBookLanguage()
{
    if (!_params.bookUuid || !_services.database)
        return;
    try {
        // Books of a user who is not signed in are stored under "guest", so an empty id has to
        // become that name for the query to match.
        const QString owner = _services.userId.isEmpty() ? QStringLiteral("guest") : _services.userId;
        const std::optional<Book> book = _services.database->getBookByUuid(*_params.bookUuid, owner);
        if (!book)
            return;
        _bookLanguage = book->language;
        emit bookLanguageLoaded();
    } catch (const std::exception &error) {
        // A failed read is just logged: the menu works without the book's language and loses one
        // fallback in the detection.
        qDebug().noquote() << "Error loading book language: " + QString::fromUtf8(error.what());
    }
}

std::optional<DetectedLanguage> TextSelectionCtxMenu::_parseBookLanguage(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString code = text->trimmed().toLower();
    if (code.isEmpty())
        return std::nullopt;
    // Prefixes let regional forms through: " pt-BR " is trimmed and lowered to "pt-br" and gives
    // Portuguese. Three-letter codes that begin differently, such as "spa" or "deu", need the
    // exact test. "zh-TW" gives plain Chinese, as the region is not looked at.
    const auto starts = [&](const char *prefix) { return code.startsWith(QLatin1String(prefix)); };
    const auto is = [&](const char *value) { return code == QLatin1String(value); };
    if (starts("ja") || starts("jp"))
        return DetectedLanguage::japanese;
    if (starts("zh") || starts("cn") || is("zho") || is("chi"))
        return DetectedLanguage::chinese;
    if (starts("en"))
        return DetectedLanguage::english;
    if (starts("es") || is("spa"))
        return DetectedLanguage::spanish;
    if (starts("fr") || is("fra") || is("fre"))
        return DetectedLanguage::french;
    if (starts("pt") || is("por"))
        return DetectedLanguage::portuguese;
    if (starts("de") || is("ger") || is("deu"))
        return DetectedLanguage::german;
    if (starts("ko") || is("kor"))
        return DetectedLanguage::korean;
    if (starts("ru") || is("rus"))
        return DetectedLanguage::russian;
    if (starts("ar") || is("ara"))
        return DetectedLanguage::arabic;
    if (starts("th") || is("tha"))
        return DetectedLanguage::thai;
    if (starts("hi") || is("hin"))
        return DetectedLanguage::hindi;
    return std::nullopt;
}

DetectedLanguage TextSelectionCtxMenu::_getDetectedLanguage() const
{
    const QString selected = _params.selectedText;
    std::optional<DetectedLanguage> found;
    const QString sentence = _params.sentenceContext.value_or(QString());
    if (!sentence.isEmpty()) {
        const QList<LanguageSegment> segments = LanguageDetector::detectMultipleLanguages(sentence);
        // Without an offset from the host the first occurrence in the sentence is taken, which may
        // be another one than the selected if the word is repeated. -1 means that the selection is
        // not in the sentence, and the segments are skipped.
        const int start = _params.selectionStartOffsetInSentence.value_or(int(sentence.indexOf(selected)));
        if (start != -1) {
            const int end = start + int(selected.size());
            for (const LanguageSegment &segment : segments) {
                // The segment must cover the whole selection: for a selection from 10 to 14, one
                // from 0 to 12 does not count. Segments without a definite language are passed
                // over, so the selection can still be judged by itself below.
                if (segment.start <= start && segment.end >= end && segment.language != DetectedLanguage::unknown
                    && segment.language != DetectedLanguage::cjkRaw) {
                    found = segment.language;
                    break;
                }
            }
        }
    }
    const DetectedLanguage result = found ? *found : LanguageDetector::detectLanguage(selected);
    // Han characters alone do not tell Chinese from Japanese, so for these results the book
    // decides: a word detected as Chinese in a book marked "ja" comes out as Japanese. Any other
    // detected language stands, whatever the book says.
    if (result == DetectedLanguage::chinese || result == DetectedLanguage::chineseTraditional
        || result == DetectedLanguage::cjkRaw || result == DetectedLanguage::unknown) {
        if (const auto book = _parseBookLanguage(_bookLanguage)) {
            // The book's language wins just when something can be done with it, through full
            // support or a dictionary; else the detected one is kept.
            if (DetectedLanguageSupport::hasFullBusinessSupport(*book)
                || (_services.dictionaryManager && _services.dictionaryManager->hasSupportedDictionaries(*book)))
                return *book;
        }
    }
    return result;
}

std::optional<QString> TextSelectionCtxMenu::readAloudCodeFor(DetectedLanguage language)
{
    switch (language) {
    case DetectedLanguage::english:
        return QStringLiteral("en");
    case DetectedLanguage::french:
        return QStringLiteral("fr");
    case DetectedLanguage::spanish:
        return QStringLiteral("es");
    case DetectedLanguage::portuguese:
        return QStringLiteral("pt");
    case DetectedLanguage::german:
        return QStringLiteral("de");
    case DetectedLanguage::japanese:
        return QStringLiteral("ja");
    case DetectedLanguage::chinese:
        return QStringLiteral("zh-CN");
    case DetectedLanguage::chineseTraditional:
        return QStringLiteral("zh-TW");
    case DetectedLanguage::korean:
        return QStringLiteral("ko");
    case DetectedLanguage::russian:
        return QStringLiteral("ru");
    // Languages without a code here, such as Thai or Hindi, give nothing, which sends
    // _readAloudLanguageCode on to the book's language.
    default:
        return std::nullopt;
    }
}

QString TextSelectionCtxMenu::_readAloudLanguageCode() const
{
    // Goes from the most definite source to the least: the immersive language, the detected one,
    // the book's own text as stored, and English at the end.
    if (_params.immersiveLanguage)
        return *_params.immersiveLanguage;
    if (const auto code = readAloudCodeFor(_getDetectedLanguage()))
        return *code;
    if (_bookLanguage)
        return *_bookLanguage;
    return QStringLiteral("en");
}

// --- painting and events ----------------------------------------------------------------

void TextSelectionCtxMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = QRectF(surfaceRect());
    // Elevation 8: a soft shadow in 0x42000000, stronger near the edge.
    for (int i = kShadow; i > 0; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(surface.adjusted(-i, -i + 2, i, i + 2), kRadius + i, kRadius + i);
        // The layers lie over each other, so the darkness adds up towards the surface. Were
        // kShadow 8, the outermost layer would have alpha 66 / 64 = 1 and the innermost 528 / 64 =
        // 8, in whole numbers.
        painter.fillPath(shadow, QColor(0, 0, 0, 0x42 * (kShadow - i + 1) / (kShadow * kShadow)));
    }
    QPainterPath path;
    path.addRoundedRect(surface, kRadius, kRadius);
    // Elevation lifts a dark surface a little (the theme's container tone),
    // so the menu stands out from a dark page; true dark stays black.
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const bool lift = colors.dark && !isTrueDark();
    painter.fillPath(path, lift ? colors.surfaceContainerHigh : colors.scheme.surface);
    if (isTrueDark()) {
        QPainterPath border;
        // Pulled in by half the pen's width of 1.5, so the stroke lies wholly inside the surface
        // and follows its rounded edge.
        border.addRoundedRect(surface.adjusted(0.75, 0.75, -0.75, -0.75), kRadius - 0.75, kRadius - 0.75);
        painter.setPen(QPen(QColor::fromRgba(kTrueDarkRed), 1.5));
        painter.drawPath(border);
    }
}

void TextSelectionCtxMenu::moveEvent(QMoveEvent *event)
{
    QFrame::moveEvent(event);
    // Sent on moving, resizing and showing alike, so whoever follows the menu's place needs one
    // connection.
    emit geometryChangedOrShown();
}

void TextSelectionCtxMenu::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // Clip the scrolling content to the rounded surface.
    emit geometryChangedOrShown();
}

void TextSelectionCtxMenu::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    emit geometryChangedOrShown();
}

void TextSelectionCtxMenu::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // Left to the event loop, so the page is not replaced while Qt is still delivering the palette
    // change. The scroll area is tested because such an event can come before it exists.
    if (event->type() == QEvent::PaletteChange && _scrollArea)
        QTimer::singleShot(0, this, [this] { _rebuild(); });
}

bool TextSelectionCtxMenu::eventFilter(QObject *watched, QEvent *event)
{
    // The reading area still gets its own resize event, since false lets it pass.
    if (event->type() == QEvent::Resize && watched == parentWidget()) {
        _rebuild();
        return false;
    }
    if (event->type() == QEvent::FocusIn && watched == _noteField.data())
        _scrollCaretIntoView();
    if (event->type() == QEvent::MouseButtonRelease && !_isEditingNote) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        // The widgets are known by their object names, because each rebuild makes new ones and a
        // stored pointer would go stale.
        const bool noteArea = widget
                              && (widget->objectName() == QLatin1String("noteArea")
                                  || widget->objectName() == QLatin1String("noteDisplay")
                                  || (widget->parentWidget()
                                      && widget->parentWidget()->objectName() == QLatin1String("noteDisplay")));
        if (noteArea && mouse->button() == Qt::LeftButton) {
            // The tap rebuilds the page, which would replace the very widget whose mouse event is
            // being delivered, so it waits for the event loop. Returning true ends the release
            // here, so one tap is not handled twice for the text and the box around it.
            QTimer::singleShot(0, this, [self = QPointer<TextSelectionCtxMenu>(this)] {
                if (self)
                    self->_onNoteAreaTapped();
            });
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
