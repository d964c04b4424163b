/*
 * Turns source text into coloured spans: a language name is resolved to a definition file, the
 * file is loaded once for the whole process, and the code is lexed line by line into byte ranges
 * that become UTF-16 spans. Loaded definitions sit behind a mutex and are shared by all
 * highlighters, while finished answers and the resume point belong to one instance and have no
 * lock. The lexer reports through formatters that append to one buffer, which is emptied before
 * each line. The resume point is saved before an unfinished last line is lexed, so growing code
 * can continue from there.
 */
#include "shared/code/code_highlighter.h"

#include "core/utils/log_categories.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/highlightstate.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include <exception>
#include <map>
#include <vector>

namespace {

// Language names and aliases (lower case) to language files. The files
// marked ours are bundled: the library has no TypeScript, Kotlin, Swift or
// YAML of its own.
struct LanguageEntry
{
    const char *file;
    bool ours;
};

// Built on the first call and constant afterwards, so the references and iterators callers take
// from it stay valid.
const QHash<QString, LanguageEntry> &languageTable()
{
    static const QHash<QString, LanguageEntry> table = [] {
        QHash<QString, LanguageEntry> t;
        // Keys must be lower case, because the lookup lowers the name it is given. A repeated
        // alias would replace the earlier entry.
        auto add = [&t](std::initializer_list<const char *> names, const char *file, bool ours = false) {
            for (const char *name : names)
                t.insert(QString::fromLatin1(name), LanguageEntry{file, ours});
        };
        add({"js", "javascript", "jsx", "mjs", "cjs", "node"}, "javascript.lang");
        add({"ts", "typescript", "tsx", "mts"}, "typescript.lang", true);
        add({"py", "python", "python3", "py3", "gyp"}, "python.lang");
        add({"sh", "bash", "shell", "console", "shellsession", "ksh"}, "sh.lang");
        add({"zsh"}, "zsh.lang");
        add({"c", "h"}, "c.lang");
        add({"cpp", "c++", "cc", "cxx", "hpp", "hh", "hxx", "h++"}, "cpp.lang");
        add({"java"}, "java.lang");
        add({"go", "golang"}, "go.lang");
        add({"rust", "rs"}, "rust.lang");
        add({"json", "jsonc", "json5"}, "json.lang");
        add({"yaml", "yml"}, "yaml.lang", true);
        add({"sql", "mysql", "postgresql", "postgres", "sqlite", "plsql"}, "sql.lang");
        add({"html", "htm", "xhtml"}, "html.lang");
        add({"xml", "svg", "xsd", "xsl", "xslt", "plist", "rss", "atom"}, "xml.lang");
        add({"css"}, "css.lang");
        add({"kotlin", "kt", "kts"}, "kotlin.lang", true);
        add({"swift"}, "swift.lang", true);
        add({"ruby", "rb", "gemspec", "podspec", "thor", "irb"}, "ruby.lang");
        add({"php", "php3", "php4", "php5", "php7", "php8"}, "php.lang");
        return t;
    }();
    return table;
}

// The table is keyed by alias, not by file, so this scans the values; the first match will do
// because all aliases from one `add` carry the same flag.
bool isOurs(const QString &file)
{
    for (const LanguageEntry &entry : languageTable()) {
        if (file == QLatin1String(entry.file))
            return entry.ours;
    }
    return false;
}

// The loaded language definitions. They depend only on the files, so one
// set serves the whole process; a loaded state is read-only while lexing.
class LanguageDefinitions
{
public:
    static LanguageDefinitions &instance()
    {
        static LanguageDefinitions definitions;
        return definitions;
    }

    // The lock is held through the load, so two threads that ask for one file load it once. A
    // failure is stored as a null state as well: the file is not tried again, and later callers
    // get null at once.
    srchilite::HighlightStatePtr stateFor(const QString &file)
    {
        QMutexLocker lock(&_mutex);
        const auto it = _states.find(file);
        if (it != _states.end())
            return it->second;
        srchilite::HighlightStatePtr state;
        try {
            const QString folder = isOurs(file) ? ourFolder() : QString::fromStdString(srchilite::Settings::getDefaultDataDir());
            if (!folder.isEmpty())
                state = _manager.getHighlightState(folder.toStdString(), file.toStdString());
        } catch (const std::exception &error) {
            qCWarning(lcApp) << "Failed to load the code language" << file << ":" << error.what();
            state.reset();
        }
        _states.emplace(file, state);
        return state;
    }

private:
    LanguageDefinitions()
        : _manager(&_factory)
    {
    }

    // Our files name the library's folder in their includes, so they are
    // written out once with that folder filled in.
    QString ourFolder()
    {
        // Runs under the lock taken in stateFor(), so it must not lock the mutex itself. The
        // directory object is kept even when it is invalid, so a failed creation is not repeated;
        // the empty path then makes stateFor() skip the load.
        if (!_ourDir) {
            _ourDir = std::make_unique<QTemporaryDir>();
            if (!_ourDir->isValid())
                return {};
            const QString dataDir = QString::fromStdString(srchilite::Settings::getDefaultDataDir());
            for (const LanguageEntry &entry : languageTable()) {
                if (!entry.ours)
                    continue;
                QFile source(QStringLiteral(":/code_languages/") + QLatin1String(entry.file));
                QFile target(_ourDir->filePath(QLatin1String(entry.file)));
                // A file that cannot be copied is passed over so that the other languages are
                // still written.
                if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly))
                    continue;
                QString text = QString::fromUtf8(source.readAll());
                text.replace(QStringLiteral("@DATADIR@"), dataDir);
                target.write(text.toUtf8());
            }
        }
        return _ourDir->isValid() ? _ourDir->path() : QString();
    }

    QMutex _mutex;
    // Declared before the manager, which keeps a pointer to it: members are built in this order
    // and destroyed in reverse.
    srchilite::RegexRuleFactory _factory;
    srchilite::LangDefManager _manager;
    // Removes its folder when destroyed, so it has to live as long as definitions may still be
    // loaded from it.
    std::unique_ptr<QTemporaryDir> _ourDir;
    std::map<QString, srchilite::HighlightStatePtr> _states;
};

// The library's element names to theme classes; elements not named here
// (normal text, symbols, brackets) get no span.
QString classForElement(const std::string &element, bool markup)
{
    // A name added here also needs an entry in the element list in highlight(), or no formatter is
    // registered for it and it gets no span.
    static const std::map<std::string, QString> table = {
        {"keyword", QStringLiteral("keyword")},
        {"type", QStringLiteral("type")},
        {"usertype", QStringLiteral("type")},
        {"classname", QStringLiteral("title.class")},
        {"string", QStringLiteral("string")},
        {"specialchar", QStringLiteral("string")},
        {"valquote", QStringLiteral("string")},
        {"value", QStringLiteral("string")},
        {"regexp", QStringLiteral("regexp")},
        {"comment", QStringLiteral("comment")},
        {"todo", QStringLiteral("comment")},
        {"url", QStringLiteral("comment")},
        {"number", QStringLiteral("number")},
        {"function", QStringLiteral("title.function")},
        {"preproc", QStringLiteral("meta")},
        {"variable", QStringLiteral("variable")},
        {"attribute", QStringLiteral("attr")},
        {"property", QStringLiteral("attr")},
        {"key", QStringLiteral("attr")},
        {"keyquote", QStringLiteral("attr")},
        {"label", QStringLiteral("symbol")},
        {"predef_func", QStringLiteral("built_in")},
        {"predef_var", QStringLiteral("built_in")},
        {"selector", QStringLiteral("selector-tag")},
    };
    // Only these two names differ for markup; the others fall through to the table. A "type" is
    // thus "attr" in HTML but "type" in C++.
    if (markup) {
        // In HTML and XML the library calls tags keywords and attributes types.
        if (element == "keyword")
            return QStringLiteral("name");
        if (element == "type")
            return QStringLiteral("attr");
    }
    const auto it = table.find(element);
    return it == table.end() ? QString() : it->second;
}

// A stretch as the lexer reports it, counted in UTF-8 bytes from the start of the current line.
struct RawSpan
{
    int byteStart;
    int byteLength;
    QString highlightClass;
};

// One collector is registered per element, and all of them append to the same vector, so the spans
// of a line stay in the order the lexer reports them. The vector is borrowed and must outlive the
// collector.
class SpanCollector : public srchilite::Formatter
{
public:
    SpanCollector(std::vector<RawSpan> *out, QString highlightClass)
        : _out(out)
        , _class(std::move(highlightClass))
    {
    }

    void format(const std::string &text, const srchilite::FormatterParams *params) override
    {
        // The default formatter has an empty class, so text of unlisted elements is dropped here.
        if (_class.isEmpty() || text.empty() || !params)
            return;
        _out->push_back(RawSpan{int(params->start), int(text.size()), _class});
    }

private:
    std::vector<RawSpan> *_out;
    QString _class;
};

// Copies a state stack: the lexer changes its stack in place.
srchilite::HighlightStateStackPtr copyStack(const srchilite::HighlightStateStackPtr &stack)
{
    if (!stack)
        return srchilite::HighlightStateStackPtr(new srchilite::HighlightStateStack());
    return srchilite::HighlightStateStackPtr(new srchilite::HighlightStateStack(*stack));
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

// Where the last lexed code of a language stood after its last complete line.
struct CodeHighlighter::Progress
{
    QString languageFile;
    QString committed; // the code up to and including its last line feed
    QList<CodeSpan> spans; // the spans of `committed`
    srchilite::HighlightStatePtr state;
    srchilite::HighlightStateStackPtr stack;
};

// Defined here and not in the header because the unique_ptr to Progress needs the complete type.
CodeHighlighter::CodeHighlighter() = default;
CodeHighlighter::~CodeHighlighter() = default;

QString CodeHighlighter::languageFileFor(const QString &language)
{
    const auto it = languageTable().constFind(language.trimmed().toLower());
    return it == languageTable().constEnd() ? QString() : QString::fromLatin1(it->file);
}

namespace {

// Lexes one line and appends its spans, UTF-16 offsets from `lineStart`.
void lexLine(srchilite::SourceHighlighter &lexer, srchilite::FormatterParams &params,
             std::vector<RawSpan> &raw, const QString &line, int lineStart, QList<CodeSpan> &out)
{
    raw.clear();
    const QByteArray bytes = line.toUtf8();
    // Reported starts must count from this line, not from the previous one.
    params.start = 0;
    lexer.highlightParagraph(std::string(bytes.constData(), size_t(bytes.size())));
    if (raw.empty())
        return;
    // Byte offset → UTF-16 offset within the line.
    std::vector<int> utf16Of(size_t(bytes.size()) + 1, line.size());
    int byte = 0;
    for (int i = 0; i < line.size(); ++i) {
        const char32_t c = line.at(i).unicode();
        int units = 1;
        int length = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        // A surrogate pair is one character of 4 bytes but two UTF-16 units, so the loop also has
        // to step over the second unit.
        if (line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            length = 4;
            units = 2;
        }
        for (int k = 0; k < length && byte + k < int(utf16Of.size()); ++k)
            utf16Of[size_t(byte + k)] = i;
        byte += length;
        i += units - 1;
    }
    for (const RawSpan &span : raw) {
        const int byteEnd = std::min(span.byteStart + span.byteLength, int(bytes.size()));
        if (span.byteStart < 0 || span.byteStart >= byteEnd)
            continue;
        int start = utf16Of[size_t(span.byteStart)];
        int end = utf16Of[size_t(byteEnd)];
        // Blanks at the edges are cut off; those between two spans of one class are taken back in
        // by the merge below.
        while (start < end && isBlank(line.at(start)))
            ++start;
        while (end > start && isBlank(line.at(end - 1)))
            --end;
        if (start >= end)
            continue;
        CodeSpan spanOut{lineStart + start, end - start, span.highlightClass};
        // Joins a span to the one before when both have the same class and only blanks lie
        // between: 0 with length 8 and 9 with length 3 become 0 with length 12. The earlier span
        // may be from a previous line; the gap then begins before `lineStart`, the test fails, and
        // spans are not joined across lines.
        if (!out.isEmpty()) {
            CodeSpan &last = out.last();
            const int gapStart = last.start + last.length;
            bool onlyBlanks = gapStart <= spanOut.start && last.highlightClass == spanOut.highlightClass;
            for (int p = gapStart; onlyBlanks && p < spanOut.start; ++p)
                onlyBlanks = p >= lineStart && isBlank(line.at(p - lineStart));
            if (onlyBlanks) {
                last.length = spanOut.start + spanOut.length - last.start;
                continue;
            }
        }
        out.append(spanOut);
    }
}

} // namespace

QList<CodeSpan> CodeHighlighter::highlight(const QString &language, const QString &code)
{
    const QString file = languageFileFor(language);
    if (file.isEmpty() || code.isEmpty())
        return {};
    // Keyed by file rather than by the name given, so "py" and "python" share an answer.
    const CacheKey key{file, code};
    if (const auto it = _cache.constFind(key); it != _cache.constEnd())
        return *it;

    // A null state is not cached in this instance; the shared definitions already remember the
    // failure.
    srchilite::HighlightStatePtr mainState = LanguageDefinitions::instance().stateFor(file);
    if (!mainState)
        return {};

    // Declared before the formatters, which hold its address.
    std::vector<RawSpan> raw;
    const bool markup = file == QLatin1String("xml.lang") || file == QLatin1String("html.lang");
    srchilite::FormatterManager formatters(srchilite::FormatterPtr(new SpanCollector(&raw, {})));
    for (const char *element : {"keyword", "type", "usertype", "classname", "string", "specialchar", "valquote",
                                "value", "regexp", "comment", "todo", "url", "number", "function", "preproc",
                                "variable", "attribute", "property", "key", "keyquote", "label", "predef_func",
                                "predef_var", "selector"}) {
        formatters.addFormatter(element, srchilite::FormatterPtr(new SpanCollector(&raw, classForElement(element, markup))));
    }
    srchilite::SourceHighlighter lexer(mainState);
    srchilite::FormatterParams params;
    lexer.setFormatterManager(&formatters);
    lexer.setFormatterParams(&params);
    // Optimizing would buffer adjacent parts of one element and hand them over as one. Here each
    // part comes with its own start, and lexLine() does the joining.
    lexer.setOptimize(false);

    QList<CodeSpan> spans;
    int position = 0;
    // Code that extends what was lexed last by whole lines goes on from there.
    if (_progress && _progress->languageFile == file && !_progress->committed.isEmpty()
        && code.startsWith(_progress->committed)) {
        // After "int a;\nint" the committed part is the first 7 characters, so for "int a;\nint
        // b;" lexing starts at 7 and only "int b;" is read. The stack is copied because the lexer
        // would otherwise change the saved one.
        spans = _progress->spans;
        position = int(_progress->committed.size());
        lexer.setCurrentState(_progress->state);
        lexer.setStateStack(copyStack(_progress->stack));
    }

    try {
        // `<=` matters for code that ends in a line feed: the extra pass at the very end finds no
        // further feed and saves the progress. The loop ends through that branch or an exception.
        while (position <= code.size()) {
            const qsizetype feed = code.indexOf(QLatin1Char('\n'), position);
            if (feed < 0) {
                // The last line: its spans count, the state after it does not
                // (more of it may still come).
                if (!_progress)
                    _progress = std::make_unique<Progress>();
                // Replaces whatever was saved before, so switching between two growing blocks
                // costs a full lex each time but does not change the result.
                _progress->languageFile = file;
                _progress->committed = code.left(position);
                _progress->spans = spans;
                _progress->state = lexer.getCurrentState();
                _progress->stack = copyStack(lexer.getStateStack());
                if (position < code.size())
                    lexLine(lexer, params, raw, code.mid(position), position, spans);
                break;
            }
            QString line = code.mid(position, feed - position);
            // The carriage return is kept from the lexer, while `position` still advances past it,
            // so later offsets stay true to `code`.
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            lexLine(lexer, params, raw, line, position, spans);
            position = int(feed) + 1;
        }
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "Failed to highlight code in" << language << ":" << error.what();
        // The saved point may come from the run that failed, so it is dropped. Nothing is cached
        // either, and the next call starts from the first line.
        _progress.reset();
        return {};
    }

    // Growing code adds a new key at every step, so the cache is emptied whole at 64 entries. The
    // resume point is separate and survives this.
    if (_cache.size() >= 64)
        _cache.clear();
    _cache.insert(key, spans);
    return spans;
}
