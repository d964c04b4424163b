#pragma once

#include "core/utils/write_failure.h"
#include "services/ai_prompt_template.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppLocalizationsMessages;
class Clock;
class FlowLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The editor of the user's prompt templates: a list grouped by category
// ("Reading", then "System") with an on/off switch per template, and for the
// selected one its name, icon, colour, category and, per language, its
// instruction and context texts, with placeholder buttons, an AI translation
// of the English texts and, for built-ins, a reset.
//
// It works on a copy of the list. An existing template is stored at every
// change (onSave gets the whole list); a template being created is stored
// only by "Save Prompt". Closing keeps what was stored and drops an unsaved
// new template. Wide dialogs show the list beside the editor; narrow ones
// (under 650 px) a list page and an editor page. A built-in template's name
// and looks are shown but not offered for change: every load takes them
// from the built-in template.
class ManagePromptsDialog : public QDialog
{
    Q_OBJECT
public:
    // Sends one prompt to the window's AI and answers its text.
    using Translator = std::function<QCoro::Task<QString>(QString prompt)>;

    ManagePromptsDialog(QList<AIPromptTemplate> prompts, std::function<void(QList<AIPromptTemplate>)> onSave,
                        std::optional<QString> initialPromptId = std::nullopt, QWidget *parent = nullptr);
    ~ManagePromptsDialog() override;

    // The dialog's size on a screen of that size.
    static QSize dialogSize(const QSize &screen);
    static constexpr int compactWidth = 650;
    // Language code → the name the dialog shows ("ja" → "Japanese (日本語)").
    static QString languageLabel(const QString &code);
    // The twelve languages a template may carry, in the order offered.
    static const QStringList &languageCodes();
    // One line per placeholder of the source whose count differs in the translation.
    static QStringList _placeholderCountWarnings(const QString &source, const QString &translated);

    // Tells, over the dialog, that the list its owner was given could not
    // be stored, and why; the edits stay in the dialog to be stored with
    // the next change.
    void showSaveFailure(const WriteFailure &failure);

    // The translation request (the window's AI service by default) and the
    // clock of new template ids (the window's by default).
    void setTranslator(Translator translator) { _translator = std::move(translator); }
    void setClock(const Clock *clock) { _clock = clock; }

    const QList<AIPromptTemplate> &localPrompts() const { return _localPrompts; }
    std::optional<QString> activePromptId() const { return _activeId; }
    bool isCreatingNew() const { return _creatingNew; }
    QString activeLanguage() const { return _activeLanguage; }
    QStringList languages() const { return _languages; }
    QStringList instructionWarnings() const { return _instructionWarnings; }
    QStringList contextWarnings() const { return _contextWarnings; }
    bool isTranslating() const { return _translating; }
    bool isCompact() const { return _compact; }
    bool isShowingEditorPage() const { return _compactEditorPage; }
    // The list's rows as shown: "# Reading" for a header, else the template id.
    QStringList listRows() const;

    void _selectPrompt(const QString &id);
    void _startAddNewPrompt(const QString &category = QStringLiteral("reading"));
    // Stores the form into the active template and calls onSave.
    void _saveCurrentActive();
    void _saveNewPrompt();
    // Asks first; the question is the child "deletePromptConfirmation".
    void _deleteCurrentActive();
    void _resetCurrentToDefault();
    void _setPromptEnabled(const QString &id, bool enabled);
    // The message when every language is there, else the child "addLanguageDialog".
    void _addNewLanguage();
    void _createLanguageCopy(const QString &code);
    void _switchLanguageTab(const QString &code);
    QCoro::Task<> _translatePromptWithAI();
    void _insertPlaceholder(const QString &placeholder);
    void _insertContextPlaceholder(const QString &placeholder);

    QLineEdit *nameField() const { return _nameField; }
    QPlainTextEdit *instructionField() const { return _instructionField; }
    QPlainTextEdit *contextField() const { return _contextField; }
    QComboBox *iconBox() const { return _iconBox; }
    QComboBox *colorBox() const { return _colorBox; }
    // The switch of a template's list row.
    QCheckBox *enabledSwitch(const QString &id) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Remembered
    {
        int start = 0;
        int end = 0;
    };

    void _buildUi();
    QWidget *_buildForm();
    QWidget *_insertRow(const QStringList &placeholders, bool withTranslate, QPlainTextEdit *field);
    void _buildList();
    void _markActiveRow();
    // Section headings and names take the dialog's current colours: a
    // theme switch reaches rows built before it.
    void _applyListColours();
    void _applyNameLook();
    void _buildLanguageTabs();
    void _refreshEditor();
    void _applyLayout();
    void _showEditorPage(bool editor);
    void _storeFieldsIntoMaps();
    void _fillFields();
    // Says so under the instruction while it has no "{target}".
    void _updateTargetNotice();
    void _insertInto(QPlainTextEdit *field, const QString &placeholder);
    bool _isActiveDefault() const;
    void _notify(const QString &message, bool copyable = true);
    QString _text(QString (AppLocalizationsMessages::*getter)() const, const char *english) const;
    void _storeTranslation(const QString &id, bool wasCreatingNew, const QString &language,
                           const std::optional<QString> &instruction, const std::optional<QString> &context,
                           const QStringList &instructionWarnings, const QStringList &contextWarnings);

    QList<AIPromptTemplate> _localPrompts;
    std::function<void(QList<AIPromptTemplate>)> _onSave;
    std::optional<QString> _activeId;
    bool _creatingNew = false;
    bool _compact = false;
    bool _compactEditorPage = false;
    QString _icon = QStringLiteral("chat");
    QString _color = QStringLiteral("blue");
    bool _enabled = true;
    QString _category = QStringLiteral("reading");
    QMap<QString, QString> _templates;
    QMap<QString, QString> _contextTemplates;
    QStringList _languages{QStringLiteral("en")};
    QString _activeLanguage = QStringLiteral("en");
    bool _filling = false;
    bool _translating = false;
    QStringList _instructionWarnings;
    QStringList _contextWarnings;
    // The last valid selection of each template field, for the insert
    // buttons (a click on one takes the focus and may drop the selection).
    std::optional<Remembered> _instructionSelection;
    std::optional<Remembered> _contextSelection;
    Translator _translator;
    const Clock *_clock = nullptr;

    QWidget *_body = nullptr;
    QHBoxLayout *_wideLayout = nullptr;
    QStackedWidget *_pages = nullptr;
    QWidget *_listPanel = nullptr;
    QFrame *_divider = nullptr;
    QWidget *_editorPanel = nullptr;
    QLabel *_listTitle = nullptr;
    QListWidget *_list = nullptr;
    QToolButton *_backButton = nullptr;
    QLabel *_editorTitle = nullptr;
    QLabel *_emptyHint = nullptr;
    QWidget *_form = nullptr;
    QComboBox *_iconBox = nullptr;
    QLineEdit *_nameField = nullptr;
    QComboBox *_colorBox = nullptr;
    QToolButton *_readingChip = nullptr;
    QToolButton *_systemChip = nullptr;
    QWidget *_languageTabs = nullptr;
    FlowLayout *_languageTabsLayout = nullptr;
    QString _shownTabs;
    QLabel *_instructionWarningBox = nullptr;
    QPlainTextEdit *_instructionField = nullptr;
    QLabel *_targetNotice = nullptr;
    QLabel *_contextWarningBox = nullptr;
    QPlainTextEdit *_contextField = nullptr;
    QPushButton *_translateButton = nullptr;
    QWidget *_translateSpinner = nullptr;
    QPushButton *_resetButton = nullptr;
    QPushButton *_saveNewButton = nullptr;
    QToolButton *_deleteButton = nullptr;
    QPointer<QWidget> _helpTip;
};
