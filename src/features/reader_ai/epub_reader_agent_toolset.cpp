/*
 * Offers an AI agent a set of tools for one open book and builds the prompt that asks whether the
 * book is fiction. buildTools() ties each name and description to a lambda that starts a coroutine
 * returning a JSON object. Expected refusals come back in that object, while wrong argument types
 * and a closed book raise exceptions. Chapter text is reached through _parsedChapter(), and
 * passages are registered in hooks.references so the agent can cite them. While the spoiler guard
 * is active, both searches and the paragraph reader hold back chapters after the current one. The
 * lambdas capture this, so the toolset must outlive the tools and their running calls.
 */
#include "features/reader_ai/epub_reader_agent_toolset.h"

#include "features/ai_context/book_semantic_index.h"
#include "epub/book_search_service.h"
#include "reader_stores/highlight_manager.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "services/reference_store.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <stdexcept>

using nlohmann::ordered_json;

namespace {

// toStdString() gives UTF-8, the encoding the JSON library expects in its strings.
std::string agentToolsText(const QString &text)
{
    return text.toStdString();
}

// A present, non-null argument; null counts as missing.
const ordered_json *agentToolsArg(const ordered_json &args, const char *key)
{
    // The returned pointer leads into args, so it is valid just as long as args lives and is not
    // changed.
    const auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return nullptr;
    return &*it;
}

// A JSON number truncated towards zero; absent when missing. Any other JSON
// type raises: the loop hands the model the text.
std::optional<double> agentToolsNumberArg(const ordered_json &args, const char *key)
{
    // 2.9 becomes 2 and -0.5 becomes zero. A number sent as a string, such as "5", is refused with
    // a message that names the key and the type found.
    const ordered_json *value = agentToolsArg(args, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        throw std::invalid_argument(std::string(key) + " must be a number, not " + value->type_name());
    return std::trunc(value->get<double>());
}

int agentToolsIntArg(const ordered_json &args, const char *key, int fallback, int low, int high)
{
    const std::optional<double> value = agentToolsNumberArg(args, key);
    if (!value)
        return fallback;
    // The clamp runs on the double, before the cast: 1e12 becomes high, whereas casting it
    // straight to int would be undefined. The fallback above is returned as given, without a
    // clamp.
    return int(std::clamp(*value, double(low), double(high)));
}

std::optional<QString> agentToolsStringArg(const ordered_json &args, const char *key)
{
    // Missing and null both give no value, which callers turn into an empty string. Any other type
    // raises, as with numbers.
    const ordered_json *value = agentToolsArg(args, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw std::invalid_argument(std::string(key) + " must be a string, not " + value->type_name());
    return QString::fromStdString(value->get<std::string>());
}

const char *const kAgentQueryError = "query must be a non-empty string";

} // namespace

EpubReaderAgentToolset::EpubReaderAgentToolset(EpubV2Resolver *resolver,
                                               std::function<QString(const QString &)> chapterTitle, Book book,
                                               std::function<int()> currentSpineIndex, bool allowNavigation,
                                               Sources sources)
    : _resolver(resolver), _chapterTitle(std::move(chapterTitle)), _book(std::move(book)),
      _currentSpineIndex(std::move(currentSpineIndex)), _allowNavigation(allowNavigation),
      _sources(std::move(sources))
{
}

EpubV2Resolver *EpubReaderAgentToolset::resolver() const
{
    // May be null, so callers have to check before use.
    return _resolver.data();
}

QStringList EpubReaderAgentToolset::spine() const
{
    // A closed book gives an empty list instead of an exception, so the contents, position and
    // book info tools still answer. Tools that need chapter text go through _openResolver(), which
    // throws.
    return _resolver ? _resolver->spine() : QStringList();
}

QString EpubReaderAgentToolset::currentChapterPath() const
{
    const QStringList paths = spine();
    if (paths.isEmpty())
        return {};
    // Index 12 in a spine of 10 gives the last entry, 9. The empty spine has to be ruled out
    // first, because the clamp would otherwise have an upper bound of -1.
    return paths.value(std::clamp(currentSpineIndex(), 0, int(paths.size()) - 1));
}

QString EpubReaderAgentToolset::chapterTitle(const QString &path) const
{
    return _chapterTitle ? _chapterTitle(path) : QString();
}

QString EpubReaderAgentToolset::leadingCodePoints(const QString &text, int count)
{
    qsizetype at = 0;
    // A full surrogate pair is taken as one step of two units, so the cut cannot fall inside it; a
    // lone surrogate counts as one. For a pair followed by "ab", count 2 returns three units.
    for (int taken = 0; taken < count && at < text.size(); ++taken)
        at += (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(at);
}

QString EpubReaderAgentToolset::snippetOf(const QString &text, int count)
{
    // The ellipsis is added just when something was cut, so a shortened result is one character
    // longer than count.
    const QString head = leadingCodePoints(text, count);
    return head.size() < text.size() ? head + QStringLiteral("…") : text;
}

EpubV2Resolver &EpubReaderAgentToolset::_openResolver() const
{
    // Coroutines call this again after a co_await instead of keeping the reference, since the book
    // may be closed while they are suspended.
    if (!_resolver)
        throw std::runtime_error("The book is no longer open.");
    return *_resolver;
}

QCoro::Task<std::shared_ptr<const EpubNode>> EpubReaderAgentToolset::_parsedChapter(QString path) const
{
    // This copy lives in the coroutine frame and is checked again after the wait. Callers can tell
    // two outcomes apart: a null root means the chapter could not be read, an exception means the
    // book is gone.
    QPointer<EpubV2Resolver> book = _resolver;
    if (!book)
        throw std::runtime_error("The book is no longer open.");
    std::shared_ptr<const EpubNode> root;
    // A cached chapter is returned without suspending. A failure here gives null, just like a
    // failed parse below.
    if (book->isChapterCached(path)) {
        try {
            root = book->getChapter(path);
        } catch (...) {
            root.reset();
        }
        co_return root;
    }
    try {
        QFuture<std::shared_ptr<const EpubNode>> parsing = book->getChapterAsync(path);
        root = co_await parsing;
    } catch (...) {
        // A chapter that cannot be read contributes nothing.
        root.reset();
    }
    // The parse may have outlasted the book. Without this check a closed book would look like a
    // single unreadable chapter.
    if (!book)
        throw std::runtime_error("The book is no longer open.");
    co_return root;
}

QCoro::Task<QList<QPair<int, QString>>> EpubReaderAgentToolset::_paragraphsOf(QString path) const
{
    QCoro::Task<std::shared_ptr<const EpubNode>> parsing = _parsedChapter(path);
    const std::shared_ptr<const EpubNode> root = co_await parsing;
    QList<QPair<int, QString>> paragraphs;
    // The tree itself is not used; it shows that the chapter can be read. _openResolver() then
    // tests once more that the book is open before the paragraphs are collected. An unreadable
    // chapter gives an empty list.
    if (root)
        paragraphs = BookSearchService::collectParagraphs(path, _openResolver());
    co_return paragraphs;
}

int EpubReaderAgentToolset::_highlightCount() const
{
    if (!_sources.highlights)
        return 0;
    // An empty uuid is passed on as no uuid at all, the same way as in _getHighlights(), so both
    // ask for the same highlights.
    const std::optional<QString> uuid = _book.uuid.isEmpty() ? std::nullopt : std::optional<QString>(_book.uuid);
    int count = 0;
    for (const QString &path : spine())
        count += int(_sources.highlights->getHighlights(path, uuid).size());
    return count;
}

// --- the tools ------------------------------------------------------------------------------

QList<AgentTool> EpubReaderAgentToolset::buildTools(const TurnHooks &hooks) const
{
    // Each lambda keeps its own copy of hooks, so the caller's object may go away after this call.
    // What hooks.references points to must still exist when the search, reading and highlight
    // tools run, as they use it without a null check.
    QList<AgentTool> tools;
    tools << AgentTool{
        QStringLiteral("update_plan"),
        QStringLiteral("Publishes or revises your step-by-step plan; the reader sees it as a live checklist. Call it "
                       "before starting any multi-step task, and again with a higher completed count as steps finish "
                       "(or with revised steps when the plan changes)."),
        QStringLiteral("steps: list of short strings (required), completed: int (optional, default 0 — how many "
                       "leading steps are done)"),
        [this, hooks](const ordered_json &args) {
            // The arguments arrive by reference, while the coroutine may run on after the lambda
            // has returned. It therefore takes them by value and owns its copy.
            const ordered_json copy = args;
            return _updatePlan(hooks, copy);
        }};
    tools << AgentTool{QStringLiteral("get_toc"),
                       QStringLiteral("Lists all of the book's chapters in reading order with the reader's current "
                                      "position marked. Call this first to understand the book's structure before "
                                      "searching."),
                       QStringLiteral("(no arguments)"),
                       [this, hooks](const ordered_json &) { return _getToc(hooks); }};
    // The default of 20 in this text is what the model is told, while the one in force is the
    // fallback in _searchText(). The same holds for the defaults of the other tools: change both
    // places together.
    tools << AgentTool{
        QStringLiteral("search_text"),
        QStringLiteral("Exact/substring full-text search across the whole book. Best for character names, exact "
                       "phrases, and quotes — call it again with aliases, nicknames, or titles you discover along the "
                       "way. Returns matching paragraphs with citable reference ids."),
        QStringLiteral("query: string (required), max_results: int (optional, default 20)"),
        [this, hooks](const ordered_json &args) {
            const ordered_json copy = args;
            return _searchText(hooks, copy);
        }};
    tools << AgentTool{
        QStringLiteral("read_paragraphs"),
        QStringLiteral("Reads consecutive paragraphs from one chapter, with a citable reference id per paragraph. Use "
                       "it to read a search match in full context before citing it, or to read a scene from a known "
                       "chapter."),
        QStringLiteral("chapter_index: int (required, from get_toc/search results), start_paragraph: int (optional, "
                       "default 0), count: int (optional, default 12, max 30)"),
        [this, hooks](const ordered_json &args) {
            const ordered_json copy = args;
            return _readParagraphs(hooks, copy);
        }};
    tools << AgentTool{QStringLiteral("get_highlights"),
                       QStringLiteral("Lists the reader's own highlights and notes, in reading order. Useful for "
                                      "grounding answers in what the reader personally flagged as important."),
                       QStringLiteral("(no arguments)"),
                       [this, hooks](const ordered_json &) { return _getHighlights(hooks); }};
    tools << AgentTool{QStringLiteral("get_reading_position"),
                       QStringLiteral("Returns where the reader currently is in the book (chapter and approximate "
                                      "progress). Use this to tailor spoiler-sensitive answers."),
                       QStringLiteral("(no arguments)"),
                       [this](const ordered_json &) { return _getReadingPosition(); }};
    tools << AgentTool{
        QStringLiteral("semantic_search"),
        QStringLiteral("Meaning-based (vector) search over the book. Finds scenes and ideas described in different "
                       "words than your query — themes, moods, \"the part where they argue about money\". Complements "
                       "search_text (exact words); use both for hard questions. The index builds incrementally, so "
                       "early calls may cover only part of the book — the result says how much."),
        QStringLiteral("query: string (required — a sentence describing what you seek), top_k: int (optional, "
                       "default 8)"),
        [this, hooks](const ordered_json &args) {
            const ordered_json copy = args;
            return _semanticSearch(hooks, copy);
        }};
    tools << AgentTool{QStringLiteral("get_book_info"),
                       QStringLiteral("The book's metadata: title, author, language, size, the reader's progress, and "
                                      "how much they have highlighted."),
                       QStringLiteral("(no arguments)"),
                       [this, hooks](const ordered_json &) { return _getBookInfo(hooks); }};
    // Whether this tool is offered is settled when the list is built. Whether the guard holds is
    // asked through isGuardActive() on each call, so access granted midway reaches tools that
    // already exist.
    if (hooks.spoilerGuard)
        tools << AgentTool{
            QStringLiteral("request_unread_access"),
            QStringLiteral("Asks the reader for permission to access chapters beyond their current reading position "
                           "(spoiler-protected). Use only when read chapters genuinely cannot answer the question. "
                           "Granted access lasts for the rest of this conversation."),
            QStringLiteral("reason: string (required) — one sentence shown to the reader explaining why you need it"),
            [this, hooks](const ordered_json &args) {
                const ordered_json copy = args;
                return _requestUnreadAccess(hooks, copy);
            }};
    return tools;
}

QCoro::Task<ordered_json> EpubReaderAgentToolset::_updatePlan(TurnHooks hooks, ordered_json args) const
{
    const ordered_json *steps = agentToolsArg(args, "steps");
    if (!steps || !steps->is_array() || steps->empty())
        co_return ordered_json{{"error", "steps must be a non-empty list of strings"}};
    QStringList texts;
    // A step that is not a string is turned into text rather than failing the whole plan.
    for (const ordered_json &step : *steps)
        texts << (step.is_string() ? QString::fromStdString(step.get<std::string>()) : agentJsonText(step));
    // The count is held between 0 and the number of steps: 7 completed out of 3 steps becomes 3.
    const int completed = agentToolsIntArg(args, "completed", 0, 0, int(texts.size()));
    if (hooks.publishPlan)
        hooks.publishPlan(texts, completed);
    co_return ordered_json{{"status", "plan_updated"},
                           {"note", "The reader sees the checklist. Continue with the current step."}};
}

QCoro::Task<ordered_json> EpubReaderAgentToolset::_getToc(TurnHooks hooks) const
{
    const QStringList paths = spine();
    ordered_json chapters = ordered_json::array();
    // The index is the position in the spine, the same number that read_paragraphs expects as
    // chapter_index.
    for (int i = 0; i < paths.size(); ++i)
        chapters.push_back(ordered_json{{"index", i}, {"title", agentToolsText(chapterTitle(paths[i]))}});
    ordered_json result;
    result["chapters"] = std::move(chapters);
    result["current_chapter_index"] = currentSpineIndex();
    // The chapter list above is the same with or without the guard; the note just warns the model
    // that the text tools will refuse later chapters.
    if (hooks.isGuardActive && hooks.isGuardActive())
        result["note"] = "Spoiler protection: content tools withhold text from chapters after current_chapter_index "
                         "until the reader grants access via request_unread_access. Chapter titles are always "
                         "visible.";
    co_return result;
}

QCoro::Task<ordered_json> EpubReaderAgentToolset::_searchText(TurnHooks hooks, ordered_json args) const
{
    // A missing, null or blank query ends in the same error answer, while a query of another type
    // raises.
    const QString query = agentToolsStringArg(args, "query").value_or(QString()).trimmed();
    if (query.isEmpty())
        co_return ordered_json{{"error", kAgentQueryError}};
    const int maxResults = agentToolsIntArg(args, "max_results", 20, 1, kMaxSearchResults);
    // Guard and position are read once, before the first wait, so all hits are judged by the same
    // state even if the reader turns pages during the search.
    const bool guarded = hooks.isGuardActive && hooks.isGuardActive();
    const int current = currentSpineIndex();
    // Hits in unread chapters are dropped below, so a guarded search fetches
    // more to keep the answer full.
    const int fetch = guarded ? std::clamp(maxResults * 3, 1, kMaxSearchFetch) : maxResults;

    QList<SearchResult> hits;
    const QStringList paths = _openResolver().spine();
    // The scan ends once enough hits are collected. With the guard on, 20 wanted results allow up
    // to 60 hits, or kMaxSearchFetch if that is lower. The withheld count therefore covers the
    // hits fetched, not necessarily the whole book.
    for (int i = 0; i < paths.size() && hits.size() < fetch; ++i) {
        // The next chapter is requested before this one is awaited, so its parsing can overlap
        // with the work on the current chapter.
        if (i + 1 < paths.size())
            _openResolver().parseChapterAhead(paths[i + 1]);
        QCoro::Task<std::shared_ptr<const EpubNode>> parsing = _parsedChapter(paths[i]);
        const std::shared_ptr<const EpubNode> root = co_await parsing;
        // An unreadable chapter is passed over, and the search goes on with the rest of the book.
        if (!root)
            continue;
        BookSearchService::_searchInNode(*root, paths[i], chapterTitle(paths[i]), query, hits, fetch);
    }

    ordered_json matches = ordered_json::array();
    int withheld = 0;
    for (const SearchResult &hit : std::as_const(hits)) {
        const int chapterIndex = int(paths.indexOf(hit.chapterPath));
        // The current chapter itself is allowed: with current at 4, a hit in chapter 4 passes and
        // one in chapter 5 is counted as withheld.
        if (guarded && chapterIndex > current) {
            ++withheld;
            continue;
        }
        // The loop goes on instead of stopping, because later hits may still have to be counted as
        // withheld.
        if (int(matches.size()) >= maxResults)
            continue;
        // References are created after both checks, so withheld and surplus hits leave no entry
        // behind.
        const QString ref = hooks.references->add(hit.chapterPath, hit.chapterTitle, hit.nodeId, hit.excerpt);
        matches.push_back(ordered_json{{"ref", agentToolsText(ref)},
                                       {"chapter_index", chapterIndex},
                                       {"chapter_title", agentToolsText(hit.chapterTitle)},
                                       {"text", agentToolsText(hit.excerpt)}});
    }
    ordered_json result;
    result["query"] = agentToolsText(query);
    // The size has to be read before the next line moves the array away.
    result["match_count"] = matches.size();
    result["matches"] = std::move(matches);
    // The model learns how many hits were held back, but not their chapters or text.
    if (withheld > 0)
        result["unread_chapters"] = ordered_json{
            {"withheld_match_count", withheld},
            {"note", "These matches are in chapters beyond the reader's current position; their content is withheld "
                     "by spoiler protection. Call request_unread_access with a reason if the answer needs them."}};
    co_return result;
}

QCoro::Task<ordered_json> EpubReaderAgentToolset::_readParagraphs(TurnHooks hooks, ordered_json args) const
{
    const QStringList paths = _openResolver().spine();
    const int n = int(paths.size());
    const std::optional<double> requested = agentToolsNumberArg(args, "chapter_index");
    // Unlike the optional numbers, a bad chapter index is refused, not clamped, so the model does
    // not read a chapter it did not ask for. The test is made on the double, before the cast. With
    // 10 chapters 9.7 has already become 9 and passes, while 10 is refused; with an empty spine no
    // index passes.
    if (!requested || *requested < 0 || *requested > n - 1)
        co_return ordered_json{{"error", "chapter_index must be an integer between 0 and " + std::to_string(n - 1)
                                             + " (see get_toc)."}};
    const int chapterIndex = int(*requested);
    const int current = currentSpineIndex();
    // The guard is checked before the chapter is parsed, and the refusal gives chapter numbers but
    // no title or text.
    if (hooks.isGuardActive && hooks.isGuardActive() && chapterIndex > current)
        co_return ordered_json{
            {"error", "spoiler_protected"},
            {"note", "Chapter " + std::to_string(chapterIndex) + " is beyond the reader's current position (chapter "
                         + std::to_string(current)
                         + "). Call request_unread_access with a reason if the answer needs it."}};
    // Out-of-range values are pulled in, not refused: a start of -3 becomes 0 and a count of 0
    // becomes 1.
    const int start = agentToolsIntArg(args, "start_paragraph", 0, 0, kMaxStartParagraph);
    const int count = agentToolsIntArg(args, "count", 12, 1, kMaxParagraphs);

    const QString path = paths[chapterIndex];
    const QString title = chapterTitle(path);
    QCoro::Task<QList<QPair<int, QString>>> reading = _paragraphsOf(path);
    const QList<QPair<int, QString>> paragraphs = co_await reading;

    ordered_json items = ordered_json::array();
    qsizetype characters = 0;
    bool truncated = false;
    for (const auto &[index, text] : paragraphs) {
        // The comparison uses the paragraph's own index, the one returned as paragraph_index, so
        // the model can go on from the last index it received plus one.
        if (index < start)
            continue;
        // The limits are tested before a paragraph is added. The one that crosses the character
        // budget is still given whole, and a single huge paragraph is returned rather than
        // nothing. The flag is set just when a further paragraph was left out, so a read that ends
        // exactly at the chapter's end carries no note.
        if (int(items.size()) >= count || characters >= kParagraphCharBudget) {
            truncated = true;
            break;
        }
        // A paragraph's node id is the chapter path, an underscore and the index, so paragraph 12
        // ends in "_12". _semanticSearch() builds its ids the same way.
        const QString nodeId = path + QLatin1Char('_') + QString::number(index);
        // The reference keeps a short snippet, while the answer below carries the full paragraph.
        const QString ref = hooks.references->add(path, title, nodeId, snippetOf(text, kParagraphSnippetChars));
        items.push_back(
            ordered_json{{"ref", agentToolsText(ref)}, {"paragraph_index", index}, {"text", agentToolsText(text)}});
        characters += text.size();
    }
    ordered_json result;
    result["chapter_index"] = chapterIndex;
    result["chapter_title"] = agentToolsText(title);
    // This counts the whole chapter, not the paragraphs returned, so the model can see how much is
    // left to read.
    result["paragraph_count_in_chapter"] = paragraphs.size();
    result["paragraphs"] = std::move(items);
    if (truncated)
        result["note"] = "Output truncated; call again with a higher start_paragraph to continue reading.";
    co_return result;
}

QCoro::Task<ordered_json> EpubReaderAgentToolset::_getHighlights(TurnHooks hooks) const
{
    const std::optional<QString> uuid = _book.uuid.isEmpty() ? std::nullopt : std::optional<QString>(_book.uuid);
    const QStringList paths = spine();
    ordered_json items = ordered_json::array();
    // Going through the spine puts the highlights in chapter order. Without a highlight source the
    // loop does not start, and the answer is an empty list with a count of 0.
    for (int i = 0; i < paths.size() && _sources.highlights; ++i) {
        const QString title = chapterTitle(paths[i]);
        for (const Highlight &highlight : _sources.highlights->getHighlights(paths[i], uuid)) {
            const QString text = highlight.text.value_or(QString());
            // The reference points to the node where the highlight starts, even if the highlight
            // runs on beyond it.
            const QString ref = hooks.references->add(paths[i], title, highlight.startNodeId, text);
            ordered_json item{{"ref", agentToolsText(ref)},
                              {"chapter_index", i},
                              {"chapter_title", agentToolsText(title)},
                              {"text", agentToolsText(text)}};
            // The key is left out when the reader wrote nothing, so the model does not see an
            // empty note.
            if (highlight.note && !highlight.note->isEmpty())
                item["note"] = agentToolsText(*highlight.note);
            items.push_back(std::move(item));
        }
    }
    ordered_json result;
    result["highlight_count"] = items.size();
    result["highlights"] = std::move(items);
    co_return result;
}

QCoro::Task<ordered_json> EpubReaderAgentToolset::_getReadingPosition() const
{
    const QStringList paths = spine();
    const int n = int(paths.size());
    // An empty spine needs its own answer: the clamp below would get an upper bound of -1 and the
    // percentage would divide by zero.
    if (n == 0)
        co_return ordered_json{{"current_chapter_index", 0}, {"total_chapters", 0}, {"progress_percent", 0}};
    const int current = std::clamp(currentSpineIndex(), 0, n - 1);
    // The current chapter counts as reached in full: index 4 of 10 chapters gives 50 percent, and
    // the last chapter gives 100.
    co_return ordered_json{{"current_chapter_index", current},
                           {"current_chapter_title", agentToolsText(chapterTitle(paths[current]))},
                           {"total_chapters", n},
                           {"progress_percent", int(std::lround((current + 1) * 100.0 / n))}};
}

QCoro::Task<ordered_json> EpubReaderAgentToolset::_semanticSearch(TurnHooks hooks, ordered_json args) const
{
    const QString query = agentToolsStringArg(args, "query").value_or(QString()).trimmed();
    if (query.isEmpty())
        co_return ordered_json{{"error", kAgentQueryError}};
    const int topK = agentToolsIntArg(args, "top_k", 8, 1, kMaxSemanticResults);
    const bool guarded = hooks.isGuardActive && hooks.isGuardActive();
    // Twice as many matches are requested under the guard, 16 for a top_k of 8, because those in
    // unread chapters are dropped below.
    const int wanted = guarded ? std::clamp(topK * 2, 1, 2 * kMaxSemanticResults) : topK;
    const int current = currentSpineIndex();
    const QStringList paths = _openResolver().spine();

    // Starting from "unavailable" lets a missing index give the same answer as an index that
    // reports no model: the advice to use search_text.
    BookSemanticSearchOutcome outcome;
    outcome.modelUnavailable = true;
    // A book without a uuid is looked up by its title instead.
    BookSemanticIndex *index = _sources.semanticIndexFor
                                   ? _sources.semanticIndexFor(_book.uuid.isEmpty() ? _book.title : _book.uuid)
                                   : nullptr;
    if (index) {
        const std::optional<QString> uuid =
            _book.uuid.isEmpty() ? std::nullopt : std::optional<QString>(_book.uuid);
        const std::optional<QString> author =
            _book.author.isEmpty() ? std::nullopt : std::optional<QString>(_book.author);
        const QString title = _book.title;
        // The local copies stay in the coroutine frame for as long as the search is suspended.
        const std::function<QString(const QString &)> titleOf = _chapterTitle;
        QCoro::Task<BookSemanticSearchOutcome> searching =
            index->search(uuid, title, author, &_openResolver(), titleOf, query, wanted);
        outcome = co_await searching;
    }
    if (outcome.modelUnavailable)
        co_return ordered_json{{"error", "semantic_unavailable"},
                               {"note", "The local embedding model is not downloaded (the reader can enable it in AI "
                                        "settings). Use search_text instead."}};

    ordered_json matches = ordered_json::array();
    int withheld = 0;
    for (const SemanticMatch &hit : std::as_const(outcome.matches)) {
        const int chapterIndex = int(paths.indexOf(hit.chapterPath));
        if (guarded && chapterIndex > current) {
            ++withheld;
            continue;
        }
        // As in _searchText(), surplus matches are skipped without ending the loop, so the
        // withheld count stays complete for the matches fetched.
        if (int(matches.size()) >= topK)
            continue;
        // The text is shortened here, and the same snippet goes into both the reference and the
        // answer. For the full passage the model can call read_paragraphs with the chapter index.
        const QString snippet = snippetOf(hit.text, kSemanticSnippetChars);
        const QString nodeId = hit.chapterPath + QLatin1Char('_') + QString::number(hit.paragraphIndex);
        const QString ref = hooks.references->add(hit.chapterPath, hit.chapterTitle, nodeId, snippet);
        // The similarity is rounded to three decimals, so 0.81267 is sent as 0.813.
        matches.push_back(ordered_json{{"ref", agentToolsText(ref)},
                                       {"chapter_index", chapterIndex},
                                       {"chapter_title", agentToolsText(hit.chapterTitle)},
                                       {"similarity", std::round(hit.score * 1000.0) / 1000.0},
                                       {"text", agentToolsText(snippet)}});
    }
    ordered_json result;
    result["query"] = agentToolsText(query);
    result["match_count"] = matches.size();
    result["matches"] = std::move(matches);
    if (withheld > 0)
        result["unread_chapters"] = ordered_json{
            {"withheld_match_count", withheld},
            {"note", "These matches are in chapters beyond the reader's current position; withheld by spoiler "
                     "protection. Call request_unread_access with a reason if the answer needs them."}};
    // The entry appears while chapters are still unindexed. This tells the model that few or no
    // matches may just mean the index has not got that far.
    if (outcome.indexedChapters < outcome.totalChapters)
        result["index_coverage"] = std::to_string(outcome.indexedChapters) + " of "
                                   + std::to_string(outcome.totalChapters)
                                   + " chapters indexed so far (built incrementally). Call semantic_search again to "
                                     "widen coverage.";
    co_return result;
}

QCoro::Task<ordered_json> EpubReaderAgentToolset::_getBookInfo(TurnHooks hooks) const
{
    ordered_json result;
    result["title"] = agentToolsText(_book.title);
    // Empty author and language are left out rather than sent as empty strings.
    if (!_book.author.isEmpty())
        result["author"] = agentToolsText(_book.author);
    if (!_book.language.isEmpty())
        result["language"] = agentToolsText(_book.language);
    result["total_chapters"] = spine().size();
    result["current_chapter_index"] = currentSpineIndex();
    // Counted over the same chapters and with the same uuid rule as get_highlights, so the two
    // tools agree on the number.
    result["highlight_count"] = _highlightCount();
    // Without a callback the guard counts as inactive, the same reading the other tools use.
    result["spoiler_guard_active"] = hooks.isGuardActive ? hooks.isGuardActive() : false;
    co_return result;
}

QCoro::Task<ordered_json> EpubReaderAgentToolset::_requestUnreadAccess(TurnHooks hooks, ordered_json args) const
{
    // With no active guard there is nothing to ask, so the reader is not disturbed and the model
    // can carry on.
    if (!(hooks.isGuardActive && hooks.isGuardActive()))
        co_return ordered_json{{"status", "granted"}, {"note", "Access was already granted earlier in this chat."}};
    // The reason is passed on to be shown to the reader, so a missing or blank one is replaced by
    // a general sentence instead of causing an error.
    QString reason = agentToolsStringArg(args, "reason").value_or(QString()).trimmed();
    if (reason.isEmpty())
        reason = QStringLiteral("The agent wants to look at chapters you have not read yet.");
    bool allowed = false;
    // Without a callback nobody can agree, so the answer stays "denied".
    if (hooks.requestUnreadAccess) {
        QCoro::Task<bool> asking = hooks.requestUnreadAccess(reason);
        allowed = co_await asking;
    }
    // Nothing is switched off here. The other tools go by isGuardActive(), so that callback has to
    // reflect the reader's consent for the promise in the note to hold.
    if (allowed)
        co_return ordered_json{{"status", "granted"},
                               {"note", "The reader granted access. All tools now cover the whole book for the rest "
                                        "of this conversation."}};
    co_return ordered_json{{"status", "denied"},
                           {"note", "The reader declined. Answer using only chapters up to their current position, "
                                    "say plainly that the rest is beyond where they have read, and never reveal "
                                    "unread plot details."}};
}

// --- the fiction check's prompt -------------------------------------------------------------

QCoro::Task<QString> EpubReaderAgentToolset::buildClassificationPrompt() const
{
    const QStringList paths = spine();
    QStringList titles;
    // Just the first kClassificationTitles titles are used, which bounds this part of the prompt
    // for books with many chapters.
    for (int i = 0; i < paths.size() && i < kClassificationTitles; ++i)
        titles << chapterTitle(paths[i]);
    // The second spine entry is tried first: the first is often a cover or
    // title page.
    QString sample;
    for (const int index : {1, 0, 2}) {
        // Short books have fewer candidates: with a single chapter, index 1 is skipped and index 0
        // is the one tried.
        if (index >= paths.size())
            continue;
        QCoro::Task<QList<QPair<int, QString>>> reading = _paragraphsOf(paths[index]);
        const QList<QPair<int, QString>> paragraphs = co_await reading;
        QStringList texts;
        for (const auto &paragraph : paragraphs)
            texts << paragraph.second;
        const QString text = texts.join(QLatin1Char('\n')).trimmed();
        // The first chapter with enough text wins and the remaining ones are not read. The length
        // is taken after trimming, so blank lines do not help a nearly empty page to qualify.
        if (text.size() >= kSampleWantedChars) {
            sample = text;
            break;
        }
        // If no chapter is long enough, the longest one is kept: lengths of 50, 300 and 120, all
        // below the limit, select the 300. On a tie the one tried earlier stays.
        if (text.size() > sample.size())
            sample = text;
    }
    // Cutting by code points bounds the prompt without splitting a surrogate pair. The sample may
    // also be empty, when none of the tried chapters gave any text; title and chapter names then
    // have to suffice.
    sample = leadingCodePoints(sample, kSampleMaxChars);
    QStringList lines;
    lines << QStringLiteral("Classify this book as fiction or non-fiction. Reply with exactly one word: \"fiction\" or "
                            "\"non-fiction\". If unsure, pick the more likely one.")
          << QString() << QStringLiteral("Title: ") + _book.title;
    if (!_book.author.isEmpty())
        lines << QStringLiteral("Author: ") + _book.author;
    lines << QStringLiteral("Chapter titles: ") + titles.join(QStringLiteral(" | ")) << QString()
          << QStringLiteral("Opening sample:") << sample;
    co_return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
