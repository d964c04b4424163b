#pragma once

#include "services/ai_tooling.h"
#include "services/reference_store.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class EpubReaderAgentToolset;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// Runs the reader agent's tools by hand against the open book, without a
// model: pick a tool, fill its arguments in a form or as JSON, run it, read
// the JSON result and the references the runs minted. Its references and
// tool list are its own; nothing is withheld and every request is granted.
class ReaderToolTestView : public QWidget
{
    Q_OBJECT
public:
    struct FieldSpec
    {
        QString name;
        QString label;
        QString hint;
        QString initial;
        enum class Type { Text, Number, List } type = Type::Text;
        int fallback = 0; // Number: used when the text is not a whole number
    };
    // The argument fields of a tool (none for tools without arguments).
    static QList<FieldSpec> fieldsFor(const QString &tool);

    explicit ReaderToolTestView(std::shared_ptr<EpubReaderAgentToolset> toolset, QWidget *parent = nullptr);

    void selectTool(const QString &name);
    QString selectedTool() const;
    QStringList toolNames() const;
    void setField(const QString &name, const QString &text);
    void setJsonInput(bool json);
    bool isJsonInput() const { return _jsonInput; }
    void setRawJson(const QString &text);
    QString rawJson() const;
    // The form's arguments as the tool gets them.
    nlohmann::ordered_json formArguments() const;
    // Runs the selected tool (ignored while a run is in progress).
    QCoro::Task<> runTool();
    // Puts the id into a "ref" field of the form, else on the clipboard.
    void fillRef(const QString &id);

    bool isRunning() const { return _running; }
    const std::optional<nlohmann::ordered_json> &lastResult() const { return _result; }
    QString lastError() const { return _error; }
    const ReferenceStore &references() const { return *_refs; }
    // The last short message shown (copy confirmations).
    QString lastMessage() const { return _message; }

signals:
    void runFinished();

private:
    void _rebuildForm();
    void _rewriteJson();
    void _showOutput();
    void _showReferences();
    void _showMessage(const QString &text, int ms);
    const AgentTool *_tool() const;

    std::shared_ptr<EpubReaderAgentToolset> _toolset;
    std::shared_ptr<ReferenceStore> _refs = std::make_shared<ReferenceStore>();
    QList<AgentTool> _tools;
    int _selected = 0;
    QHash<QString, QLineEdit *> _fields;
    bool _jsonInput = false;
    bool _running = false;
    std::optional<nlohmann::ordered_json> _result;
    QString _error;
    QString _message;

    QComboBox *_picker = nullptr;
    QLabel *_description = nullptr;
    QPushButton *_formMode = nullptr;
    QPushButton *_jsonMode = nullptr;
    QStackedWidget *_inputStack = nullptr;
    QWidget *_form = nullptr;
    QFormLayout *_formLayout = nullptr;
    QPlainTextEdit *_json = nullptr;
    QPushButton *_run = nullptr;
    QWidget *_output = nullptr;
    QVBoxLayout *_outputLayout = nullptr;
    QWidget *_refsBox = nullptr;
    QVBoxLayout *_refsLayout = nullptr;
    QLabel *_toast = nullptr;
};
