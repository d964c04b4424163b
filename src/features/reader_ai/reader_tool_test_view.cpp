/*
 * Builds a widget that lists the agent's tools, turns form fields or raw JSON into an arguments
 * object, awaits the chosen tool's handler and shows its result or error. Data flows one way, from
 * form to JSON: a form change regenerates the JSON text, while edits to the JSON text never reach
 * the form. Picking a tool rebuilds the fields, and a run passes through runTool, then the output
 * and reference panels, then runFinished. The selected index ties the picker to the tool list, so
 * both must keep the same order. The reference store is shared with the tools through the hooks.
 */
#include "features/reader_ai/reader_tool_test_view.h"

#include "core/utils/log_categories.h"
#include "core/theme/themed_style.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using nlohmann::ordered_json;

namespace {

// The scale multiplies the label's own point size, so 1.2 turns a 10 pt font into a 12 pt heading.
QLabel *toolTestHeading(const QString &text, QWidget *parent, qreal scale = 1.0)
{
    auto *label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * scale);
    label->setFont(bold);
    return label;
}

// Indents by two spaces and leaves non-ASCII text readable. The replace handler swaps malformed
// UTF-8 for a replacement character, where the default handler would throw out of the display
// code.
QString toolTestPretty(const ordered_json &value)
{
    return QString::fromStdString(value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

} // namespace

// Matches the exact tool name. A tool with arguments needs an entry here, otherwise the form says
// it takes none and sends an empty object. The initializers are positional: name, label, hint,
// initial text, type, fallback. Initial fills the field when the form is built, while fallback
// stands in later for unusable text, so a cleared max_results is still sent as 20.
QList<ReaderToolTestView::FieldSpec> ReaderToolTestView::fieldsFor(const QString &tool)
{
    using Type = FieldSpec::Type;
    if (tool == QLatin1String("search_text"))
        return {{"query", "Query", "Keyword or phrase", "", Type::Text, 0},
                {"max_results", "Max Results", "Default: 20", "20", Type::Number, 20}};
    if (tool == QLatin1String("read_paragraphs"))
        return {{"chapter_index", "Chapter Index", "e.g. 0, 1, ...", "0", Type::Number, 0},
                {"start_paragraph", "Start Paragraph Index", "Default: 0", "0", Type::Number, 0},
                {"count", "Paragraphs Count", "Default: 12", "12", Type::Number, 12}};
    if (tool == QLatin1String("semantic_search"))
        return {{"query", "Query Sentence", "Meaning-based query", "", Type::Text, 0},
                {"top_k", "Top K matches", "Default: 8", "8", Type::Number, 8}};
    if (tool == QLatin1String("request_unread_access"))
        return {{"reason", "Access Request Reason", "Why access is needed", "Testing tool access.", Type::Text, 0}};
    if (tool == QLatin1String("update_plan"))
        return {{"steps", "Steps List (Comma separated)", "Step A, Step B, ...", "Step 1, Step 2, Step 3", Type::List, 0},
                {"completed", "Completed Steps Count", "e.g. 0, 1", "0", Type::Number, 0}};
    return {};
}

ReaderToolTestView::ReaderToolTestView(std::shared_ptr<EpubReaderAgentToolset> toolset, QWidget *parent)
    : QWidget(parent), _toolset(std::move(toolset))
{
    setObjectName(QStringLiteral("readerToolTestView"));
    // With a null toolset the tool list stays empty, and the rest of the view still builds with
    // nothing to run.
    if (_toolset) {
        EpubReaderAgentToolset::TurnHooks hooks;
        // Sharing the store, not a copy of it, is what lets the reference panel read what the
        // tools put there.
        hooks.references = _refs;
        hooks.spoilerGuard = true; // so request_unread_access is listed
        // The guard counts as enabled for listing the tools, yet reports itself inactive when
        // asked.
        hooks.isGuardActive = [] { return false; };
        hooks.publishPlan = [](const QStringList &steps, int completed) {
            qCInfo(lcAi).noquote() << QStringLiteral("[ToolTest] onPlanUpdate: [") + steps.join(QStringLiteral(", "))
                                          + QStringLiteral("], completed=") + QString::number(completed);
        };
        // The reason is taken by value so that it lives in the coroutine frame, and the lambda
        // captures nothing that could go out of scope before the task is done.
        hooks.requestUnreadAccess = [](QString reason) -> QCoro::Task<bool> {
            qCInfo(lcAi).noquote() << QStringLiteral("[ToolTest] requestUnreadAccess: ") + reason;
            co_return true;
        };
        _tools = _toolset->buildTools(hooks);
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *page = new QWidget(scroll);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(8);
    ReaderChromeStyle::applyThemePalette(this);
    ThemedStyle::set(page, QStringLiteral("QLabel { color: {onSurface}; }"));
    const QString muted = QStringLiteral("color: {onSurfaceVariant};");

    column->addWidget(toolTestHeading(QStringLiteral("Tool Calling Tester"), page, 1.2));
    auto *subtitle = new QLabel(QStringLiteral("Admin Mode · Live EPUB Reader Tools"), page);
    ThemedStyle::set(subtitle, muted);
    column->addWidget(subtitle);

    _picker = new QComboBox(page);
    _picker->setObjectName(QStringLiteral("toolTestPicker"));
    // Items go in list order, so a picker index is also an index into the tool list.
    for (const AgentTool &tool : std::as_const(_tools))
        _picker->addItem(tool.name);
    column->addWidget(_picker);

    auto *card = new QFrame(page);
    card->setObjectName(QStringLiteral("toolTestDescription"));
    ThemedStyle::set(card, QStringLiteral("#toolTestDescription { border: 1px solid {outlineVariant}; border-radius: 12px; }"));
    auto *cardLayout = new QVBoxLayout(card);
    _description = new QLabel(card);
    _description->setWordWrap(true);
    // Plain text keeps angle brackets in a tool's description from being read as markup.
    _description->setTextFormat(Qt::PlainText);
    cardLayout->addWidget(_description);
    column->addWidget(card);

    auto *argsRow = new QHBoxLayout;
    argsRow->addWidget(toolTestHeading(QStringLiteral("Arguments"), page), 1);
    _formMode = new QPushButton(QStringLiteral("Form"), page);
    _jsonMode = new QPushButton(QStringLiteral("JSON"), page);
    for (QPushButton *b : {_formMode, _jsonMode}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        argsRow->addWidget(b);
    }
    _formMode->setChecked(true);
    // Qt emits clicked for user action but not for setChecked, so setJsonInput can check a button
    // without calling itself again.
    connect(_formMode, &QPushButton::clicked, this, [this] { setJsonInput(false); });
    connect(_jsonMode, &QPushButton::clicked, this, [this] { setJsonInput(true); });
    column->addLayout(argsRow);

    // Page order matters: setJsonInput selects the form as page 0 and the JSON editor as page 1.
    _inputStack = new QStackedWidget(page);
    _form = new QWidget(_inputStack);
    _formLayout = new QFormLayout(_form);
    _formLayout->setContentsMargins(0, 0, 0, 0);
    _inputStack->addWidget(_form);
    _json = new QPlainTextEdit(_inputStack);
    _json->setObjectName(QStringLiteral("toolTestJson"));
    _json->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _json->setMinimumHeight(120);
    _inputStack->addWidget(_json);
    column->addWidget(_inputStack);

    _run = new QPushButton(QStringLiteral("Run Tool"), page);
    _run->setObjectName(QStringLiteral("toolTestRun"));
    ThemedStyle::set(_run, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border-radius: 18px;"
                                          " padding: 8px; border: none; }"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // task object.
    connect(_run, &QPushButton::clicked, this, [this] { runTool(); });
    column->addWidget(_run);

    column->addWidget(toolTestHeading(QStringLiteral("Execution Output"), page));
    _output = new QWidget(page);
    _outputLayout = new QVBoxLayout(_output);
    _outputLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_output);

    _refsBox = new QWidget(page);
    _refsLayout = new QVBoxLayout(_refsBox);
    _refsLayout->setContentsMargins(0, 8, 0, 0);
    column->addWidget(_refsBox);
    column->addStretch(1);

    // Parented to the view and not to the scrolled page, so a message stays in sight wherever the
    // page is scrolled.
    _toast = new QLabel(this);
    _toast->setObjectName(QStringLiteral("toolTestMessage"));
    ThemedStyle::set(_toast, QStringLiteral("#toolTestMessage { background: {inverseSurface}; color: {onInverseSurface};"
                                            " border-radius: 8px; padding: 8px 12px; }"));
    _toast->hide();
    outer->addWidget(_toast);

    scroll->setWidget(page);
    // Index 0 puts the scroll area above the message label already in the layout, and the stretch
    // gives it all spare height.
    outer->insertWidget(0, scroll, 1);

    // Connected only after the picker is filled, because adding the first item already changes the
    // current index. The first form is therefore built by the direct call below.
    connect(_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index == _selected)
            return;
        _selected = index;
        _rebuildForm();
    });
    _rebuildForm();
    _showOutput();
    _showReferences();
}

// Returns null when there are no tools, so callers must check. The pointer stays valid because the
// list is assigned only in the constructor.
const AgentTool *ReaderToolTestView::_tool() const
{
    return _selected >= 0 && _selected < _tools.size() ? &_tools[_selected] : nullptr;
}

QStringList ReaderToolTestView::toolNames() const
{
    QStringList out;
    for (const AgentTool &tool : _tools)
        out << tool.name;
    return out;
}

QString ReaderToolTestView::selectedTool() const
{
    const AgentTool *tool = _tool();
    return tool ? tool->name : QString();
}

// Goes through the picker so that its signal updates the selected index and the form. Unknown
// names are ignored, and naming the current tool again keeps the text already typed.
void ReaderToolTestView::selectTool(const QString &name)
{
    const int index = toolNames().indexOf(name);
    if (index >= 0)
        _picker->setCurrentIndex(index);
}

// Replaces the fields with the selected tool's and finishes by regenerating the JSON, which
// discards whatever was typed for the previous tool in either input.
void ReaderToolTestView::_rebuildForm()
{
    // removeRow also deletes the row's widgets, so the field map holds dangling pointers until it
    // is cleared just below.
    while (_formLayout->rowCount() > 0)
        _formLayout->removeRow(0);
    _fields.clear();
    const AgentTool *tool = _tool();
    if (tool)
        _description->setText(tool->description + QStringLiteral("\n\nParams: ")
                              + (tool->parameters.isEmpty() ? QStringLiteral("None") : tool->parameters));
    const QList<FieldSpec> specs = fieldsFor(tool ? tool->name : QString());
    if (specs.isEmpty())
        _formLayout->addRow(new QLabel(QStringLiteral("This tool takes no arguments."), _form));
    for (const FieldSpec &spec : specs) {
        auto *field = new QLineEdit(spec.initial, _form);
        field->setObjectName(QStringLiteral("toolTestField_") + spec.name);
        field->setPlaceholderText(spec.hint);
        // textEdited fires for typing but not for setText, which is why code that sets a field
        // must call _rewriteJson itself.
        connect(field, &QLineEdit::textEdited, this, [this] { _rewriteJson(); });
        _formLayout->addRow(spec.label, field);
        _fields.insert(spec.name, field);
    }
    _rewriteJson();
}

void ReaderToolTestView::setField(const QString &name, const QString &text)
{
    if (QLineEdit *field = _fields.value(name)) {
        field->setText(text);
        _rewriteJson();
    }
}

// Walks the same specs that built the form, so keys come out in field order. A spec without a live
// field falls back to its initial text.
ordered_json ReaderToolTestView::formArguments() const
{
    ordered_json args = ordered_json::object();
    const AgentTool *tool = _tool();
    for (const FieldSpec &spec : fieldsFor(tool ? tool->name : QString())) {
        const QString text = _fields.contains(spec.name) ? _fields.value(spec.name)->text() : spec.initial;
        switch (spec.type) {
        case FieldSpec::Type::Text:
            args[spec.name.toStdString()] = text.toStdString();
            break;
        case FieldSpec::Type::Number: {
            bool ok = false;
            // Surrounding spaces are accepted, so " 5 " gives 5. Empty text, "2.5" and values too
            // large for an int fail and use the fallback. Negative numbers pass through unchanged.
            const int value = text.trimmed().toInt(&ok);
            args[spec.name.toStdString()] = ok ? value : spec.fallback;
            break;
        }
        case FieldSpec::Type::List: {
            ordered_json list = ordered_json::array();
            // Blank parts are dropped: "A, , B" becomes ["A","B"], and an empty field becomes an
            // empty array.
            for (const QString &part : text.split(QLatin1Char(','))) {
                const QString step = part.trimmed();
                if (!step.isEmpty())
                    list.push_back(step.toStdString());
            }
            args[spec.name.toStdString()] = list;
            break;
        }
        }
    }
    return args;
}

void ReaderToolTestView::_rewriteJson()
{
    _json->setPlainText(toolTestPretty(formArguments()));
}

// Every switch to JSON, even when already in that mode, regenerates the text from the form and
// loses manual edits. Call this before setRawJson, not after. Switching back to the form does not
// import the JSON.
void ReaderToolTestView::setJsonInput(bool json)
{
    _jsonInput = json;
    if (json)
        _rewriteJson();
    _inputStack->setCurrentIndex(json ? 1 : 0);
    (json ? _jsonMode : _formMode)->setChecked(true);
}

// Stores the text without parsing it or changing the mode, so it has an effect only if JSON input
// is on when runTool reads it.
void ReaderToolTestView::setRawJson(const QString &text)
{
    _json->setPlainText(text);
}

QString ReaderToolTestView::rawJson() const
{
    return _json->toPlainText();
}

// Collects the arguments, awaits the handler and publishes either a result or an error. Arguments
// that fail to parse skip the handler, in which case runFinished is emitted before this call
// returns, so listeners must be connected beforehand.
QCoro::Task<> ReaderToolTestView::runTool()
{
    const AgentTool *tool = _tool();
    if (_running || !tool)
        co_return;
    // Tracks whether the view still exists, since it can be destroyed while the handler is
    // suspended.
    QPointer<ReaderToolTestView> self(this);
    _running = true;
    _result.reset();
    _error.clear();
    _run->setText(QStringLiteral("Executing..."));
    // With the old result and error cleared and the running flag set, this adds no placeholder to
    // the output area.
    _showOutput();
    ordered_json args;
    QString invalid;
    if (_jsonInput) {
        try {
            args = ordered_json::parse(rawJson().toStdString());
            // Valid JSON of another kind is refused too: [1] reports "not array". Empty text
            // already fails in the parser.
            if (!args.is_object())
                invalid = QStringLiteral("the arguments must be a JSON object, not ") + QString::fromUtf8(args.type_name());
        } catch (const std::exception &error) {
            invalid = QString::fromUtf8(error.what());
        }
    } else {
        args = formArguments();
    }
    // Outcomes stay in locals until the view is known to be alive, because members must not be
    // touched before that check.
    std::optional<ordered_json> result;
    QString failure;
    if (!invalid.isEmpty()) {
        failure = QStringLiteral("Invalid JSON arguments: ") + invalid;
    } else {
        // The handler's list outlives this run even if the view goes.
        const AgentTool::Handler handler = tool->handler;
        // Covers both an exception thrown by the call itself and one rethrown by co_await.
        try {
            QCoro::Task<ordered_json> call = handler(args);
            result = co_await call;
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
    }
    // The flag drops before the panels refresh and the signal goes out, so a runFinished listener
    // can start the next run straight away.
    _running = false;
    _result = result;
    _error = failure;
    _run->setText(QStringLiteral("Run Tool"));
    _showOutput();
    _showReferences();
    emit runFinished();
}

void ReaderToolTestView::_showOutput()
{
    while (QLayoutItem *item = _outputLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Neither result nor error means idle or running, and only the idle state gets the hint text.
    if (!_result && _error.isEmpty()) {
        if (_running)
            return;
        auto *empty = new QLabel(QStringLiteral("No tool execution results yet.\nSelect a tool, fill parameters, and run."),
                                 _output);
        ThemedStyle::set(empty, QStringLiteral("color: {onSurfaceVariant};"));
        _outputLayout->addWidget(empty);
        return;
    }
    if (!_error.isEmpty()) {
        auto *error = new QLabel(_error, _output);
        error->setObjectName(QStringLiteral("toolTestError"));
        error->setWordWrap(true);
        error->setTextFormat(Qt::PlainText);
        ThemedStyle::set(error, QStringLiteral("color: {error};"));
        _outputLayout->addWidget(error);
        return;
    }
    auto *head = new QHBoxLayout;
    head->addWidget(new QLabel(QStringLiteral("JSON Output"), _output), 1);
    auto *copy = new QToolButton(_output);
    copy->setObjectName(QStringLiteral("toolTestCopyOutput"));
    copy->setText(QStringLiteral("⧉"));
    copy->setToolTip(QStringLiteral("Copy JSON Output"));
    copy->setAutoRaise(true);
    // The result is certain to hold a value here, since the earlier branches returned for every
    // other combination.
    const QString text = toolTestPretty(*_result);
    // The text is captured by value, so the button copies the JSON it was shown with, whatever the
    // result member holds by then.
    connect(copy, &QToolButton::clicked, this, [this, text] {
        QApplication::clipboard()->setText(text);
        _showMessage(QStringLiteral("Copied output to clipboard"), 1000);
    });
    head->addWidget(copy);
    _outputLayout->addLayout(head);
    auto *box = new QPlainTextEdit(text, _output);
    box->setObjectName(QStringLiteral("toolTestOutput"));
    box->setReadOnly(true);
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    box->setMinimumHeight(220);
    _outputLayout->addWidget(box);
}

// Rebuilds the whole panel from the store. Nothing in this class empties the store, so the panel
// covers the view's lifetime and not just the last run.
void ReaderToolTestView::_showReferences()
{
    while (QLayoutItem *item = _refsLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    _refsLayout->addWidget(toolTestHeading(
        QStringLiteral("Reference IDs (Minted: ") + QString::number(_refs->refs().size()) + QStringLiteral(")"),
        _refsBox));
    auto *hint = new QLabel(QStringLiteral("Tap to copy or fill parameter"), _refsBox);
    ThemedStyle::set(hint, QStringLiteral("color: {onSurfaceVariant};"));
    _refsLayout->addWidget(hint);
    if (_refs->refs().isEmpty()) {
        auto *none = new QLabel(
            QStringLiteral("No references minted yet. Run a search or semantic_search tool to mint references."),
            _refsBox);
        none->setWordWrap(true);
        _refsLayout->addWidget(none);
        return;
    }
    for (const AgentReference &ref : _refs->refs()) {
        auto *card = new QPushButton(_refsBox);
        card->setObjectName(QStringLiteral("toolTestRefCard"));
        ThemedStyle::set(card, QStringLiteral("#toolTestRefCard { border: 1px solid {outlineVariant}; border-radius: 10px;"
                                              " text-align: left; background: transparent; }"));
        auto *row = new QVBoxLayout(card);
        row->setContentsMargins(10, 6, 10, 6);
        auto *id = toolTestHeading(ref.id + QStringLiteral("  ·  ") + ref.chapterTitle, card);
        row->addWidget(id);
        auto *snippet = new QLabel(ref.snippet, card);
        snippet->setTextFormat(Qt::PlainText);
        ThemedStyle::set(snippet, QStringLiteral("color: {onSurfaceVariant};"));
        // Cuts the snippet to one line of at most 520 pixels, measured in the label's font, so a
        // long passage cannot stretch the card.
        const QFontMetrics metrics(snippet->font());
        snippet->setText(metrics.elidedText(ref.snippet, Qt::ElideRight, 520));
        row->addWidget(snippet);
        // A push button sizes itself from its own text and icon, not from labels laid out inside
        // it, so the height is set by hand. Two labels 17 pixels high give 17 + 17 + 16 = 50,
        // where the 16 covers the 12 pixels of vertical margins and some spacing.
        card->setMinimumHeight(id->sizeHint().height() + snippet->sizeHint().height() + 16);
        // Copied because the click can come long after the loop's reference is gone.
        const QString refId = ref.id;
        connect(card, &QPushButton::clicked, this, [this, refId] { fillRef(refId); });
        _refsLayout->addWidget(card);
    }
}

void ReaderToolTestView::fillRef(const QString &id)
{
    const QString quoted = QStringLiteral("Copied reference ID \"") + id + QStringLiteral("\"");
    if (QLineEdit *field = _fields.value(QStringLiteral("ref"))) {
        field->setText(id);
        _rewriteJson();
        _showMessage(quoted + QStringLiteral(" to parameter field"), 2000);
        return;
    }
    QApplication::clipboard()->setText(id);
    _showMessage(quoted + QStringLiteral(" to clipboard"), 2000);
}

// Also remembers the text for lastMessage, which keeps it after the label is hidden.
void ReaderToolTestView::_showMessage(const QString &text, int ms)
{
    _message = text;
    _toast->setText(text);
    _toast->show();
    QPointer<QLabel> toast(_toast);
    // The timer hides the label only if it still shows this text, so a 2000 ms message replaced
    // after 500 ms does not take the newer one down with it. Passing the view as context cancels
    // the callback if the view is destroyed.
    QTimer::singleShot(ms, this, [this, toast, text] {
        if (toast && _toast->text() == text)
            _toast->hide();
    });
}
