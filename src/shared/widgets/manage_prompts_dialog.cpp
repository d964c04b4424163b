#include "shared/widgets/manage_prompts_dialog.h"

#include "l10n/app_localizations.h"
#include "services/ai_prompt_template_localization.h"
#include "shared/widgets/prompt_template_style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString msgText(const QWidget *widget, QString (AppLocalizationsMessages::*getter)() const, const char *english)
{
    const AppLocalizations *texts = AppLocalizations::of(widget);
    return texts ? (texts->*getter)() : QString::fromUtf8(english);
}

} // namespace

QString ManagePromptsDialog::languageLabel(const QString &code)
{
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
    return names.value(code, code);
}

ManagePromptsDialog::ManagePromptsDialog(QList<AIPromptTemplate> prompts,
                                         std::function<void(QList<AIPromptTemplate>)> onSave,
                                         std::optional<QString> initialPromptId, QWidget *parent)
    : QDialog(parent), _localPrompts(std::move(prompts)), _onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("ManagePromptsDialog"));
    setWindowTitle(msgText(this, &AppLocalizationsMessages::promptManager, "Prompt Manager"));
    resize(760, 520);

    auto *root = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    root->addLayout(body, 1);

    // The list with a switch per template.
    auto *left = new QVBoxLayout;
    auto *listTitle = new QLabel(msgText(this, &AppLocalizationsMessages::managePromptsListTitle, "Prompts"), this);
    QFont titleFont = listTitle->font();
    titleFont.setBold(true);
    listTitle->setFont(titleFont);
    left->addWidget(listTitle);
    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("promptList"));
    _list->setMinimumWidth(240);
    left->addWidget(_list, 1);
    body->addLayout(left);

    // The editor of the selected template.
    auto *right = new QVBoxLayout;
    _editorTitle = new QLabel(msgText(this, &AppLocalizationsMessages::managePromptsEditTitle, "Edit Prompt"), this);
    _editorTitle->setFont(titleFont);
    right->addWidget(_editorTitle);
    _nameField = new QLineEdit(this);
    _nameField->setObjectName(QStringLiteral("promptName"));
    right->addWidget(_nameField);
    _languageTabs = new QWidget(this);
    _languageTabsLayout = new QHBoxLayout(_languageTabs);
    _languageTabsLayout->setContentsMargins(0, 4, 0, 4);
    _languageTabsLayout->setSpacing(6);
    right->addWidget(_languageTabs);
    right->addWidget(
        new QLabel(msgText(this, &AppLocalizationsMessages::managePromptsInstructionLabel, "Instruction"), this));
    _instructionField = new QPlainTextEdit(this);
    _instructionField->setObjectName(QStringLiteral("promptInstruction"));
    right->addWidget(_instructionField, 2);
    right->addWidget(new QLabel(msgText(this, &AppLocalizationsMessages::managePromptsContextLabel, "Context"), this));
    _contextField = new QPlainTextEdit(this);
    _contextField->setObjectName(QStringLiteral("promptContext"));
    right->addWidget(_contextField, 1);
    body->addLayout(right, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close =
        new QPushButton(msgText(this, &AppLocalizationsMessages::managePromptsCloseAndSave, "Close and Save"), this);
    close->setObjectName(QStringLiteral("closeAndSave"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, [this] {
        _saveCurrentActive();
        accept();
    });
    buttons->addWidget(close);
    root->addLayout(buttons);

    // Every edit is stored at once, as the owner expects.
    connect(_nameField, &QLineEdit::textEdited, this, [this] { _saveCurrentActive(); });
    connect(_instructionField, &QPlainTextEdit::textChanged, this, [this] {
        if (!_filling)
            _saveCurrentActive();
    });
    connect(_contextField, &QPlainTextEdit::textChanged, this, [this] {
        if (!_filling)
            _saveCurrentActive();
    });
    connect(_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < _localPrompts.size() && _localPrompts[row].id != _activeId.value_or(QString()))
            _selectPrompt(_localPrompts[row].id);
    });

    _buildList();
    if (!_localPrompts.isEmpty()) {
        QString first = _localPrompts.first().id;
        if (initialPromptId)
            for (const AIPromptTemplate &t : std::as_const(_localPrompts))
                if (t.id == *initialPromptId)
                    first = t.id;
        _selectPrompt(first);
    } else {
        _nameField->setEnabled(false);
        _instructionField->setEnabled(false);
        _contextField->setEnabled(false);
    }
}

void ManagePromptsDialog::_buildList()
{
    const QSignalBlocker blocker(_list);
    _list->clear();
    const QColor text = palette().color(QPalette::WindowText);
    for (const AIPromptTemplate &t : std::as_const(_localPrompts)) {
        auto *item = new QListWidgetItem(_list);
        auto *row = new QWidget(_list);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 4, 8, 4);
        auto *icon = new QLabel(row);
        icon->setPixmap(PromptTemplateStyle::icon(PromptTemplateStyle::iconForName(t.icon), 18,
                                                  QColor::fromRgba(PromptTemplateStyle::colorForName(t.color)))
                            .pixmap(18, 18));
        layout->addWidget(icon);
        auto *name = new QLabel(AIPromptTemplateLocalization::getLocalizedName(this, t), row);
        name->setObjectName(QStringLiteral("promptRowName"));
        QPalette namePalette = name->palette();
        namePalette.setColor(QPalette::WindowText, t.enabled ? text : QColor(text.red(), text.green(), text.blue(), 120));
        name->setPalette(namePalette);
        layout->addWidget(name, 1);
        auto *toggle = new QCheckBox(row);
        toggle->setObjectName(QStringLiteral("enabled_") + t.id);
        toggle->setChecked(t.enabled);
        const QString id = t.id;
        connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) { _setPromptEnabled(id, on); });
        layout->addWidget(toggle);
        item->setSizeHint(row->sizeHint());
        _list->setItemWidget(item, row);
    }
    for (int i = 0; i < _localPrompts.size(); ++i)
        if (_activeId && _localPrompts[i].id == *_activeId)
            _list->setCurrentRow(i);
}

QCheckBox *ManagePromptsDialog::enabledSwitch(const QString &id) const
{
    return _list->findChild<QCheckBox *>(QStringLiteral("enabled_") + id);
}

void ManagePromptsDialog::_selectPrompt(const QString &id)
{
    auto it = std::find_if(_localPrompts.cbegin(), _localPrompts.cend(),
                           [&](const AIPromptTemplate &t) { return t.id == id; });
    if (it == _localPrompts.cend())
        return;
    _activeId = id;
    _templates = it->templates;
    _contextTemplates = it->contextTemplates;
    _languages = _templates.keys();
    _languages.removeAll(QStringLiteral("en"));
    _languages.prepend(QStringLiteral("en"));
    _activeLanguage = QStringLiteral("en");
    {
        const QSignalBlocker blocker(_nameField);
        _nameField->setText(AIPromptTemplateLocalization::getLocalizedName(this, *it));
    }
    _fillFields();
    _buildLanguageTabs();
    const int row = int(it - _localPrompts.cbegin());
    if (_list->currentRow() != row) {
        const QSignalBlocker blocker(_list);
        _list->setCurrentRow(row);
    }
}

void ManagePromptsDialog::_fillFields()
{
    _filling = true;
    _instructionField->setPlainText(_templates.value(_activeLanguage));
    _contextField->setPlainText(_contextTemplates.value(_activeLanguage));
    _filling = false;
}

void ManagePromptsDialog::_buildLanguageTabs()
{
    while (QLayoutItem *item = _languageTabsLayout->takeAt(0)) {
        delete item->widget();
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
    }
    _languageTabsLayout->addStretch(1);
}

void ManagePromptsDialog::_storeFieldsIntoMaps()
{
    const QString instruction = _instructionField->toPlainText();
    const QString context = _contextField->toPlainText();
    if (!instruction.isEmpty() || _templates.contains(_activeLanguage))
        _templates.insert(_activeLanguage, instruction);
    if (!context.isEmpty() || _contextTemplates.contains(_activeLanguage))
        _contextTemplates.insert(_activeLanguage, context);
}

void ManagePromptsDialog::_switchLanguageTab(const QString &code)
{
    if (code == _activeLanguage)
        return;
    _storeFieldsIntoMaps();
    _activeLanguage = code;
    _fillFields();
    _buildLanguageTabs();
}

void ManagePromptsDialog::_saveCurrentActive()
{
    if (!_activeId)
        return;
    auto it = std::find_if(_localPrompts.begin(), _localPrompts.end(),
                           [&](const AIPromptTemplate &t) { return t.id == *_activeId; });
    if (it == _localPrompts.end())
        return;
    _storeFieldsIntoMaps();
    AIPromptTemplate updated = *it;
    const QString name = _nameField->text().trimmed();
    updated.name = name.isEmpty()
        ? msgText(this, &AppLocalizationsMessages::managePromptsUntitledPrompt, "Untitled Prompt")
        : name;
    updated.templates = _templates;
    updated.contextTemplates = _contextTemplates;
    *it = updated;
    if (_onSave)
        _onSave(_localPrompts);
}

void ManagePromptsDialog::_setPromptEnabled(const QString &id, bool enabled)
{
    auto it = std::find_if(_localPrompts.begin(), _localPrompts.end(),
                           [&](const AIPromptTemplate &t) { return t.id == id; });
    if (it == _localPrompts.end() || it->enabled == enabled)
        return;
    *it = it->copyWith(std::nullopt, std::nullopt, enabled);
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
