#pragma once

#include "services/ai_prompt_template.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QWidget;

// The editor of the user's prompt templates: a list with an on/off switch
// per template, and for the selected one its name and, per language, its
// instruction and context texts. It works on a copy of the list and hands
// the whole list to onSave after every change (the owner stores it); "Close
// and Save" closes it. Built-in templates keep their ids; their names come
// back from the built-ins when the list is loaded again.
class ManagePromptsDialog : public QDialog
{
    Q_OBJECT
public:
    ManagePromptsDialog(QList<AIPromptTemplate> prompts, std::function<void(QList<AIPromptTemplate>)> onSave,
                        std::optional<QString> initialPromptId = std::nullopt, QWidget *parent = nullptr);

    const QList<AIPromptTemplate> &localPrompts() const { return _localPrompts; }
    std::optional<QString> activePromptId() const { return _activeId; }
    QString activeLanguage() const { return _activeLanguage; }
    QStringList languages() const { return _languages; }

    void _selectPrompt(const QString &id);
    void _setPromptEnabled(const QString &id, bool enabled);
    void _switchLanguageTab(const QString &code);
    // Stores the form into the active template and calls onSave.
    void _saveCurrentActive();

    QLineEdit *nameField() const { return _nameField; }
    QPlainTextEdit *instructionField() const { return _instructionField; }
    QPlainTextEdit *contextField() const { return _contextField; }
    // The switch of a template's list row.
    QCheckBox *enabledSwitch(const QString &id) const;

    // Language code → the name the dialog shows ("ja" → "Japanese (日本語)").
    static QString languageLabel(const QString &code);

private:
    void _buildList();
    void _buildLanguageTabs();
    void _storeFieldsIntoMaps();
    void _fillFields();

    QList<AIPromptTemplate> _localPrompts;
    std::function<void(QList<AIPromptTemplate>)> _onSave;
    std::optional<QString> _activeId;
    QMap<QString, QString> _templates;
    QMap<QString, QString> _contextTemplates;
    QStringList _languages;
    QString _activeLanguage = QStringLiteral("en");
    bool _filling = false;

    QListWidget *_list = nullptr;
    QLineEdit *_nameField = nullptr;
    QPlainTextEdit *_instructionField = nullptr;
    QPlainTextEdit *_contextField = nullptr;
    QWidget *_languageTabs = nullptr;
    QHBoxLayout *_languageTabsLayout = nullptr;
    QLabel *_editorTitle = nullptr;
};
