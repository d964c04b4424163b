/*
 * Edits a working copy of prompt templates in a list-and-editor dialog and hands the full list to
 * the save callback when a change is stored. Selecting a template copies it into draft members
 * such as _templates and _icon; the widgets are filled from the drafts, edits flow back into them,
 * and _saveCurrentActive() writes them into the list entry. A new prompt lives in the drafts until
 * _saveNewPrompt() appends it. _filling marks text set by code, so the change handler does not
 * take it for typing. Narrow windows show list and editor as two pages, wide ones side by side.
 */
#include "shared/widgets/manage_prompts_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/clock.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "services/ai_config_manager.h"
#include "services/ai_prompt_template_localization.h"
#include "services/ai_service.h"
#include "services/reader_ai_prompt_templates.h"
#include "services/window_navigator.h"
#include "services/window_services.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/prompt_template_style.h"
#include "shared/widgets/write_failure_notice.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <exception>

namespace {

// Put into the field as real text rather than as a hint, so a new prompt saved without edits
// carries this text.
const QString kNewInstruction =
    QStringLiteral("Write your instruction here. Use {target} and optionally {brief-answer-control} placeholders.");
const QString kNewContext = QStringLiteral("In the following context:\n\n{context}");

const QString kTargetHelp = QStringLiteral(
    "The text selected in the reader, wrapped in <target> tags\nso the AI can clearly identify which part to focus on.");
const QString kBriefHelp = QStringLiteral(
    "Injects a language-appropriate brevity instruction\n(e.g. \"Respond briefly without bullshit.\").\nPosition it "
    "where you want the AI to apply concise style.");
const QString kContextHelp = QStringLiteral(
    "The surrounding passage from the book.\nProvides reading context so the AI can give a more accurate "
    "response.\nOnly appended when \"Context Aware\" is enabled in AI settings.");

const QString kNoTargetNotice = QStringLiteral(
    "This instruction has no {target}: the selected text is added after it. Insert {target} to place it yourself.");

// For these ids the editor locks name, icon, colour and category and offers a reset instead of a
// delete. The reset passes the id to ReaderAIPromptTemplates::defaultPromptById() and uses the
// result unchecked, so an id added here needs a definition there.
const QStringList kBuiltInIds = {QStringLiteral("explain"), QStringLiteral("translate"),
                                 QStringLiteral("literacy_explain"), QStringLiteral("grammar_usage"),
                                 QStringLiteral("book_recommendation")};

// A pixelSize of 0 keeps the inherited font size.
QLabel *boldLabel(const QString &text, QWidget *parent, int pixelSize = 0)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

// The box starts hidden; _refreshEditor() or _updateTargetNotice() decides later whether it shows.
QLabel *warningBox(QWidget *parent, const QString &name)
{
    auto *box = new QLabel(parent);
    box->setObjectName(name);
    box->setWordWrap(true);
    // The warning orange is the same in every theme; the text is the theme's.
    ThemedStyle::set(box, QStringLiteral("QLabel { background: rgba(255, 152, 0, 38); border: 1px solid rgba(255, 152, 0,"
                                         " 140); border-radius: 6px; padding: 6px; color: {onSurface}; }"));
    box->hide();
    return box;
}

QString warningText(const QString &title, const QStringList &warnings)
{
    QString text = title;
    for (const QString &warning : warnings)
        text += QStringLiteral("\n• ") + warning;
    return text;
}

// Applied to the shown text alone: "lightbulb" is displayed as "Lightbulb", while the combo box
// keeps the raw name as item data for storing and lookup.
QString capitalised(const QString &name)
{
    return name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
}

QIcon colourDot(const QColor &color)
{
    QPixmap dot(16, 16);
    // A new QPixmap has undefined content, so it must be cleared before the circle is drawn. The
    // circle spans 14 of the 16 pixels, which leaves a one-pixel margin for its smoothed edge.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    return QIcon(dot);
}

// One translation request with the current configuration (a plain function:
// a capturing coroutine lambda would keep its state in the lambda).
QCoro::Task<QString> askService(QPointer<AIService> service, AIConfigManager *config, QString prompt)
{
    // The service is held in a QPointer and may be gone when the request starts. Throwing sends
    // that case down the same path as a failed request, to the catch block in
    // _translatePromptWithAI(). The prompt is taken by value so that the coroutine owns it across
    // the await.
    if (!service)
        throw std::runtime_error("AI service is not available");
    // Read for each request, so the second request of a translation can use a configuration
    // changed during the first.
    const std::optional<AIConfig> current = config->currentConfig();
    const QString answer = co_await service->sendMessage(prompt, current);
    co_return answer;
}

} // namespace

// --- tables and pure parts ----------------------------------------------------------------

const QStringList &ManagePromptsDialog::languageCodes()
{
    // This order is the order in which the Add Language picker offers the missing languages.
    static const QStringList codes{"en", "zh_hans", "zh_hant", "zh", "ja", "ko", "fr", "es", "de", "ru", "pt", "it"};
    return codes;
}

QString ManagePromptsDialog::languageLabel(const QString &code)
{
    // These labels are also the language names put into the translation request, so rewording one
    // changes what the AI is asked as well as what the chip shows.
    static const QHash<QString, QString> names{
        {"en", "English"},
        {"zh_hans", "Chinese Simplified (简体中文)"},
        {"zh_hant", "Chinese Traditional (繁體中文)"},
        {"zh", "Chinese (中文)"},
        {"ja", "Japanese (日本語)"},
        {"ko", "Korean (한국어)"},
        {"fr", "French (Français)"},
        {"es", "Spanish (Español)"},
        {"de", "German (Deutsch)"},
        {"ru", "Russian (Русский)"},
        {"pt", "Portuguese (Português)"},
        {"it", "Italian (Italiano)"},
    };
    // A code without an entry is shown as it stands, so a template stored with some other language
    // still gets a usable tab.
    return names.value(code, code);
}

// Truncates to whole pixels and clamps on the wide branch only. There a 1280 x 800 screen gives
// 1049 x 656, while 1920 x 1080 would give 1574 x 885 and is held to 1120 x 820.
QSize ManagePromptsDialog::dialogSize(const QSize &screen)
{
    const bool narrow = screen.width() < compactWidth;
    const int width = narrow ? int(screen.width() * 0.95) : std::clamp(int(screen.width() * 0.82), 860, 1120);
    const int height = narrow ? int(screen.height() * 0.85) : std::clamp(int(screen.height() * 0.82), 620, 820);
    return {width, height};
}

// Compares how often each placeholder of the source occurs in the translation. Source "{target}
// {target} {context}" against a translation with a single "{target}" gives "{target} count
// mismatch (expected 2x, got 1x)" and "{context} missing (expected 1x, got 0)". Placeholders that
// occur in the translation alone are not reported.
QStringList ManagePromptsDialog::_placeholderCountWarnings(const QString &source, const QString &translated)
{
    static const QRegularExpression placeholder(QStringLiteral("\\{[a-zA-Z0-9_-]+\\}"));
    // The list of names is kept beside the counts because QHash iterates in no fixed order; with
    // it the warnings follow the order of first appearance in the source.
    auto count = [](const QString &text) {
        QList<QString> order;
        QHash<QString, int> counts;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) {
            const QString found = it.next().captured(0);
            if (!counts.contains(found))
                order << found;
            ++counts[found];
        }
        return std::pair{order, counts};
    };
    const auto [order, expected] = count(source);
    const QHash<QString, int> got = count(translated).second;
    QStringList warnings;
    for (const QString &name : order) {
        const int n = expected.value(name);
        // value() yields 0 for a placeholder absent from the translation, which is what selects
        // the "missing" wording.
        const int m = got.value(name);
        if (m == 0)
            warnings << QStringLiteral("%1 missing (expected %2x, got 0)").arg(name).arg(n);
        else if (m != n)
            warnings << QStringLiteral("%1 count mismatch (expected %2x, got %3x)").arg(name).arg(n).arg(m);
    }
    return warnings;
}

// --- construction ------------------------------------------------------------------------

ManagePromptsDialog::ManagePromptsDialog(QList<AIPromptTemplate> prompts,
                                         std::function<void(QList<AIPromptTemplate>)> onSave,
                                         std::optional<QString> initialPromptId, QWidget *parent)
    : QDialog(parent), _localPrompts(std::move(prompts)), _onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("ManagePromptsDialog"));
    // A window of its own inherits no theme: the opener's, read while it
    // builds.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
    setWindowTitle(_text(&AppLocalizationsMessages::promptManager, "Prompt Manager"));
    QScreen *screen = parent ? parent->screen() : nullptr;
    // Without a parent there is no screen to ask, so a size of 1280 x 800 stands in for it.
    resize(dialogSize(screen ? screen->availableSize() : QSize(1280, 800)));
    // The widgets must exist before _buildList() fills the list and before a template is selected,
    // since both write to them.
    _buildUi();
    _buildList();

    if (_localPrompts.isEmpty()) {
        _startAddNewPrompt();
    } else {
        // The requested id wins only if it is in the list; otherwise the first template opens. An
        // empty list opens on a new prompt instead, so the editor starts with something to edit.
        QString first = _localPrompts.first().id;
        if (initialPromptId)
            for (const AIPromptTemplate &t : std::as_const(_localPrompts))
                if (t.id == *initialPromptId)
                    first = t.id;
        _selectPrompt(first);
    }
    _applyLayout();
    // Its parts, made after the theme took effect, kept the light palette;
    // the palette set afresh reaches them.
    if (parent) {
        // setPalette() does nothing when given the palette already in force, so an empty one is
        // set first to make the next call a real change that reaches the children.
        setPalette(QPalette());
        setPalette(AppTheme::paletteFor(AppTheme::of(this)));
    }
}

ManagePromptsDialog::~ManagePromptsDialog() = default;

QString ManagePromptsDialog::_text(QString (AppLocalizationsMessages::*getter)() const, const char *english) const
{
    // The English argument is used when no translations are found for this dialog.
    const AppLocalizations *texts = AppLocalizations::of(this);
    return texts ? (texts->*getter)() : QString::fromUtf8(english);
}

void ManagePromptsDialog::_buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(12, 8, 12, 12);
    auto *top = new QHBoxLayout;
    top->addStretch(1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeAndSave"));
    close->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 20, palette().color(QPalette::WindowText)));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    close->setToolTip(_text(&AppLocalizationsMessages::managePromptsCloseAndSave, "Close and Save"));
    // Closing stores nothing itself: edits of existing templates were handed to _onSave as they
    // were made.
    connect(close, &QToolButton::clicked, this, [this] { accept(); });
    top->addWidget(close);
    root->addLayout(top);

    // The panels below are created here but not yet placed. _applyLayout() puts them either
    // straight into _wideLayout or into _pages, and moves them when the width crosses
    // compactWidth.
    _body = new QWidget(this);
    _wideLayout = new QHBoxLayout(_body);
    _wideLayout->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(_body);
    _pages->setObjectName(QStringLiteral("compactPages"));
    root->addWidget(_body, 1);

    // The list column.
    _listPanel = new QWidget(_body);
    _listPanel->setObjectName(QStringLiteral("promptListPanel"));
    auto *left = new QVBoxLayout(_listPanel);
    left->setContentsMargins(0, 0, 0, 0);
    _listTitle = boldLabel(QString(), _listPanel, 16);
    left->addWidget(_listTitle);
    _list = new QListWidget(_listPanel);
    _list->setObjectName(QStringLiteral("promptList"));
    _list->setFrameShape(QFrame::NoFrame);
    // The active template is marked by a bold name through _markActiveRow(), not by the list's own
    // selection.
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    left->addWidget(_list, 1);
    auto *add = new QPushButton(_text(&AppLocalizationsMessages::addPrompt, "Add Prompt"), _listPanel);
    add->setObjectName(QStringLiteral("addPrompt"));
    connect(add, &QPushButton::clicked, this, [this] {
        _startAddNewPrompt();
        _showEditorPage(true);
    });
    left->addWidget(add);
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QString id = item->data(Qt::UserRole).toString();
        // Category headers carry no id under Qt::UserRole; other methods here use the same test to
        // tell headers from template rows.
        if (id.isEmpty())
            return;
        _selectPrompt(id);
        _showEditorPage(true);
    });

    _divider = new QFrame(_body);
    _divider->setFrameShape(QFrame::VLine);
    _divider->setFrameShadow(QFrame::Plain);
    ThemedStyle::set(_divider, QStringLiteral("color: {outlineVariant};"));

    // The editor.
    _editorPanel = new QWidget(_body);
    _editorPanel->setObjectName(QStringLiteral("promptEditorPanel"));
    auto *right = new QVBoxLayout(_editorPanel);
    right->setContentsMargins(12, 0, 0, 0);
    auto *titleRow = new QHBoxLayout;
    _backButton = new QToolButton(_editorPanel);
    _backButton->setObjectName(QStringLiteral("backToList"));
    _backButton->setIcon(MaterialGlyphs::icon(MaterialGlyphs::ChevronLeft, 20, palette().color(QPalette::WindowText)));
    _backButton->setIconSize(QSize(20, 20));
    _backButton->setAutoRaise(true);
    _backButton->setToolTip(_text(&AppLocalizationsMessages::back, "Back"));
    connect(_backButton, &QToolButton::clicked, this, [this] { _showEditorPage(false); });
    titleRow->addWidget(_backButton);
    _editorTitle = boldLabel(QString(), _editorPanel, 16);
    _editorTitle->setObjectName(QStringLiteral("editorTitle"));
    titleRow->addWidget(_editorTitle, 1);
    right->addLayout(titleRow);
    _emptyHint = new QLabel(_editorPanel);
    _emptyHint->setObjectName(QStringLiteral("emptyHint"));
    _emptyHint->setAlignment(Qt::AlignCenter);
    right->addWidget(_emptyHint, 1);
    auto *scroll = new QScrollArea(_editorPanel);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form is built without a parent; setWidget() below hands it to the scroll area.
    _form = _buildForm();
    scroll->setWidget(_form);
    right->addWidget(scroll, 1);
    // Remembers the scroll area on the form so that _refreshEditor() can hide the whole area,
    // scroll bar included, when nothing is being edited.
    _form->setProperty("scrollArea", QVariant::fromValue<QObject *>(scroll));
}

QWidget *ManagePromptsDialog::_buildForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("promptForm"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 8, 0);

    // Icon, name and colour.
    auto *looks = new QHBoxLayout;
    auto *iconColumn = new QVBoxLayout;
    iconColumn->addWidget(new QLabel(_text(&AppLocalizationsMessages::managePromptsIconLabel, "Icon"), form));
    _iconBox = new QComboBox(form);
    _iconBox->setObjectName(QStringLiteral("promptIcon"));
    // As wide as its longest name ("Lightbulb", "Sparkles") with the icon.
    _iconBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _iconBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QColor iconColour = palette().color(QPalette::WindowText);
    // The raw icon name is the item data. The activated handler stores it and _refreshEditor()
    // finds the entry by it, so the displayed text can change freely.
    for (const QString &name : PromptTemplateStyle::iconNames())
        _iconBox->addItem(PromptTemplateStyle::icon(PromptTemplateStyle::iconForName(name), 16, iconColour),
                          capitalised(name), name);
    iconColumn->addWidget(_iconBox);
    looks->addLayout(iconColumn);
    auto *nameColumn = new QVBoxLayout;
    nameColumn->addWidget(new QLabel(_text(&AppLocalizationsMessages::managePromptsNameLabel, "Prompt Name"), form));
    _nameField = new QLineEdit(form);
    _nameField->setObjectName(QStringLiteral("promptName"));
    nameColumn->addWidget(_nameField);
    looks->addLayout(nameColumn, 1);
    auto *colorColumn = new QVBoxLayout;
    colorColumn->addWidget(new QLabel(_text(&AppLocalizationsMessages::managePromptsColorLabel, "Color"), form));
    _colorBox = new QComboBox(form);
    _colorBox->setObjectName(QStringLiteral("promptColor"));
    _colorBox->setFixedWidth(80);
    // Colours show as dots without text, so the name in the item data is what identifies an entry.
    for (const QString &name : PromptTemplateStyle::colorNames())
        _colorBox->addItem(colourDot(QColor::fromRgba(PromptTemplateStyle::colorForName(name))), QString(), name);
    colorColumn->addWidget(_colorBox);
    looks->addLayout(colorColumn);
    column->addLayout(looks);

    // Category.
    auto *categoryRow = new QHBoxLayout;
    categoryRow->addWidget(new QLabel(_text(&AppLocalizationsMessages::managePromptsCategoryLabel, "Category"), form));
    auto *categories = new QButtonGroup(form);
    categories->setExclusive(true);
    _readingChip = new QToolButton(form);
    _readingChip->setObjectName(QStringLiteral("category_reading"));
    _readingChip->setText(_text(&AppLocalizationsMessages::managePromptsCategoryReading, "Reading"));
    _systemChip = new QToolButton(form);
    _systemChip->setObjectName(QStringLiteral("category_system"));
    _systemChip->setText(_text(&AppLocalizationsMessages::managePromptsCategorySystem, "System"));
    for (QToolButton *chip : {_readingChip, _systemChip}) {
        chip->setCheckable(true);
        // The chosen chip is filled with the theme's primary colour: the
        // platform style only sinks a checked button a shade, which the dark
        // theme's button colour all but hides. A built-in template's
        // disabled chips still show which one is chosen.
        ThemedStyle::set(chip, QStringLiteral(
            "QToolButton { border: 1px solid {outline}; border-radius: 8px; padding: 3px 12px;"
            " background: transparent; color: {onSurface}; }"
            "QToolButton:hover:!checked { background: {onSurface/0.08}; }"
            "QToolButton:checked { background: {primary}; border-color: {primary}; color: {onPrimary}; }"
            "QToolButton:disabled { border-color: {onSurface/0.12}; color: {onSurface/0.38}; }"
            "QToolButton:checked:disabled { background: {primary/0.38}; border-color: transparent;"
            " color: {onSurface}; }"));
        categories->addButton(chip);
        categoryRow->addWidget(chip);
    }
    categoryRow->addStretch(1);
    column->addLayout(categoryRow);

    _languageTabs = new QWidget(form);
    _languageTabs->setObjectName(QStringLiteral("languageTabs"));
    // Twelve languages do not fit one line: the chips wrap.
    _languageTabsLayout = new FlowLayout(_languageTabs);
    _languageTabsLayout->setContentsMargins(0, 4, 0, 4);
    column->addWidget(_languageTabs);

    _instructionWarningBox = warningBox(form, QStringLiteral("instructionWarnings"));
    column->addWidget(_instructionWarningBox);
    column->addWidget(new QLabel(_text(&AppLocalizationsMessages::managePromptsInstructionLabel, "Instruction Template"), form));
    _instructionField = new QPlainTextEdit(form);
    _instructionField->setObjectName(QStringLiteral("promptInstruction"));
    _instructionField->setPlaceholderText(QStringLiteral("Use {target} and optionally {brief-answer-control} placeholders."));
    _instructionField->setMinimumHeight(120);
    column->addWidget(_instructionField, 2);
    // Long lines wrap; the form never scrolls sideways.
    _instructionField->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _targetNotice = warningBox(form, QStringLiteral("instructionTargetNotice"));
    _targetNotice->setText(kNoTargetNotice);
    column->addWidget(_targetNotice);
    // The instruction row is the one that also creates the translate button and its spinner, which
    // _refreshEditor() uses unconditionally; it must exist before the first refresh.
    column->addWidget(_insertRow({QStringLiteral("{target}"), QStringLiteral("{brief-answer-control}")}, true,
                                 _instructionField));

    _contextWarningBox = warningBox(form, QStringLiteral("contextWarnings"));
    column->addWidget(_contextWarningBox);
    column->addWidget(new QLabel(_text(&AppLocalizationsMessages::managePromptsContextLabel, "Context Usage Template"), form));
    _contextField = new QPlainTextEdit(form);
    _contextField->setObjectName(QStringLiteral("promptContext"));
    _contextField->setPlaceholderText(QStringLiteral("Use {context} placeholder."));
    _contextField->setMinimumHeight(80);
    column->addWidget(_contextField, 1);
    _contextField->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(_insertRow({QStringLiteral("{context}")}, false, _contextField));

    auto *bottom = new QHBoxLayout;
    _resetButton = new QPushButton(_text(&AppLocalizationsMessages::managePromptsResetToDefault, "Reset to Default"), form);
    _resetButton->setObjectName(QStringLiteral("resetToDefault"));
    connect(_resetButton, &QPushButton::clicked, this, [this] { _resetCurrentToDefault(); });
    bottom->addWidget(_resetButton);
    bottom->addStretch(1);
    _saveNewButton = new QPushButton(_text(&AppLocalizationsMessages::managePromptsSavePrompt, "Save Prompt"), form);
    _saveNewButton->setObjectName(QStringLiteral("savePrompt"));
    connect(_saveNewButton, &QPushButton::clicked, this, [this] { _saveNewPrompt(); });
    bottom->addWidget(_saveNewButton);
    _deleteButton = new QToolButton(form);
    _deleteButton->setObjectName(QStringLiteral("deletePrompt"));
    _deleteButton->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Delete, 20, QColor(0xD32F2F)));
    _deleteButton->setIconSize(QSize(20, 20));
    _deleteButton->setAutoRaise(true);
    _deleteButton->setToolTip(_text(&AppLocalizationsMessages::managePromptsDeleteTitle, "Delete Prompt"));
    connect(_deleteButton, &QToolButton::clicked, this, [this] { _deleteCurrentActive(); });
    bottom->addWidget(_deleteButton);
    column->addLayout(bottom);

    // Every change of an existing template is stored at once.
    connect(_nameField, &QLineEdit::textEdited, this, [this] {
        // textEdited comes from user input, not from setText(), so loading a template does not
        // save it. A new prompt's name is read from the field when _saveNewPrompt() runs.
        if (!_creatingNew && !_isActiveDefault())
            _saveCurrentActive();
    });
    for (QPlainTextEdit *field : {_instructionField, _contextField}) {
        connect(field, &QPlainTextEdit::textChanged, this, [this] {
            // Runs before the _filling check because text loaded by code needs the right {target}
            // notice just as typed text does.
            _updateTargetNotice();
            // While _fillFields() runs, one field can hold the new text and the other still the
            // old, so nothing may be stored yet.
            if (_filling)
                return;
            _storeFieldsIntoMaps();
            if (!_creatingNew)
                _saveCurrentActive();
        });
        // Keeps the last selection of the field, because clicking an insert button can take the
        // focus away from it. _insertInto() falls back to this range when the field is not
        // focused.
        auto remember = [this, field] {
            const QTextCursor cursor = field->textCursor();
            Remembered selection{cursor.selectionStart(), cursor.selectionEnd()};
            (field == _instructionField ? _instructionSelection : _contextSelection) = selection;
        };
        connect(field, &QPlainTextEdit::cursorPositionChanged, this, remember);
        connect(field, &QPlainTextEdit::selectionChanged, this, remember);
    }
    // activated fires when the user picks an entry, not when code sets the index, so the
    // setCurrentIndex() in _refreshEditor() does not come back here as an edit.
    connect(_iconBox, &QComboBox::activated, this, [this](int index) {
        if (_isActiveDefault())
            return;
        _icon = _iconBox->itemData(index).toString();
        if (!_creatingNew)
            _saveCurrentActive();
    });
    connect(_colorBox, &QComboBox::activated, this, [this](int index) {
        if (_isActiveDefault())
            return;
        _color = _colorBox->itemData(index).toString();
        if (!_creatingNew)
            _saveCurrentActive();
    });
    for (QToolButton *chip : {_readingChip, _systemChip})
        connect(chip, &QToolButton::clicked, this, [this, chip] {
            if (_isActiveDefault())
                return;
            _category = chip == _systemChip ? QStringLiteral("system") : QStringLiteral("reading");
            // _saveCurrentActive() refreshes the editor itself and moves the row to its new
            // category; a new prompt has no row yet and just needs the refresh.
            if (!_creatingNew)
                _saveCurrentActive();
            else
                _refreshEditor();
        });
    return form;
}

// Builds the buttons that insert placeholders into the given field. Pass withTranslate for one row
// only: the button and spinner are kept in single members, which a second row would overwrite.
QWidget *ManagePromptsDialog::_insertRow(const QStringList &placeholders, bool withTranslate, QPlainTextEdit *field)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(_text(&AppLocalizationsMessages::managePromptsInsert, "Insert:"), row));
    for (const QString &placeholder : placeholders) {
        auto *button = new QPushButton(placeholder, row);
        button->setObjectName(QStringLiteral("insert_") + placeholder);
        connect(button, &QPushButton::clicked, this, [this, field, placeholder] { _insertInto(field, placeholder); });
        layout->addWidget(button);
        // What is neither {target} nor {context} gets the brevity help, so a further placeholder
        // needs its own branch here.
        const QString help = placeholder == QLatin1String("{target}")  ? kTargetHelp
                             : placeholder == QLatin1String("{context}") ? kContextHelp
                                                                          : kBriefHelp;
        auto *helpIcon = new QToolButton(row);
        helpIcon->setObjectName(QStringLiteral("help_") + placeholder);
        helpIcon->setText(QStringLiteral("?"));
        helpIcon->setAutoRaise(true);
        helpIcon->setFixedSize(14, 14);
        QFont small = helpIcon->font();
        small.setPixelSize(11);
        // Bold: a thin "?" this small never reaches its colour.
        small.setBold(true);
        helpIcon->setFont(small);
        helpIcon->setProperty("helpText", help);
        // Opens on a click and stays six seconds.
        connect(helpIcon, &QToolButton::clicked, this, [helpIcon, help] {
            QToolTip::showText(helpIcon->mapToGlobal(QPoint(0, helpIcon->height())), help, helpIcon, QRect(), 6000);
        });
        layout->addWidget(helpIcon);
    }
    layout->addStretch(1);
    if (withTranslate) {
        _translateButton = new QPushButton(_text(&AppLocalizationsMessages::managePromptsAiTranslate, "AI Translate"), row);
        _translateButton->setIcon(PromptTemplateStyle::icon(PromptTemplateStyle::Icon::sparkles, 16,
                                                            palette().color(QPalette::Highlight)));
        _translateButton->setObjectName(QStringLiteral("aiTranslate"));
        connect(_translateButton, &QPushButton::clicked, this, [this] { _translatePromptWithAI(); });
        layout->addWidget(_translateButton);
        _translateSpinner = new ProgressSpinner(18, std::nullopt, row);
        _translateSpinner->setObjectName(QStringLiteral("translateSpinner"));
        _translateSpinner->hide();
        layout->addWidget(_translateSpinner);
    }
    return row;
}

// --- the list ----------------------------------------------------------------------------

void ManagePromptsDialog::_buildList()
{
    // Rebuilds the rows from _localPrompts without the list signalling its changes. Callers that
    // change the active template afterwards rely on _markActiveRow() to move the bold name.
    const QSignalBlocker blocker(_list);
    _list->clear();
    // The order here is the order of the sections. A template gets a row when its category is one
    // of these two keys.
    const QList<std::pair<QString, QString>> categories = {{QStringLiteral("reading"), QStringLiteral("Reading")},
                                                           {QStringLiteral("system"), QStringLiteral("System")}};
    for (const auto &[category, label] : categories) {
        const bool any = std::any_of(_localPrompts.cbegin(), _localPrompts.cend(),
                                     [&](const AIPromptTemplate &t) { return t.category == category; });
        // A category without templates gets no header either.
        if (!any)
            continue;
        auto *header = new QListWidgetItem(label, _list);
        // Without flags the header is neither enabled nor selectable, so it does not act like a
        // template row.
        header->setFlags(Qt::NoItemFlags);
        QFont font = _list->font();
        font.setBold(true);
        header->setFont(font);
        // Stored under a second role for listRows(); Qt::UserRole stays empty, since that is what
        // marks the item as a header.
        header->setData(Qt::UserRole + 1, QStringLiteral("# ") + label);
        for (const AIPromptTemplate &t : std::as_const(_localPrompts)) {
            if (t.category != category)
                continue;
            auto *item = new QListWidgetItem(_list);
            item->setData(Qt::UserRole, t.id);
            auto *row = new QWidget(_list);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(6, 4, 6, 4);
            const QColor colour = QColor::fromRgba(PromptTemplateStyle::colorForName(t.color));
            auto *iconBox = new QLabel(row);
            iconBox->setFixedSize(26, 26);
            iconBox->setAlignment(Qt::AlignCenter);
            // Alpha 38 of 255 puts a tint of about 15 percent of the template's colour behind the
            // icon drawn in full strength.
            iconBox->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 38); border-radius: 6px;")
                                       .arg(colour.red())
                                       .arg(colour.green())
                                       .arg(colour.blue()));
            iconBox->setPixmap(
                PromptTemplateStyle::icon(PromptTemplateStyle::iconForName(t.icon), 14, colour).pixmap(14, 14));
            layout->addWidget(iconBox);
            auto *name = new QLabel(AIPromptTemplateLocalization::getLocalizedName(this, t), row);
            name->setObjectName(QStringLiteral("promptRowName"));
            QFont nameFont = name->font();
            nameFont.setBold(!_creatingNew && _activeId == t.id);
            name->setFont(nameFont);
            layout->addWidget(name, 1);
            auto *toggle = new QCheckBox(row);
            // enabledSwitch() and _applyListColours() find the checkbox by this name, so the
            // prefix must stay the same in all three places.
            toggle->setObjectName(QStringLiteral("enabled_") + t.id);
            toggle->setChecked(t.enabled);
            const QString id = t.id;
            // Connected after setChecked(), so that showing the stored state does not count as a
            // change and trigger a save. The id is captured as a copy because the list entry may
            // move or go while the row exists.
            connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) { _setPromptEnabled(id, on); });
            layout->addWidget(toggle);
            // A list item does not take its height from the widget set on it, so the size hint has
            // to be passed on by hand.
            item->setSizeHint(row->sizeHint());
            _list->setItemWidget(item, row);
        }
    }
    _applyListColours();
}

// Describes the rows in display order, headers as "# " plus their label and templates by id. A
// reading template "a" and a system template "b" give "# Reading", "a", "# System", "b".
QStringList ManagePromptsDialog::listRows() const
{
    QStringList rows;
    for (int i = 0; i < _list->count(); ++i) {
        const QListWidgetItem *item = _list->item(i);
        const QString id = item->data(Qt::UserRole).toString();
        rows << (id.isEmpty() ? item->data(Qt::UserRole + 1).toString() : id);
    }
    return rows;
}

// Gives null when the id has no row, which _setPromptEnabled() checks before using the result.
QCheckBox *ManagePromptsDialog::enabledSwitch(const QString &id) const
{
    return _list->findChild<QCheckBox *>(QStringLiteral("enabled_") + id);
}

// --- selecting and creating ----------------------------------------------------------------

bool ManagePromptsDialog::_isActiveDefault() const
{
    // False while a new prompt is being written, even though the editor is in use. The guards on
    // looks, placeholder buttons, delete and reset all ask this.
    return !_creatingNew && _activeId && kBuiltInIds.contains(*_activeId);
}

// Loads one template into the drafts and then into the widgets. An unknown id changes nothing, so
// the former template stays in the editor.
void ManagePromptsDialog::_selectPrompt(const QString &id)
{
    auto it = std::find_if(_localPrompts.cbegin(), _localPrompts.cend(),
                           [&](const AIPromptTemplate &t) { return t.id == id; });
    if (it == _localPrompts.cend())
        return;
    // The drafts must be complete before _fillFields() and _refreshEditor() run, since both read
    // them rather than the list entry.
    _creatingNew = false;
    _activeId = id;
    _templates = it->templates;
    _contextTemplates = it->contextTemplates;
    _icon = it->icon;
    _color = it->color;
    _enabled = it->enabled;
    _category = it->category;
    // English leads the tabs and is present even if the template has no English text: keys de, en,
    // ja become en, de, ja. It is the source for copies and translations, hence also the tab
    // opened first.
    _languages = _templates.keys();
    _languages.removeAll(QStringLiteral("en"));
    _languages.prepend(QStringLiteral("en"));
    _activeLanguage = QStringLiteral("en");
    // Warnings describe one finished translation of the template shown before, so they do not
    // carry over to this one.
    _instructionWarnings.clear();
    _contextWarnings.clear();
    {
        const QSignalBlocker blocker(_nameField);
        _nameField->setText(AIPromptTemplateLocalization::getLocalizedName(this, *it));
    }
    _fillFields();
    _markActiveRow();
    _refreshEditor();
}

// Sets explicit colours on headers and names, which therefore do not follow a theme change by
// themselves; changeEvent() runs this again for that.
void ManagePromptsDialog::_applyListColours()
{
    const QColor text = palette().color(QPalette::WindowText);
    const QColor accent = palette().color(QPalette::Highlight);
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem *item = _list->item(i);
        const QString id = item->data(Qt::UserRole).toString();
        // Headers take the accent colour and have no row widget to look into.
        if (id.isEmpty()) {
            item->setForeground(accent);
            continue;
        }
        QWidget *row = _list->itemWidget(item);
        auto *name = row ? row->findChild<QLabel *>(QStringLiteral("promptRowName")) : nullptr;
        if (!name)
            continue;
        const QCheckBox *toggle = row->findChild<QCheckBox *>(QStringLiteral("enabled_") + id);
        QPalette namePalette = name->palette();
        // A switched-off template's name is drawn at alpha 120 of 255, a bit under half strength.
        // _setPromptEnabled() uses the same value for a single row, so the two must be changed
        // together.
        namePalette.setColor(QPalette::WindowText, !toggle || toggle->isChecked()
                                                       ? text
                                                       : QColor(text.red(), text.green(), text.blue(), 120));
        name->setPalette(namePalette);
    }
}

void ManagePromptsDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The theme is applied before _buildUi() runs, so a palette change may arrive before the
    // widgets exist. The list and the name field are created at different points, hence the two
    // separate checks.
    if (event->type() == QEvent::PaletteChange && _list)
        _applyListColours();
    if (event->type() == QEvent::PaletteChange && _nameField)
        _applyNameLook();
}

void ManagePromptsDialog::_applyNameLook()
{
    // A built-in template's name sits on the dialog's own background, as
    // shown text rather than a field to type in; its letters keep their full
    // colour to stay readable. The dialog's current colours, set again on a
    // theme change.
    QPalette colours = palette();
    if (_isActiveDefault())
        colours.setColor(QPalette::Base, colours.color(QPalette::Window));
    _nameField->setPalette(colours);
}

// Adjusts the fonts of the existing rows instead of rebuilding them, so choosing a template keeps
// the list's scroll position and checkboxes.
void ManagePromptsDialog::_markActiveRow()
{
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem *item = _list->item(i);
        const QString id = item->data(Qt::UserRole).toString();
        QWidget *row = _list->itemWidget(item);
        if (id.isEmpty() || !row)
            continue;
        if (auto *name = row->findChild<QLabel *>(QStringLiteral("promptRowName"))) {
            QFont font = name->font();
            font.setBold(!_creatingNew && _activeId == id);
            name->setFont(font);
        }
    }
}

// Fills the drafts with a starter prompt. Nothing enters _localPrompts and _onSave is not called
// until _saveNewPrompt(), so leaving for another template drops the draft.
void ManagePromptsDialog::_startAddNewPrompt(const QString &category)
{
    _creatingNew = true;
    // A prompt being created has no id, which keeps _saveCurrentActive() and the delete path from
    // touching the template shown before.
    _activeId.reset();
    _templates = {{QStringLiteral("en"), kNewInstruction}};
    _contextTemplates = {{QStringLiteral("en"), kNewContext}};
    _icon = QStringLiteral("chat");
    _color = QStringLiteral("blue");
    _enabled = true;
    _category = category;
    _languages = {QStringLiteral("en")};
    _activeLanguage = QStringLiteral("en");
    _instructionWarnings.clear();
    _contextWarnings.clear();
    {
        const QSignalBlocker blocker(_nameField);
        _nameField->clear();
    }
    _fillFields();
    _markActiveRow();
    _refreshEditor();
}

// Shows the active language's texts; a language missing from a map gives an empty field.
void ManagePromptsDialog::_fillFields()
{
    // Without this mark the first setPlainText() would make the change handler store both fields,
    // and the context field, still holding the former text, would overwrite the new template's or
    // language's context.
    _filling = true;
    _instructionField->setPlainText(_templates.value(_activeLanguage));
    _contextField->setPlainText(_contextTemplates.value(_activeLanguage));
    // Cleared after the texts are set, because setting them moves the cursor and so records a
    // selection. With none remembered, an insert into an unfocused field goes to the end of the
    // text.
    _instructionSelection.reset();
    _contextSelection.reset();
    _filling = false;
}

// Files both texts under _activeLanguage. It must therefore run before that member changes:
// switching from de to ja first would file the German text as Japanese.
void ManagePromptsDialog::_storeFieldsIntoMaps()
{
    _templates.insert(_activeLanguage, _instructionField->toPlainText());
    _contextTemplates.insert(_activeLanguage, _contextField->toPlainText());
}

// Brings the surrounding controls in line with the drafts. It leaves the instruction and context
// texts alone, so _saveCurrentActive() can call it at each keystroke without moving the cursor.
void ManagePromptsDialog::_refreshEditor()
{
    const bool editing = _creatingNew || _activeId.has_value();
    _emptyHint->setText(_compact ? _text(&AppLocalizationsMessages::managePromptsSelectHint, "Select a prompt template")
                                 : _text(&AppLocalizationsMessages::managePromptsSelectOrAddHint,
                                         "Select or add a prompt template to edit"));
    _emptyHint->setVisible(!editing);
    // Hides the scroll area rather than the form inside it, so that the hint has the whole panel.
    if (auto *scroll = qobject_cast<QWidget *>(_form->property("scrollArea").value<QObject *>()))
        scroll->setVisible(editing);
    _editorTitle->setText(!editing ? QString()
                          : _creatingNew
                              ? _text(&AppLocalizationsMessages::managePromptsCreateTitle, "Create Custom Prompt")
                          : _isActiveDefault() ? _text(&AppLocalizationsMessages::managePromptsDefaultTitle, "Default Prompt")
                                               : _text(&AppLocalizationsMessages::managePromptsEditTitle, "Edit Template"));
    {
        const QSignalBlocker iconBlocker(_iconBox);
        const QSignalBlocker colorBlocker(_colorBox);
        // An unknown icon name is displayed as "chat", but _icon keeps the stored value until the
        // user picks another. findData() returns -1 when it finds nothing, and max() turns that
        // into the first entry.
        _iconBox->setCurrentIndex(std::max(0, _iconBox->findData(PromptTemplateStyle::iconNames().contains(_icon)
                                                                     ? _icon
                                                                     : QStringLiteral("chat"))));
        // A colour name without an entry shows the first dot, again without changing _color.
        _colorBox->setCurrentIndex(std::max(0, _colorBox->findData(_color)));
    }
    _readingChip->setChecked(_category == QLatin1String("reading"));
    _systemChip->setChecked(_category == QLatin1String("system"));
    // Every load takes a built-in template's name and looks from the
    // built-in one: they are shown, not offered, so that nothing a user
    // types or picks there is undone at the next opening. Its texts and its
    // switch stay the user's.
    const bool builtIn = _isActiveDefault();
    _nameField->setReadOnly(builtIn);
    _applyNameLook();
    for (QWidget *look : std::initializer_list<QWidget *>{_iconBox, _colorBox, _readingChip, _systemChip})
        look->setEnabled(!builtIn);
    _buildLanguageTabs();
    const QString mismatch = _text(&AppLocalizationsMessages::managePromptsPlaceholderMismatch,
                                   "Placeholder count mismatch — review the translation below:");
    _instructionWarningBox->setText(warningText(mismatch, _instructionWarnings));
    _instructionWarningBox->setVisible(!_instructionWarnings.isEmpty());
    _contextWarningBox->setText(warningText(mismatch, _contextWarnings));
    _contextWarningBox->setVisible(!_contextWarnings.isEmpty());
    _updateTargetNotice();
    // English is the text translated from, so it has no translate button. During a request the
    // spinner takes the button's place, which also keeps a second request from being started by a
    // click.
    _translateButton->setVisible(_activeLanguage != QLatin1String("en") && !_translating);
    _translateSpinner->setVisible(_activeLanguage != QLatin1String("en") && _translating);
    // The three kinds of prompt show different buttons: a built-in one can be reset, a new one
    // saved, and a stored custom one deleted.
    _resetButton->setVisible(_isActiveDefault());
    _saveNewButton->setVisible(_creatingNew);
    _deleteButton->setVisible(!_creatingNew && _activeId && !_isActiveDefault());
    _backButton->setVisible(_compact);
}

void ManagePromptsDialog::_updateTargetNotice()
{
    // The request still carries the selection (it is added after the
    // instruction), but the user should know where it goes.
    const bool editing = _creatingNew || _activeId.has_value();
    _targetNotice->setVisible(editing && !_instructionField->toPlainText().contains(QLatin1String("{target}")));
}

void ManagePromptsDialog::_buildLanguageTabs()
{
    // Rebuilt only when the languages or the active one change; a chip may
    // be the sender of the click that changed them, so it goes later.
    const QString shown = _languages.join(QLatin1Char(',')) + QLatin1Char('|') + _activeLanguage;
    // The key joins the languages and the active one, for example "en,de|de". An equal key means
    // the chips are already right, which spares rebuilding them at each keystroke.
    if (shown == _shownTabs)
        return;
    _shownTabs = shown;
    // takeAt() hands the layout item to the caller, so it is deleted here, while its widget is a
    // separate object that has to be dealt with on its own.
    while (QLayoutItem *item = _languageTabsLayout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            // deleteLater() leaves the old chip in place until control returns to the event loop,
            // so it is hidden at once.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    for (const QString &code : std::as_const(_languages)) {
        auto *chip = new QToolButton(_languageTabs);
        chip->setObjectName(QStringLiteral("language_") + code);
        chip->setText(languageLabel(code));
        chip->setCheckable(true);
        chip->setChecked(code == _activeLanguage);
        chip->setAutoRaise(true);
        QFont font = chip->font();
        font.setPixelSize(12);
        font.setBold(code == _activeLanguage);
        chip->setFont(font);
        connect(chip, &QToolButton::clicked, this, [this, code] { _switchLanguageTab(code); });
        _languageTabsLayout->addWidget(chip);
        // A child created under a parent that is already visible starts hidden, so it has to be
        // shown explicitly.
        chip->show();
    }
    auto *add = new QPushButton(_text(&AppLocalizationsMessages::managePromptsAddLanguage, "Add Language"), _languageTabs);
    add->setObjectName(QStringLiteral("addLanguage"));
    connect(add, &QPushButton::clicked, this, [this] { _addNewLanguage(); });
    _languageTabsLayout->addWidget(add);
    add->show();
}

// --- storing -------------------------------------------------------------------------------

void ManagePromptsDialog::_saveCurrentActive()
{
    if (_creatingNew || !_activeId)
        return;
    auto it = std::find_if(_localPrompts.begin(), _localPrompts.end(),
                           [&](const AIPromptTemplate &t) { return t.id == *_activeId; });
    if (it == _localPrompts.end())
        return;
    _storeFieldsIntoMaps();
    // Built from scratch and not from the old entry, so a field added to AIPromptTemplate must be
    // copied here too, or an edit would put it back to its default.
    AIPromptTemplate updated;
    updated.id = it->id;
    // A blank or all-space name is stored as the untitled text, while the field itself stays as
    // typed.
    const QString name = _nameField->text().trimmed();
    updated.name = name.isEmpty() ? _text(&AppLocalizationsMessages::managePromptsUntitledPrompt, "Untitled Prompt") : name;
    updated.templates = _templates;
    updated.contextTemplates = _contextTemplates;
    updated.icon = _icon;
    updated.color = _color;
    updated.enabled = _enabled;
    updated.category = _category;
    // Compared before the entry is overwritten. Only these values affect a row's look or section,
    // so typing in the text fields does not rebuild the list. The enabled state is left out
    // because _setPromptEnabled() updates its row directly.
    const bool looksChanged = it->icon != updated.icon || it->color != updated.color
                              || it->category != updated.category || it->name != updated.name;
    *it = updated;
    if (looksChanged)
        _buildList();
    _refreshEditor();
    // Called last, when the entry, the list and the editor already agree, because the callback may
    // lead back into the dialog, for instance to showSaveFailure().
    if (_onSave)
        _onSave(_localPrompts);
}

void ManagePromptsDialog::showSaveFailure(const WriteFailure &failure)
{
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    // Typing on fails at every key: the sentence on screen stays put.
    CopyableSnackBar *current = CopyableSnackBar::current(this);
    // The full text is compared, so a failure with a different wording, or a notice that is no
    // longer visible, still brings up a new one.
    if (current && current->isVisible()
        && current->message() == WriteFailureNotice::text(l10n.saveFailedChange(), failure, l10n))
        return;
    WriteFailureNotice::show(this, l10n.saveFailedChange(), failure);
}

void ManagePromptsDialog::_saveNewPrompt()
{
    if (!_creatingNew)
        return;
    // Takes the fields' present contents into the drafts before they are copied into the new
    // template.
    _storeFieldsIntoMaps();
    AIPromptTemplate created;
    // A clock set on the dialog comes first, then the window's clock service, and the system time
    // in UTC is used if there is neither.
    const QDateTime now = _clock ? _clock->now()
                          : WindowNavigator::of(this) ? WindowNavigator::of(this)->services().clock().now()
                                                      : QDateTime::currentDateTimeUtc();
    // The id is built from the time in milliseconds, so 5000 gives "custom_5000". The prefix keeps
    // it apart from the built-in ids, which would lock the editor.
    created.id = QStringLiteral("custom_") + QString::number(now.toMSecsSinceEpoch());
    const QString name = _nameField->text().trimmed();
    created.name = name.isEmpty() ? _text(&AppLocalizationsMessages::managePromptsUntitledPrompt, "Untitled Prompt") : name;
    created.templates = _templates;
    created.contextTemplates = _contextTemplates;
    created.icon = _icon;
    created.color = _color;
    created.enabled = _enabled;
    created.category = _category;
    // The template must be in _localPrompts before _buildList() draws its row and _selectPrompt()
    // looks it up by id.
    _localPrompts.append(created);
    _creatingNew = false;
    _buildList();
    if (_onSave)
        _onSave(_localPrompts);
    _selectPrompt(created.id);
    _showEditorPage(false);
}

// Changes a single flag straight in the list entry, which need not be the template in the editor.
// An id that is not in the list is ignored.
void ManagePromptsDialog::_setPromptEnabled(const QString &id, bool enabled)
{
    auto it = std::find_if(_localPrompts.begin(), _localPrompts.end(),
                           [&](const AIPromptTemplate &t) { return t.id == id; });
    if (it == _localPrompts.end())
        return;
    *it = it->copyWith(std::nullopt, std::nullopt, enabled);
    // The draft has to follow: _saveCurrentActive() writes _enabled back with the other values, so
    // the next keystroke would otherwise undo the switch.
    if (!_creatingNew && _activeId == id)
        _enabled = enabled;
    // When the checkbox itself caused the call, it already has the right state. For another caller
    // it is set here, with signals blocked so that it does not call this method again.
    if (QCheckBox *toggle = enabledSwitch(id); toggle && toggle->isChecked() != enabled) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(enabled);
    }
    if (QWidget *row = enabledSwitch(id) ? enabledSwitch(id)->parentWidget() : nullptr)
        if (auto *name = row->findChild<QLabel *>(QStringLiteral("promptRowName"))) {
            const QColor text = palette().color(QPalette::WindowText);
            QPalette namePalette = name->palette();
            namePalette.setColor(QPalette::WindowText,
                                 enabled ? text : QColor(text.red(), text.green(), text.blue(), 120));
            name->setPalette(namePalette);
        }
    if (_onSave)
        _onSave(_localPrompts);
}

void ManagePromptsDialog::_deleteCurrentActive()
{
    if (_creatingNew || !_activeId || _isActiveDefault())
        return;
    auto *question = new QMessageBox(this);
    question->setObjectName(QStringLiteral("deletePromptConfirmation"));
    // open() below returns at once, so the box outlives this method and has to delete itself when
    // closed.
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowTitle(_text(&AppLocalizationsMessages::managePromptsDeleteTitle, "Delete Prompt"));
    question->setText(_text(&AppLocalizationsMessages::managePromptsDeleteContent,
                            "Are you sure you want to delete this prompt template?"));
    question->addButton(_text(&AppLocalizationsMessages::cancel, "Cancel"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("cancel"));
    QPushButton *remove = question->addButton(_text(&AppLocalizationsMessages::managePromptsDelete, "Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("delete"));
    // The theme's error colour keeps 4.5:1 on the button face of each theme.
    ThemedStyle::set(remove, QStringLiteral("QPushButton { color: {error}; }"));
    // Copied now because the answer arrives after this method has returned; the template asked
    // about is the one removed, whatever _activeId holds by then.
    const QString id = *_activeId;
    connect(question, &QMessageBox::buttonClicked, this, [this, remove, id](QAbstractButton *clicked) {
        // buttonClicked reports Cancel too, so only a click on the delete button goes on.
        if (clicked != remove)
            return;
        _localPrompts.erase(std::remove_if(_localPrompts.begin(), _localPrompts.end(),
                                           [&](const AIPromptTemplate &t) { return t.id == id; }),
                            _localPrompts.end());
        // The list is rebuilt before another template is chosen, so that _selectPrompt() can mark
        // a row that exists. When the last template goes, the editor turns to a new prompt instead
        // of staying on the deleted one.
        _buildList();
        if (_localPrompts.isEmpty())
            _startAddNewPrompt();
        else
            _selectPrompt(_localPrompts.first().id);
        if (_onSave)
            _onSave(_localPrompts);
        _showEditorPage(false);
    });
    AppTheme::apply(question, AppTheme::of(this));
    question->open();
}

// Puts a built-in template's texts, languages and looks back to their defaults, dropping languages
// the user added. _enabled is left alone, so the template stays switched on or off as it was.
void ManagePromptsDialog::_resetCurrentToDefault()
{
    if (!_isActiveDefault())
        return;
    const AIPromptTemplate builtIn = ReaderAIPromptTemplates::defaultPromptById(*_activeId);
    {
        const QSignalBlocker blocker(_nameField);
        _nameField->setText(AIPromptTemplateLocalization::getLocalizedName(this, builtIn));
    }
    _icon = builtIn.icon;
    _color = builtIn.color;
    _category = builtIn.category;
    _templates = builtIn.templates;
    _contextTemplates = builtIn.contextTemplates;
    _languages = _templates.keys();
    _languages.removeAll(QStringLiteral("en"));
    _languages.prepend(QStringLiteral("en"));
    _activeLanguage = QStringLiteral("en");
    _instructionWarnings.clear();
    _contextWarnings.clear();
    _fillFields();
    // The fields must be refilled before this call, since it reads them back and would otherwise
    // store the user's former English text over the default.
    _saveCurrentActive();
    // The stored name of a built-in is its own; the list shows it again.
    auto it = std::find_if(_localPrompts.begin(), _localPrompts.end(),
                           [&](const AIPromptTemplate &t) { return t.id == builtIn.id; });
    // The save above took the name from the field, which shows the localized one. Where that
    // differs from the built-in's own name, the own name is put back and the list reported a
    // second time.
    if (it != _localPrompts.end() && it->name != builtIn.name) {
        it->name = builtIn.name;
        if (_onSave)
            _onSave(_localPrompts);
    }
    _buildList();
}

// --- languages -----------------------------------------------------------------------------

void ManagePromptsDialog::_switchLanguageTab(const QString &code)
{
    if (code == _activeLanguage)
        return;
    // Must come before _activeLanguage changes, because the texts are filed under that language.
    _storeFieldsIntoMaps();
    _activeLanguage = code;
    // The warnings belong to the translation into the language being left, so they go with it.
    _instructionWarnings.clear();
    _contextWarnings.clear();
    _fillFields();
    _refreshEditor();
}

void ManagePromptsDialog::_addNewLanguage()
{
    // Offers the languages the template does not have yet, in the order of languageCodes(). With
    // en and ja present, the choices begin with zh_hans and skip ja.
    QStringList missing;
    for (const QString &code : languageCodes())
        if (!_languages.contains(code))
            missing << code;
    if (missing.isEmpty()) {
        _notify(_text(&AppLocalizationsMessages::managePromptsAllLanguagesAdded, "All supported languages have been added."));
        return;
    }
    auto *picker = new QDialog(this);
    picker->setObjectName(QStringLiteral("addLanguageDialog"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowTitle(_text(&AppLocalizationsMessages::managePromptsAddLanguageCopyTitle, "Add Language copy"));
    picker->setFixedWidth(300);
    auto *layout = new QVBoxLayout(picker);
    layout->addWidget(boldLabel(picker->windowTitle(), picker));
    auto *list = new QListWidget(picker);
    list->setObjectName(QStringLiteral("languageChoices"));
    for (const QString &code : std::as_const(missing)) {
        auto *item = new QListWidgetItem(languageLabel(code), list);
        // The visible label is for reading; the code under Qt::UserRole is what the click handler
        // passes on.
        item->setData(Qt::UserRole, code);
    }
    layout->addWidget(list);
    auto *cancel = new QPushButton(_text(&AppLocalizationsMessages::cancel, "Cancel"), picker);
    connect(cancel, &QPushButton::clicked, picker, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    connect(list, &QListWidget::itemClicked, this, [this, picker](QListWidgetItem *item) {
        // Read before accept(), which closes the picker and so schedules it, together with the
        // list and its items, for deletion.
        const QString code = item->data(Qt::UserRole).toString();
        picker->accept();
        _createLanguageCopy(code);
    });
    AppTheme::apply(picker, AppTheme::of(this));
    picker->open();
}

// Adds a language that starts as a copy of the English texts, ready to be edited or translated,
// and makes it the active tab. If there is no English text, the copy is empty.
void ManagePromptsDialog::_createLanguageCopy(const QString &code)
{
    // Typing goes into the maps as it happens, but this makes sure that the copy starts from what
    // the fields show now.
    _storeFieldsIntoMaps();
    _templates.insert(code, _templates.value(QStringLiteral("en")));
    _contextTemplates.insert(code, _contextTemplates.value(QStringLiteral("en")));
    if (!_languages.contains(code))
        _languages << code;
    _activeLanguage = code;
    _instructionWarnings.clear();
    _contextWarnings.clear();
    // Must come before the save, which reads the fields again: with the former language's text
    // still in them, it would overwrite the new copy.
    _fillFields();
    if (!_creatingNew)
        _saveCurrentActive();
    else
        _refreshEditor();
}

// --- placeholders --------------------------------------------------------------------------

void ManagePromptsDialog::_insertPlaceholder(const QString &placeholder)
{
    _insertInto(_instructionField, placeholder);
}

void ManagePromptsDialog::_insertContextPlaceholder(const QString &placeholder)
{
    _insertInto(_contextField, placeholder);
}

// Replaces a range of the field with the placeholder: the current selection if the field has
// focus, otherwise the remembered one, otherwise the end of the text. In "Explain this" with
// "this" selected (8 to 12), inserting {target} gives "Explain {target}" and leaves the cursor at
// 16.
void ManagePromptsDialog::_insertInto(QPlainTextEdit *field, const QString &placeholder)
{
    // Built-in texts change only by typing (or a reset).
    if (_isActiveDefault())
        return;
    const QString text = field->toPlainText();
    QTextCursor cursor = field->textCursor();
    int start = int(text.size());
    int end = start;
    const std::optional<Remembered> &remembered = field == _instructionField ? _instructionSelection : _contextSelection;
    if (field->hasFocus() && cursor.selectionStart() <= cursor.selectionEnd()) {
        start = cursor.selectionStart();
        end = cursor.selectionEnd();
    } else if (remembered && remembered->start >= 0 && remembered->start <= remembered->end
               && remembered->end <= text.size()) {
        start = remembered->start;
        end = remembered->end;
    }
    const QString updated = text.left(start) + placeholder + text.mid(end);
    // Keeps the change handler from saving in the middle of the insert; the map is updated and the
    // save made further down, after the cursor is in place. start and end are plain copies, so the
    // cursor signals sent by setPlainText() may overwrite the remembered range.
    _filling = true;
    field->setPlainText(updated);
    _filling = false;
    // setPlainText() moves the cursor to the start, so it is fetched again and put behind the
    // inserted placeholder.
    cursor = field->textCursor();
    cursor.setPosition(start + int(placeholder.size()));
    field->setTextCursor(cursor);
    (field == _instructionField ? _templates : _contextTemplates).insert(_activeLanguage, updated);
    // Gives the focus back after the button click, so typing goes on behind the placeholder and a
    // further insert uses the live cursor.
    field->setFocus();
    if (!_creatingNew)
        _saveCurrentActive();
    else
        _refreshEditor();
}

// --- translation ---------------------------------------------------------------------------

QCoro::Task<> ManagePromptsDialog::_translatePromptWithAI()
{
    // Files the shown texts first, so that the English source read below and the active language
    // are up to date.
    _storeFieldsIntoMaps();
    const QString englishInstruction = _templates.value(QStringLiteral("en"));
    const QString englishContext = _contextTemplates.value(QStringLiteral("en"));
    // A blank instruction or context is skipped without a request, and its translation is left as
    // it was.
    const bool haveInstruction = !englishInstruction.trimmed().isEmpty();
    const bool haveContext = !englishContext.trimmed().isEmpty();
    if (!haveInstruction && !haveContext) {
        _notify(_text(&AppLocalizationsMessages::managePromptsWriteEnglishFirst, "Please write the English prompt template first."));
        co_return;
    }
    // A translator set on the dialog takes precedence. Otherwise one is put together from the
    // window's services, and if those are missing it stays empty and is reported inside the try
    // block.
    Translator translate = _translator;
    if (!translate) {
        WindowNavigator *navigator = WindowNavigator::of(this);
        AIService *service = navigator ? navigator->services().aiService() : nullptr;
        AIConfigManager *config = navigator ? &navigator->services().aiConfigManager() : nullptr;
        if (service && config)
            translate = [service = QPointer<AIService>(service), config](QString prompt) {
                return askService(service, config, prompt);
            };
    }
    // The answer belongs to the template and language it was asked for,
    // whatever is shown when it arrives.
    const QString id = _activeId.value_or(QString());
    const bool wasCreatingNew = _creatingNew;
    const QString language = _activeLanguage;
    const QString languageName = languageLabel(language);
    // The user can close the dialog while an answer is awaited. This pointer turns null when the
    // dialog is destroyed and has to be checked before members are touched again.
    QPointer<ManagePromptsDialog> self(this);
    _translating = true;
    _refreshEditor();
    std::optional<QString> instruction;
    std::optional<QString> context;
    QString failure;
    try {
        // Thrown inside the try block so that a missing service takes the same road as a failed
        // request: the spinner is taken down and a message shown.
        if (!translate)
            throw std::runtime_error("AI service is not available");
        if (haveInstruction) {
            const QString prompt = ReaderAIPromptTemplates::translationInstruction(languageName, englishInstruction);
            const QString answer = co_await translate(prompt);
            // The answer is split and just its first part kept, with surrounding white space
            // removed, so that the rest does not end up in the template.
            instruction = extractThinkingContent(answer).first.trimmed();
        }
        // After the first await the dialog may be gone, so this second request reads local
        // variables alone.
        if (haveContext) {
            const QString prompt = ReaderAIPromptTemplates::translationInstruction(languageName, englishContext);
            const QString answer = co_await translate(prompt);
            context = extractThinkingContent(answer).first.trimmed();
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        // An empty failure text means success further down, so an exception without a message
        // needs some text to be seen as a failure.
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    }
    // From here on members are used again, so a dialog destroyed in the meantime ends the work
    // without a message.
    if (!self)
        co_return;
    _translating = false;
    // A failure in either request drops both answers: an instruction that was already translated
    // is not stored when the context fails.
    if (!failure.isEmpty()) {
        _refreshEditor();
        const AppLocalizations *texts = AppLocalizations::of(this);
        _notify(texts ? texts->managePromptsTranslateFailed(failure) : QStringLiteral("Failed to translate prompt: ") + failure);
        co_return;
    }
    // A part that was not requested gives no warnings.
    const QStringList instructionWarnings =
        instruction ? _placeholderCountWarnings(englishInstruction, *instruction) : QStringList();
    const QStringList contextWarnings = context ? _placeholderCountWarnings(englishContext, *context) : QStringList();
    // A translation with wrong placeholder counts is stored as well; the warnings ask the user to
    // look it over instead of discarding it.
    _storeTranslation(id, wasCreatingNew, language, instruction, context, instructionWarnings, contextWarnings);
    _refreshEditor();
    // The success message is held back when there are warnings, since the text still needs the
    // user's attention.
    if (instructionWarnings.isEmpty() && contextWarnings.isEmpty())
        _notify(_text(&AppLocalizationsMessages::managePromptsTranslated, "Prompt translated successfully!"), false);
}

void ManagePromptsDialog::_storeTranslation(const QString &id, bool wasCreatingNew, const QString &language,
                                            const std::optional<QString> &instruction,
                                            const std::optional<QString> &context,
                                            const QStringList &instructionWarnings, const QStringList &contextWarnings)
{
    // An answer asked for template "a" goes through the drafts only while "a" is in the editor. If
    // the user has moved on to "b", the entry of "a" is updated further down and the drafts of "b"
    // stay untouched.
    const bool stillShown = wasCreatingNew ? _creatingNew : (!_creatingNew && _activeId == id);
    if (stillShown) {
        // Must come before the inserts below: the active field may still show the old text of the
        // translated language, and storing it afterwards would overwrite the answer.
        _storeFieldsIntoMaps();
        if (instruction)
            _templates.insert(language, *instruction);
        if (context)
            _contextTemplates.insert(language, *context);
        if (!_languages.contains(language))
            _languages << language;
        // The fields are refilled only when the translated language is on screen. With another tab
        // open, the answer waits in the map and the text being typed is not disturbed.
        if (_activeLanguage == language) {
            _instructionWarnings = instructionWarnings;
            _contextWarnings = contextWarnings;
            _fillFields();
        }
        // Comes after the refill, because the save reads the fields back into the maps.
        if (!_creatingNew)
            _saveCurrentActive();
        return;
    }
    // Another template is shown now: the answer goes to its own template, if
    // that is still in the list (an unsaved new one is gone).
    if (wasCreatingNew)
        return;
    auto it = std::find_if(_localPrompts.begin(), _localPrompts.end(),
                           [&](const AIPromptTemplate &t) { return t.id == id; });
    // The template may have been deleted while the request was running; its answer is then
    // dropped.
    if (it == _localPrompts.end())
        return;
    // Written straight into the entry, as _templates and _contextTemplates now belong to a
    // different template.
    if (instruction)
        it->templates.insert(language, *instruction);
    if (context)
        it->contextTemplates.insert(language, *context);
    if (_onSave)
        _onSave(_localPrompts);
}

// --- messages and layout -------------------------------------------------------------------

void ManagePromptsDialog::_notify(const QString &message, bool copyable)
{
    CopyableSnackBar::show(this, message, std::nullopt, copyable);
}

void ManagePromptsDialog::_showEditorPage(bool editor)
{
    // Remembered in the wide layout too, so that a window narrowed later opens on the page last
    // asked for.
    _compactEditorPage = editor;
    if (_compact)
        _pages->setCurrentWidget(editor ? _editorPanel : _listPanel);
}

// Switches between the two arrangements when the width crosses compactWidth. The same panels are
// moved from one to the other, so text being typed and the drafts survive the switch.
void ManagePromptsDialog::_applyLayout()
{
    // A resize can arrive before _buildUi() has made the layout.
    if (!_wideLayout)
        return;
    const bool compact = width() < compactWidth;
    // With the mode unchanged there is nothing to move. The counts are both 0 on the first call,
    // which lets it through to place the panels even if _compact already has the right value.
    if (compact == _compact && (_pages->count() > 0 || _wideLayout->count() > 0)) {
        _refreshEditor();
        return;
    }
    _compact = compact;
    // Panels are taken out of both containers without asking where they are, since removing a
    // widget that is not there does nothing.
    _wideLayout->removeWidget(_listPanel);
    _wideLayout->removeWidget(_divider);
    _wideLayout->removeWidget(_editorPanel);
    _wideLayout->removeWidget(_pages);
    _pages->removeWidget(_listPanel);
    _pages->removeWidget(_editorPanel);
    if (compact) {
        // Undoes the fixed width of 280 from the wide layout, which sets both the minimum and the
        // maximum, so that the list can fill the page.
        _listPanel->setMinimumWidth(0);
        _listPanel->setMaximumWidth(QWIDGETSIZE_MAX);
        _listTitle->setText(_text(&AppLocalizationsMessages::managePromptsTooltip, "Manage Prompts"));
        _pages->addWidget(_listPanel);
        _pages->addWidget(_editorPanel);
        _divider->hide();
        _wideLayout->addWidget(_pages);
        _pages->show();
        _pages->setCurrentWidget(_compactEditorPage ? _editorPanel : _listPanel);
    } else {
        _pages->hide();
        _listPanel->setFixedWidth(280);
        _listTitle->setText(_text(&AppLocalizationsMessages::managePromptsListTitle, "Prompts List"));
        _wideLayout->addWidget(_listPanel);
        _wideLayout->addWidget(_divider);
        // The stretch gives the editor the width left over beside the fixed list and the divider.
        _wideLayout->addWidget(_editorPanel, 1);
        // A stacked widget hides the pages that are not current, so panels coming from it have to
        // be shown again one by one.
        _listPanel->show();
        _divider->show();
        _editorPanel->show();
    }
    // The back button and the wording of the empty hint depend on _compact, so they are brought up
    // to date after a switch.
    _refreshEditor();
}

void ManagePromptsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    _applyLayout();
}

void ManagePromptsDialog::showEvent(QShowEvent *event)
{
    // The layout is checked again on showing, so the arrangement fits the width the window has at
    // that moment.
    QDialog::showEvent(event);
    _applyLayout();
}
