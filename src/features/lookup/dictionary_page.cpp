/*
 * Draws a panel that shows what dictionaries, an AI answer and saved records hold on the selected
 * text. A look-up splits the selection into tokens, keeps them in members and calls _rebuild(),
 * which discards the drawn widgets and builds new ones from those members; a click changes a
 * member and takes the same path. Look-ups are coroutines, so after a wait a run checks that the
 * page still exists and that no newer run has begun. AI answers are kept by trimmed term, apart
 * from the tokens, and so outlast a change of word. setContext() has to come before a look-up,
 * which reads its text and language from there.
 */
#include "features/lookup/dictionary_page.h"

#include "shared/markdown/app_streamdown.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "language/dictionary/wiktionary_formatter.h"
#include "language/dictionary/dictionary_manager.h"
#include "features/lookup/menu_icon_button.h"
#include "features/lookup/saved_lookup_card.h"
#include "features/lookup/sign_in_prompt_bubble.h"
#include "features/lookup/wiktionary_gloss_view.h"
#include "l10n/app_localizations.h"
#include "language/text/japanese_number_words.h"
#include "language/text/part_of_speech_labels.h"
#include "services/ai_answer_utils.h"
#include "services/ai_stream.h"
#include "services/reader_ai_prompt_templates.h"
#include "core/database/database_error.h"
#include "shared/widgets/annotation_text_block.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "shared/widgets/scheme_colors.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The same colour as the #DAA520 written out in the style sheets below; change them together. This
// form is for rgba() and for icon colours.
const QColor goldenrod(0xDA, 0xA5, 0x20);

// A card that toggles when clicked anywhere outside its buttons.
class TapFrame : public QFrame
{
public:
    // onTap may be empty; the release handler tests it before the call.
    explicit TapFrame(std::function<void()> onTap, QWidget *parent = nullptr)
        : QFrame(parent)
        , _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The tap counts on release, with the left button and the pointer still over the card, so
    // pressing and then sliding off cancels it. A button on the card accepts its own mouse events,
    // which is why a click there does not reach this handler.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The callback can rebuild the page and so discard this very card. _rebuild() uses
        // deleteLater(), so the card still exists when the base handler runs on the next line.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _onTap;
};

// Three colours stand for the whole theme: themes that agree in surface, onSurface and primary
// count as the same one, and changeEvent() does not rebuild between them. A colour that starts to
// matter for the built widgets belongs in this key.
QString builtThemeKey(const AppThemeData &theme)
{
    return theme.colorScheme.surface.name(QColor::HexArgb) + theme.colorScheme.onSurface.name(QColor::HexArgb) +
           theme.colorScheme.primary.name(QColor::HexArgb);
}

// Has no parent at first; the layout it is added to gives it one. Wrapping is on by default, so
// callers that want one line, such as pills and the title, switch it off themselves.
QLabel *label(const QString &text, int pixelSize, bool bold = false, bool italic = false)
{
    auto *l = new QLabel(text);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setItalic(italic);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}

// Style sheets take the alpha as a whole number up to 255, so the opacity is scaled and cut down:
// goldenrod at 0.1 gives 25.5 and becomes rgba(218,165,32,25), and 0.18 gives 45.
QString rgba(QColor color, qreal opacity)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(int(opacity * 255));
}

// With a plain shadow the frame draws its line in the foreground colour, so the colour rule is
// what tints it.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    ThemedStyle::set(line, QStringLiteral("color: {onSurface/0.12};"));
    return line;
}

// The word that AI answers are stored under: a token with surface "ran" and base form "run" gives
// "run", so inflected forms of one word share an answer. Without a base form the surface serves.
QString termOf(const AnalyzedToken &token)
{
    return token.baseForm.isEmpty() ? token.surface : token.baseForm;
}

} // namespace

// _saved is built from _deps, so _deps has to be declared before it in the class, as members are
// initialised in that order. Its user id is asked through a function, which answers "guest" when
// the window supplies none.
DictionaryPage::DictionaryPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , _deps(std::move(dependencies))
    , _saved(new SavedLookups(_deps.database,
                              _deps.currentUserId ? _deps.currentUserId
                                                  : std::function<QString()>([] { return QStringLiteral("guest"); }),
                              _deps.lookupManager, this))
{
    setObjectName(QStringLiteral("dictionaryPage"));
    // Children take their text colour from the page's rules: a window with a
    // style sheet polishes them with the application palette.
    ThemedStyle::set(this, QStringLiteral("#dictionaryPage QWidget { color: {onSurface}; }"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    _root->setSpacing(0);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    ThemedStyle::set(_scroll, ThemedStyle::transparentScrollArea());
    _root->addWidget(_scroll, 1);
    // Saved AI texts are copied into the answers on show, except for a term that is being
    // generated: its stream appends to the same entry, and a saved text put there would be mixed
    // with the new pieces.
    connect(_saved, &SavedLookups::changed, this, [this] {
        for (auto it = _saved->savedAiTexts().constBegin(); it != _saved->savedAiTexts().constEnd(); ++it)
            if (!_aiGenerating.value(it.key()))
                _aiResponses.insert(it.key(), it.value());
        _rebuild();
    });
    // Comes last because it uses _root, _scroll and _saved. It gives the page a header and an
    // empty state before the first look-up.
    _rebuild();
}

// Streams are cancelled here, while the members their handlers use still exist; the map destroys
// them afterwards.
DictionaryPage::~DictionaryPage()
{
    for (auto &[term, stream] : _aiSubscriptions)
        if (stream)
            stream->cancel();
}

// Only redraws: the tokens of the last look-up stay until lookupDictionary() replaces them. _saved
// gets the context first, because the rebuild asks it which records match.
void DictionaryPage::setContext(const SelectionLookupContext &context)
{
    _context = context;
    _saved->setContext(context);
    _rebuild();
}

// True when the trimmed selection has text, holds dictionary characters and is in a language with
// supported dictionaries. A selection of blanks alone fails at the first test. Whether a
// dictionary is installed is not asked here; handleDictButtonTap() and lookupDictionary() find
// that out for themselves.
bool DictionaryPage::selectionHasDictionaryCandidate(const SelectionLookupContext &context,
                                                     const DictionaryManager &dictionaries)
{
    const QString trimmed = context.selectedText.trimmed();
    return !trimmed.isEmpty() && DictionaryTokens::containsDictionaryCharacters(trimmed)
        && dictionaries.hasSupportedDictionaries(context.detectedLanguage);
}

// False without a manager. handleDictButtonTap() and lookupDictionary() rely on this test before
// they use the pointer.
bool DictionaryPage::selectionHasDictionaryCandidate() const
{
    return _deps.dictionaries && selectionHasDictionaryCandidate(_context, *_deps.dictionaries);
}

// The part of speech doubles as a marker: "Wiktionary" means the gloss still has to be formatted,
// and other glosses are returned as they are. The result is for showing and copying; the test for
// a saved definition compares the unformatted gloss.
QString DictionaryPage::definitionGloss(const DictionaryDefinition &definition)
{
    if (definition.partOfSpeech == QLatin1String("Wiktionary"))
        return WiktionaryFormatter::format(definition.gloss, definition.kanji);
    return definition.gloss;
}

// --- the Dict action and the look-up run ---------------------------------------------------

QCoro::Task<> DictionaryPage::handleDictButtonTap()
{
    // The page can be deleted while this coroutine waits. The pointer then turns null, so it is
    // tested after each wait that is followed by more work on the page. The page opens and the
    // look-up starts only if a dictionary of the language is installed or the options dialog
    // answered true.
    QPointer<DictionaryPage> self(this);
    if (!selectionHasDictionaryCandidate())
        co_return;
    DictionaryManager *dictionaries = _deps.dictionaries;
    // The list of dictionaries is read a few lines down, so it has to be loaded before that if it
    // is still empty.
    if (dictionaries->resources().isEmpty())
        co_await dictionaries->loadResources();
    if (!self)
        co_return;
    // Copied once, so that the checks before and after the dialog ask about the same language even
    // if the context changes while it is open.
    const DetectedLanguage language = _context.detectedLanguage;
    bool ready = false;
    for (const AppDictionary &dictionary : dictionaries->getDictionariesForLanguage(language)) {
        const bool installed = co_await dictionaries->isDictionaryDownloaded(dictionary);
        if (!self)
            co_return;
        // One installed dictionary is enough, so the rest are not asked.
        if (installed) {
            ready = true;
            break;
        }
    }
    if (!ready) {
        bool accepted = false;
        if (_deps.openDictionaryOptions)
            accepted = co_await _deps.openDictionaryOptions(language, true);
        if (!self)
            co_return;
        ready = accepted;
        // A dialog that did not answer true may still have left a dictionary installed, for
        // example when the user downloaded one and then pressed close. The installed state is
        // therefore asked again before giving up.
        if (!ready) {
            for (const AppDictionary &dictionary : dictionaries->getDictionariesForLanguage(language)) {
                const bool installed = co_await dictionaries->isDictionaryDownloaded(dictionary);
                if (!self)
                    co_return;
                if (installed) {
                    ready = true;
                    break;
                }
            }
        }
    }
    if (!ready || !self)
        co_return;
    // Asked for before the look-up, so that the page can be seen with its spinner while the
    // look-up runs.
    emit showRequested();
    co_await lookupDictionary();
}

QCoro::Task<> DictionaryPage::lookupDictionary()
{
    // Each run takes a number, and a later run makes the earlier ones outdated. If run 1 is
    // waiting when run 2 starts, the counter stands at 2; run 1 wakes, finds that its 1 no longer
    // matches and leaves without touching the members, which by then belong to run 2.
    QPointer<DictionaryPage> self(this);
    const quint64 generation = ++_lookupGeneration;
    // The counter has already moved on, so a run that was still waiting will leave without
    // clearing _isLookingUp. It has to be cleared here, or the spinner would stay.
    if (!selectionHasDictionaryCandidate()) {
        _isLookingUp = false;
        _rebuild();
        emit backRequested();
        co_return;
    }
    DictionaryManager *dictionaries = _deps.dictionaries;
    const DetectedLanguage language = _context.detectedLanguage;

    // Results of the last selection go before the first wait, open cards and their resolved
    // definitions included. AI answers are not touched. With _isLookingUp set, the rebuild shows
    // only the header and the spinner.
    _isLookingUp = true;
    _tokens.clear();
    _selectedTokenIndex = 0;
    _expandedCandidates.clear();
    _candidateDefinitions.clear();
    _rebuild();

    // Both outcomes are only noted inside the try block and acted on after the last generation
    // check, so an outdated run that fails or is declined changes nothing on the page.
    bool failed = false;
    bool declined = false;
    QList<AnalyzedToken> tokens;
    QHash<QString, bool> downloaded;
    try {
        const QList<AppDictionary> installed = co_await dictionaries->getDownloadedDictionaries(language);
        if (!self || generation != _lookupGeneration)
            co_return;
        // With nothing installed the window is asked to provide a dictionary. Without such a
        // callback ok stays false, and the run counts as declined.
        if (installed.isEmpty()) {
            bool ok = false;
            if (_deps.ensureDictionaryReady)
                ok = co_await _deps.ensureDictionaryReady(language);
            if (!self || generation != _lookupGeneration)
                co_return;
            declined = !ok;
        }
        if (!declined) {
            const QList<AppDictionary> enabled = co_await dictionaries->getEnabledDictionaries(language);
            if (!self || generation != _lookupGeneration)
                co_return;
            // _buildLookupDetails() queries the dictionaries with plain calls that cannot wait, so
            // the enabled ones are initialised here, before there are tokens to draw.
            for (const AppDictionary &dictionary : enabled) {
                co_await dictionaries->ensureInitialized(dictionary);
                if (!self || generation != _lookupGeneration)
                    co_return;
            }
            // Covers the dictionaries of the language that are switched off or not installed as
            // well, since _openManageDialog() wants to know whether any is installed. The answers
            // stay in a local map until the run has finished.
            for (const AppDictionary &dictionary : dictionaries->getDictionariesForLanguage(language)) {
                const bool isInstalled = co_await dictionaries->isDictionaryDownloaded(dictionary);
                if (!self || generation != _lookupGeneration)
                    co_return;
                downloaded.insert(dictionary.id, isInstalled);
            }
            // _isLookingUp is still true, so this rebuild goes on showing the spinner; the new
            // list takes effect on the page once the tokens are in.
            _enabledDictionaries = enabled;
            _rebuild();
            // A one-word selection is read in its sentence, whether a
            // double-click or a drag made it.
            tokens = co_await DictionaryTokens::tokenizeInSentence(_context.selectedText, _context.sentenceContext,
                                                                   _context.selectionStartOffsetInSentence, language,
                                                                   _deps.analyser);
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Dictionary look-up failed: ") + QString::fromUtf8(error.what());
        failed = true;
    } catch (...) {
        failed = true;
    }
    // Covers the wait for the tokens and also a run that ended in an exception, neither of which
    // has been checked since.
    if (!self || generation != _lookupGeneration)
        co_return;
    // The user turned the dictionary down, so the page asks to be left. A failure, handled next,
    // stays on the page instead: _tokens is empty by then, so the rebuild shows the "no words"
    // text with its AI button or box.
    if (declined) {
        _isLookingUp = false;
        _rebuild();
        emit backRequested();
        co_return;
    }
    if (failed) {
        _isLookingUp = false;
        _rebuild();
        co_return;
    }
    // The order counts: _finishLookupRun() fills _tokens, _saved is then given that list, and only
    // after that are the bookmarks checked.
    _finishLookupRun(tokens, downloaded);
    _saved->setTokens(_tokens);
    co_await _saved->checkBookmarks();
}

// Puts a completed run on show. The installed states are merged into the map and not swapped for
// it, so entries from a look-up in another language remain. The spinner flag must be cleared
// before the rebuild, or the tokens would not be drawn.
void DictionaryPage::_finishLookupRun(QList<AnalyzedToken> tokens, QHash<QString, bool> downloaded)
{
    _tokens = std::move(tokens);
    _isLookingUp = false;
    for (auto it = downloaded.constBegin(); it != downloaded.constEnd(); ++it)
        _dictionaryDownloaded.insert(it.key(), it.value());
    _selectedTokenIndex = DictionaryTokens::initialTokenIndex(_tokens);
    _rebuild();
}

// An index outside the list is ignored, and so is the current one, which spares a rebuild. An
// index of a token that cannot be looked up is accepted here; _rebuild() passes it through
// effectiveTokenIndex().
void DictionaryPage::selectToken(int index)
{
    if (index < 0 || index >= _tokens.size() || index == _selectedTokenIndex)
        return;
    _selectedTokenIndex = index;
    _rebuild();
}

// Empty in two cases: there are no tokens, or even the effective index lands on a token that
// cannot be looked up. The empty list has to be ruled out first, because the index is then used
// without a further check.
std::optional<AnalyzedToken> DictionaryPage::chosenToken() const
{
    if (_tokens.isEmpty())
        return std::nullopt;
    const int index = DictionaryTokens::effectiveTokenIndex(_tokens, _selectedTokenIndex);
    if (!DictionaryTokens::isDictionarySelectableToken(_tokens[index]))
        return std::nullopt;
    return _tokens[index];
}

// Definitions are resolved when a card is first opened and kept under its key, so closing and
// reopening does not ask the dictionary again. An empty result is kept too, since contains() is
// what decides. The next look-up clears the cache.
void DictionaryPage::toggleCandidate(const DictionaryCandidate &candidate, const AppDictionary &dictionary)
{
    if (_expandedCandidates.contains(candidate.key)) {
        _expandedCandidates.remove(candidate.key);
    } else {
        _expandedCandidates.insert(candidate.key);
        if (!_candidateDefinitions.contains(candidate.key))
            _candidateDefinitions.insert(candidate.key, _deps.dictionaries->resolveCandidate(candidate, dictionary));
    }
    _rebuild();
}

// --- AI definitions ----------------------------------------------------------------------

void DictionaryPage::startAIGeneration(const QString &term)
{
    // The maps are keyed by the trimmed term, so " run " and "run" share one answer. A blank term
    // is ignored, and so is one whose answer is still being generated.
    const QString key = term.trimmed();
    if (key.isEmpty() || _aiGenerating.value(key))
        return;
    // Set before the coroutine starts, because _runAIGeneration() reads this flag after loading
    // the prompts and stops if it is off. The empty answer inserted next makes hasAiBox() true at
    // once, and clearing the first-chunk mark makes the new answer start afresh.
    _aiGenerating.insert(key, true);
    _aiResponses.insert(key, QString());
    _aiErrors.remove(key);
    _aiFirstChunkSeen.remove(key);
    _rebuild();
    // The task is not awaited. It goes on by itself and reports through the maps and _rebuild().
    _runAIGeneration(key);
}

// The key is taken by value so that the coroutine holds its own copy: the caller's string is gone
// once startAIGeneration() has returned, while this code may still be waiting.
QCoro::Task<> DictionaryPage::_runAIGeneration(QString key)
{
    QPointer<DictionaryPage> self(this);
    QList<AIPromptTemplate> prompts;
    if (_deps.promptTemplates)
        prompts = co_await _deps.promptTemplates->loadPrompts(true);
    else
        prompts = ReaderAIPromptTemplates::builtInTemplates();
    // pauseAIGeneration() may have been called while the prompts were loading. There was no stream
    // to cancel then, so the cleared flag is what ends the run.
    if (!self || !_aiGenerating.value(key))
        co_return;
    // Stands in when the loaded list has no prompt with this id; otherwise the first match in the
    // list replaces it.
    AIPromptTemplate prompt = ReaderAIPromptTemplates::defaultPromptById(QStringLiteral("literacy_explain"));
    for (const AIPromptTemplate &candidate : prompts)
        if (candidate.id == QLatin1String("literacy_explain")) {
            prompt = candidate;
            break;
        }
    // The immersive language wins over the interface language, and "en" is used when neither is
    // known. Codes are put in lower case, so an immersive "JA" becomes "ja".
    const QString language = _context.immersiveLanguage
        ? _context.immersiveLanguage->toLower()
        : (_deps.uiLanguageCode ? _deps.uiLanguageCode().toLower() : QStringLiteral("en"));
    const QString text = ReaderAIPromptTemplates::composePrompt(_context.sentenceContext, language, prompt, key,
                                                                _deps.generalSettings);

    // Starting can go wrong in two ways, by an exception or by a null stream. Both end below with
    // the flag cleared and a message in the box, so the term can be tried again.
    std::unique_ptr<AiStream> stream;
    QString startError;
    try {
        if (!_deps.startAiStream)
            throw std::runtime_error("No AI service is available in this window.");
        stream = _deps.startAiStream(text, language);
    } catch (const std::exception &error) {
        startError = QString::fromUtf8(error.what());
    }
    if (!stream) {
        _aiGenerating.insert(key, false);
        _setAiError(key, startError.isEmpty() ? QStringLiteral("No AI service is available in this window.")
                                              : startError);
        co_return;
    }
    // Kept because the owning pointer is moved into the map before start() is called. The handlers
    // are connected first, so that nothing sent during start() is missed.
    AiStream *raw = stream.get();
    // Until text arrives, the answer's own entry holds a notice: 3 ahead gives "Waiting in queue:
    // 3 people ahead...", 0 gives "Connecting to AI...". After the first chunk a late status is
    // ignored, as it would overwrite the answer.
    connect(raw, &AiStream::status, this, [this, key](int ahead) {
        if (_aiFirstChunkSeen.contains(key) || !_aiGenerating.value(key))
            return;
        _aiResponses.insert(key, ahead > 0 ? QStringLiteral("Waiting in queue: %1 people ahead...").arg(ahead)
                                           : QStringLiteral("Connecting to AI..."));
        _rebuild();
    });
    // The first piece replaces the waiting notice and later ones are appended: a notice followed
    // by "Hel" and "lo" ends as "Hello". Each piece redraws the page.
    connect(raw, &AiStream::chunk, this, [this, key](const QString &piece) {
        if (_aiFirstChunkSeen.contains(key)) {
            _aiResponses[key] += piece;
        } else {
            _aiFirstChunkSeen.insert(key);
            _aiResponses.insert(key, piece);
        }
        _rebuild();
    });
    // The flag goes first, so that the rebuild inside _setAiError() no longer draws the generating
    // row. What had arrived stays in _aiResponses and is shown under the error.
    connect(raw, &AiStream::failed, this, [this, key](const AiError &error) {
        _aiGenerating.insert(key, false);
        _setAiError(key, _deps.aiErrorText ? _deps.aiErrorText(error) : error.text);
    });
    connect(raw, &AiStream::finished, this, [this, key] {
        _aiGenerating.insert(key, false);
        _rebuild();
    });
    // A stream still held for the key (paused ones are dropped) goes first.
    if (auto old = _aiSubscriptions.find(key); old != _aiSubscriptions.end() && old->second)
        old->second->cancel();
    // The map owns the stream from here on, and an earlier stream under the same key is destroyed
    // by the assignment. The entry stays after the stream has finished, until the term is started
    // again or paused, or the page goes.
    _aiSubscriptions[key] = std::move(stream);
    raw->start();
}

// Only the beginning is compared, so details may follow the code. The text comes through
// aiErrorText when that is set, which must leave this prefix in place for the sign-in offer to
// appear.
bool DictionaryPage::_needsSignIn(const QString &error)
{
    return error.startsWith(QLatin1String("not_authenticated"));
}

// Any error is stored and drawn at once; only a missing sign-in goes on to the pop-up. Without an
// isSignedIn callback no pop-up is raised, and the offer in the AI box is all the user gets.
void DictionaryPage::_setAiError(const QString &key, const QString &error)
{
    _aiErrors.insert(key, error);
    _rebuild();
    if (!_needsSignIn(error))
        return;
    // As the translation page does: the pop-up a turn later, unless someone
    // signed in meanwhile.
    QPointer<DictionaryPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        try {
            if (self->_deps.isSignedIn && !self->_deps.isSignedIn())
                self->_requestSignIn();
        } catch (...) {
            // The offer stays in the box.
        }
    });
}

// Reached from the delayed pop-up and from the button in the AI box. Does nothing when the window
// supplies no login pop-up.
void DictionaryPage::_requestSignIn()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (_deps.showLoginPopup)
        _deps.showLoginPopup(texts ? texts->aiPleaseSignInToUseAi() : QStringLiteral("Please sign in to use AI features."));
}

// Text that has already arrived stays in the box; starting again replaces it. The flag is cleared
// even when no stream is in the map, because a run that is still loading its prompts stops only by
// seeing it off.
void DictionaryPage::pauseAIGeneration(const QString &term)
{
    const QString key = term.trimmed();
    if (auto it = _aiSubscriptions.find(key); it != _aiSubscriptions.end()) {
        if (it->second)
            it->second->cancel();
        // Taken out of the owning pointer so that erase() does not destroy the stream on the spot;
        // it is deleted when control is back in the event loop.
        it->second.release()->deleteLater();
        _aiSubscriptions.erase(it);
    }
    _aiGenerating.insert(key, false);
    _rebuild();
}

// An empty answer counts as well, since contains() looks for the entry and not its text. This is
// why the box appears as soon as generation starts and stays after a pause.
bool DictionaryPage::hasAiBox(const QString &term) const
{
    const QString key = term.trimmed();
    return _aiResponses.contains(key) || _aiGenerating.value(key) || _aiErrors.contains(key);
}

QString DictionaryPage::_modelName() const
{
    return _deps.activeModelName ? _deps.activeModelName() : QString();
}

// --- building the page ------------------------------------------------------------------

void DictionaryPage::_copy(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    const AppLocalizations *texts = AppLocalizations::of(this);
    CopyableSnackBar::show(this, texts ? texts->copiedToClipboard() : QStringLiteral("Copied to clipboard"));
}

// Waits for a write begun by a button and speaks up only if it fails. removing is the saved state
// the button was drawn with: true reports a change that failed, false a look-up that could not be
// saved.
QCoro::Task<> DictionaryPage::_afterSave(QCoro::Task<> save, bool removing)
{
    QPointer<DictionaryPage> self(this);
    std::optional<WriteFailure> failure;
    try {
        co_await std::move(save);
    } catch (const std::exception &error) {
        // A failed write leaves the copies as they were, so the button
        // still shows what is stored.
        qWarning().noquote() << QStringLiteral("Failed to save the look-up: ") + QString::fromUtf8(error.what());
        failure = DatabaseError::writeFailureOf(error);
    }
    if (!failure || !self)
        co_return;
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(self);
    WriteFailureNotice::show(self, removing ? texts.saveFailedChange() : texts.saveFailedLookup(), *failure);
}

// _rebuild() sets the page's palette, which sends a PaletteChange back here. The key then equals
// _builtForTheme already, so the page is not built again in a circle. An empty key means nothing
// has been built yet.
void DictionaryPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The content's colours are the theme's at build time (fixed palettes
    // and sheets of each entry): a new theme on the window builds it again.
    if ((event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) &&
        !_builtForTheme.isEmpty() && builtThemeKey(AppTheme::of(this)) != _builtForTheme)
        _rebuild();
}

// Builds the whole page anew from the members, so code that changes what is shown only has to set
// them and call this. The old widgets go by deleteLater(), because the click that led here often
// comes from a button inside them, whose handler is still running.
void DictionaryPage::_rebuild()
{
    // The page follows the window's theme (the menu lays it on its own
    // surface, so it paints no background of its own).
    const AppThemeData theme = AppTheme::of(this);
    // Must be stored before setPalette() below, since changeEvent() compares against it while that
    // call is running.
    _builtForTheme = builtThemeKey(theme);
    QPalette themed = AppTheme::paletteFor(theme);
    themed.setColor(QPalette::Window, Qt::transparent);
    if (palette() != themed)
        setPalette(themed);
    // New content would begin at the top, so the position is kept and set again at the end.
    // setValue() holds to the bar's range, so a shorter page stops at its own bottom.
    const int scrollTop = _scroll->verticalScrollBar()->value();
    // takeWidget() hands the old content back to the page, which must then dispose of it. It is
    // hidden at once because the deletion itself comes later.
    if (QWidget *old = _scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    if (_header) {
        _header->hide();
        _header->deleteLater();
        _header = nullptr;
    }
    _header = _buildHeader();
    _root->insertWidget(0, _header);
    _header->show();

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("dictionaryContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 4, 12, 12);
    column->setSpacing(8);

    if (_isLookingUp) {
        auto *spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("dictionarySpinner"));
        // A range from 0 to 0 makes the bar show a moving busy sign in place of a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(120, 6);
        column->addStretch(1);
        column->addWidget(spinner, 0, Qt::AlignCenter);
        column->addStretch(1);
    } else if (_tokens.isEmpty()) {
        _buildNoTokens(column);
        _buildSavedRecords(column, std::nullopt);
        column->addStretch(1);
    } else {
        // Corrected before the chips are built, because _buildChips() compares against this member
        // directly. Chips and details then agree on the chosen word.
        _selectedTokenIndex = DictionaryTokens::effectiveTokenIndex(_tokens, _selectedTokenIndex);
        column->addWidget(_buildChips());
        const std::optional<AnalyzedToken> token = chosenToken();
        if (token) {
            _buildLookupDetails(column, *token);
        } else {
            const AppLocalizations *texts = AppLocalizations::of(this);
            column->addWidget(label(texts ? texts->noWordsFoundInSelection() : QStringLiteral("No words found in selection."),
                                    13, false, true));
        }
        _buildSavedRecords(column, token);
        column->addStretch(1);
    }
    _scroll->setWidget(content);
    // Has to follow setWidget(), which switches the background filling of its widget on. The
    // menu's surface would otherwise be covered.
    content->setAutoFillBackground(false);
    _scroll->verticalScrollBar()->setValue(scrollTop);
    emit rebuilt();
}

QWidget *DictionaryPage::_buildHeader()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("dictionaryHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 4, 4, 4);
    auto *back = new MenuIconButton(MenuIconButton::Icon::back, texts ? texts->back() : QStringLiteral("Back"), 18);
    back->setObjectName(QStringLiteral("dictionaryBack"));
    connect(back, &QToolButton::clicked, this, &DictionaryPage::backRequested);
    row->addWidget(back);
    auto *title = label(texts ? texts->dictionaryTitle() : QStringLiteral("Dictionary"), 11, true);
    title->setWordWrap(false);
    QPalette p = title->palette();
    QColor hint = palette().color(QPalette::WindowText);
    hint.setAlphaF(0.6);
    p.setColor(QPalette::WindowText, hint);
    title->setPalette(p);
    row->addWidget(title);
    row->addStretch(1);
    auto *manage = new MenuIconButton(MenuIconButton::Icon::manage,
                                      texts ? texts->manageDictionariesTooltip() : QStringLiteral("Manage Dictionaries"), 16);
    manage->setObjectName(QStringLiteral("dictionaryManage"));
    connect(manage, &QToolButton::clicked, this, [this] { _openManageDialog(); });
    row->addWidget(manage);
    auto *tryAi = new MenuIconButton(MenuIconButton::Icon::tryAi, texts ? texts->tryAi() : QStringLiteral("Try AI"), 16);
    tryAi->setObjectName(QStringLiteral("dictionaryHeaderTryAi"));
    // The term is worked out at the click: the chosen token's, else that of the token at the
    // effective index, else the trimmed selection when there are no tokens.
    connect(tryAi, &QToolButton::clicked, this, [this] {
        if (const std::optional<AnalyzedToken> token = chosenToken())
            startAIGeneration(termOf(*token));
        else if (!_tokens.isEmpty())
            startAIGeneration(termOf(_tokens[DictionaryTokens::effectiveTokenIndex(_tokens, _selectedTokenIndex)]));
        else
            startAIGeneration(_context.selectedText.trimmed());
    });
    row->addWidget(tryAi);
    return header;
}

QCoro::Task<> DictionaryPage::_openManageDialog()
{
    // A look-up follows however the dialog ended, because the user may have installed, deleted or
    // switched dictionaries there. The second argument of the callback is true only when no
    // recorded dictionary is installed.
    QPointer<DictionaryPage> self(this);
    bool noneInstalled = true;
    for (const bool installed : std::as_const(_dictionaryDownloaded))
        if (installed)
            noneInstalled = false;
    if (_deps.openDictionaryOptions)
        co_await _deps.openDictionaryOptions(_context.detectedLanguage, noneInstalled);
    if (!self)
        co_return;
    co_await lookupDictionary();
}

// Tokens that can be looked up become buttons, the others plain text between them, so the strip
// still reads like the selection. Object names carry the position in _tokens: a word, a comma and
// a word give dictionaryChip_0, dictionaryToken_1 and dictionaryChip_2.
QWidget *DictionaryPage::_buildChips()
{
    auto *strip = new QScrollArea;
    strip->setObjectName(QStringLiteral("dictionaryChips"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setWidgetResizable(true);
    auto *inner = new QWidget;
    auto *row = new QHBoxLayout(inner);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    for (int i = 0; i < _tokens.size(); ++i) {
        const AnalyzedToken &token = _tokens[i];
        if (!DictionaryTokens::isDictionarySelectableToken(token)) {
            auto *plain = label(token.surface, 11);
            plain->setWordWrap(false);
            plain->setObjectName(QStringLiteral("dictionaryToken_%1").arg(i));
            // Dimmed, but above 3.3:1 in every theme: true dark's red loses
            // contrast fast when faded.
            ThemedStyle::set(plain, QStringLiteral("color: {onSurfaceVariant/0.8};"));
            row->addWidget(plain);
            continue;
        }
        const bool chosen = i == _selectedTokenIndex;
        const bool saved = _saved->bookmarksByKey().contains(_saved->keyForToken(token));
        auto *chip = new QPushButton(token.surface);
        if (saved) {
            // The chosen chip has a goldenrod background, on which a goldenrod bookmark would
            // vanish, so the icon turns near-black there.
            chip->setIcon(MenuIconButton::bookmarkIcon(chosen ? QColor(0x1A, 0x1A, 0x1A) : QColor(0xDA, 0xA5, 0x20), 11));
            chip->setIconSize(QSize(11, 11));
        }
        chip->setObjectName(QStringLiteral("dictionaryChip_%1").arg(i));
        chip->setProperty("saved", saved);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setCheckable(true);
        chip->setChecked(chosen);
        QString background = QStringLiteral("{surfaceContainerHighest}");
        QString color = QStringLiteral("{onSurface}");
        QString weight = QStringLiteral("normal");
        if (chosen) {
            // White on goldenrod reaches only 2.2:1; near-black reads at 9:1.
            background = QStringLiteral("#DAA520");
            color = QStringLiteral("#1A1A1A");
            weight = QStringLiteral("bold");
        }
        ThemedStyle::set(chip, QStringLiteral("QPushButton { background: %1; color: %2; font-weight: %3; border: none;"
                                              " border-radius: 8px; padding: 4px 10px; font-size: 13px; }")
                                   .arg(background, color, weight));
        connect(chip, &QPushButton::clicked, this, [this, i] { selectToken(i); });
        row->addWidget(chip);
    }
    row->addStretch(1);
    strip->setWidget(inner);
    // A thin bar under the chips when they do not fit.
    ThemedStyle::set(strip, QStringLiteral("QScrollArea { background: transparent; } "
                                           "QScrollBar:horizontal { height: 5px; background: transparent; } "
                                           "QScrollBar::handle:horizontal { background: {onSurface/0.35}; "
                                           "border-radius: 2px; min-width: 24px; } "
                                           "QScrollBar::add-line, QScrollBar::sub-line { width: 0; }"));
    strip->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    // Seven pixels more than the chips need: five for the scroll bar as styled above and two to
    // spare. Without them the bar would take its room from the chips.
    strip->setFixedHeight(inner->sizeHint().height() + 7);
    return strip;
}

// Adds the base form, the part of speech, the results of each enabled dictionary and the AI box,
// in that order. The dictionaries are queried again at each redraw, which includes each piece of
// an AI answer that arrives, so these calls should stay quick.
void DictionaryPage::_buildLookupDetails(QVBoxLayout *column, const AnalyzedToken &token)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const QString term = termOf(token);
    if (token.surface != token.baseForm) {
        auto *base = label(texts ? texts->dictBaseForm(token.baseForm) : QStringLiteral("Base Form: ") + token.baseForm, 11, true);
        base->setObjectName(QStringLiteral("dictionaryBaseForm"));
        base->setStyleSheet(QStringLiteral("color: #DAA520;"));
        column->addWidget(base);
    }
    if (PartOfSpeechLabels::isShown(token.partOfSpeech)) {
        auto *pill = label(PartOfSpeechLabels::forInterface(token.partOfSpeech, AppLocalizations::ofOrEnglish(this).localeName()),
                           10, true);
        pill->setWordWrap(false);
        pill->setObjectName(QStringLiteral("dictionaryPartOfSpeech"));
        pill->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px; padding: 2px 8px;").arg(rgba(goldenrod, 0.1)));
        column->addWidget(pill, 0, Qt::AlignLeft);
    }

    bool found = false;
    for (const AppDictionary &dictionary : std::as_const(_enabledDictionaries)) {
        // A two-step dictionary first lists short candidates, whose definitions toggleCandidate()
        // fetches on opening; the others give their definitions straight away.
        if (_deps.dictionaries->workflowFor(dictionary) == DictionaryWorkflow::twoStep) {
            const QList<DictionaryCandidate> candidates = _deps.dictionaries->lookupCandidatesForToken(token, dictionary);
            if (!candidates.isEmpty()) {
                column->addWidget(_buildCandidateList(token, dictionary, candidates));
                found = true;
            }
        } else {
            const QList<DictionaryDefinition> definitions = _deps.dictionaries->lookupDefinitionsForToken(token, dictionary);
            if (!definitions.isEmpty()) {
                column->addWidget(_buildDictSection(token, dictionary, definitions));
                found = true;
            }
        }
    }

    // Shown only if no dictionary had a result and there is no AI box. Once generation starts the
    // box takes the place of this text and its button.
    if (!found && !hasAiBox(term)) {
        auto *none = label(texts ? texts->noFurtherDetailAvailable() : QStringLiteral("No further detail available."), 12,
                           false, true);
        none->setObjectName(QStringLiteral("dictionaryNoDetail"));
        column->addWidget(none);
        if (_context.hasExplainTerm) {
            auto *tryAi = new QPushButton(texts ? texts->tryAi() : QStringLiteral("Try AI"));
            tryAi->setObjectName(QStringLiteral("dictionaryTryAi"));
            tryAi->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #DAA520; border-radius: 6px; padding: 3px 10px; }"));
            connect(tryAi, &QPushButton::clicked, this, [this, term] { startAIGeneration(term); });
            column->addWidget(tryAi, 0, Qt::AlignLeft);
        }
    }

    if (hasAiBox(term)) {
        const QString model = _modelName();
        const QString aiText = _aiResponses.value(term);
        // An AI answer is recognised by model name, the part of speech "AI" and its text. The mark
        // is therefore off when the saved answer came from another model or the text has changed
        // since.
        const bool saved = SavedLookups::isDefInRecord(_saved->recordForToken(token), model, QStringLiteral("AI"), aiText);
        // The answer is read at the click and not copied at build time. No dictionary is passed,
        // since the answer belongs to none; the model name goes along in its stead.
        column->addWidget(_buildAiBox(term, [this, token, term, model, saved] {
            DictionaryDefinition definition;
            definition.kanji = term;
            definition.gloss = _aiResponses.value(term);
            definition.partOfSpeech = QStringLiteral("AI");
            _afterSave(_saved->toggleBookmarkForDef(token, std::nullopt, definition, model), saved);
        }, saved));
    }
}

QWidget *DictionaryPage::_buildDictSection(const AnalyzedToken &token, const AppDictionary &dictionary,
                                           const QList<DictionaryDefinition> &definitions)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("dictSection_") + dictionary.id);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QString term = termOf(token);
    // With a single enabled dictionary its name would tell nothing, so it is left out.
    if (_enabledDictionaries.size() > 1) {
        auto *name = label(dictionary.name, 10, true);
        name->setWordWrap(false);
        name->setObjectName(QStringLiteral("dictNameChip"));
        name->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 1px 8px;").arg(rgba(goldenrod, 0.18)));
        column->addWidget(name, 0, Qt::AlignLeft);
    }
    const std::optional<DictionaryLookupSyncRecord> record = _saved->recordForToken(token);
    // A number with its 日 or 月 (1日) is found under another headword (一日),
    // and its counter's own senses under the counter (日): each group is
    // headed by the word the dictionary lists, the counter's marked as such.
    const QString counter = JapaneseNumberWords::counterOf(token.surface);
    // Starts as the surface, so a definition listed under the surface itself gets no heading. For
    // 1日 with counter 日, definitions under 一日, 一日 and 日 give two headings: the first sets 一日, the
    // second repeats it and adds none, the third is the counter and is marked. Without a counter
    // no headings are made.
    QString headword = token.surface;
    for (const DictionaryDefinition &definition : definitions) {
        if (!counter.isEmpty() && !definition.kanji.isEmpty() && definition.kanji != headword) {
            headword = definition.kanji;
            QString text = headword;
            if (headword == counter)
                text += QStringLiteral(" · ")
                        + PartOfSpeechLabels::forInterface(QStringLiteral("ctr"),
                                                           AppLocalizations::ofOrEnglish(this).localeName());
            auto *heading = label(text, 15, true);
            heading->setObjectName(QStringLiteral("dictHeadword"));
            heading->setTextFormat(Qt::PlainText);
            column->addWidget(heading);
        }
        // A reading equal to the surface or the base form adds nothing, as with a word written in
        // kana, so it is left out.
        if (!definition.reading.isEmpty() && definition.reading != token.surface && definition.reading != term) {
            auto *reading = label(QStringLiteral("【") + definition.reading + QStringLiteral("】"), 11, true);
            reading->setStyleSheet(QStringLiteral("color: #DAA520;"));
            column->addWidget(reading);
        }
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        QWidget *body;
        const QString gloss = definitionGloss(definition);
        if (definition.partOfSpeech == QLatin1String("AI")) {
            auto *markdown = new AppStreamdown(QString());
            QFont font = markdown->font();
            font.setPixelSize(12);
            markdown->setFont(font);
            markdown->setData(definition.gloss);
            body = markdown;
        } else if (definition.partOfSpeech == QLatin1String("Wiktionary")) {
            // References look their word up in the same Wiktionary.
            QPointer<DictionaryManager> manager = _deps.dictionaries;
            // The view keeps this function and may call it after the manager has gone; the guarded
            // pointer then gives an empty list. The dictionary is held by copy for the same
            // reason.
            body = new WiktionaryGlossView(gloss, [manager, dictionary](const QString &word) {
                return manager ? manager->lookupWord(word, dictionary) : QList<DictionaryDefinition>();
            });
        } else {
            auto *plain = label(gloss, 12);
            // Set so that a gloss with "<" or "&" is shown as written and not read as markup.
            plain->setTextFormat(Qt::PlainText);
            plain->setTextInteractionFlags(Qt::TextSelectableByMouse);
            body = plain;
        }
        body->setObjectName(QStringLiteral("dictDefinitionGloss"));
        if (auto *text = qobject_cast<QLabel *>(body))
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(body, 1);
        auto *copy = new MenuIconButton(MenuIconButton::Icon::copy, QStringLiteral("Copy definition"), 14);
        // Copies the headword, the reading in brackets if there is one, and on the next line the
        // gloss as shown, for example 食べる 【たべる】 and below it "to eat".
        connect(copy, &QToolButton::clicked, this, [this, definition, token, gloss] {
            QString text = definition.kanji.isEmpty() ? token.surface : definition.kanji;
            if (!definition.reading.isEmpty())
                text += QStringLiteral(" 【") + definition.reading + QStringLiteral("】");
            _copy(text + QLatin1Char('\n') + gloss);
        });
        row->addWidget(copy, 0, Qt::AlignTop);
        // Compared with the gloss as the dictionary gave it, because that is what the save button
        // hands over; the formatted text of a Wiktionary entry would not match.
        const bool saved = SavedLookups::isDefInRecord(record, dictionary.name, definition.partOfSpeech, definition.gloss);
        auto *save = new MenuIconButton(saved ? MenuIconButton::Icon::bookmarkFilled : MenuIconButton::Icon::bookmark,
                                        saved ? (texts ? texts->unsaveWord() : QStringLiteral("Unsave"))
                                              : (texts ? texts->saveWord() : QStringLiteral("Save")),
                                        14);
        save->setObjectName(QStringLiteral("dictDefinitionSave"));
        save->setProperty("saved", saved);
        if (saved)
            save->setColor(goldenrod);
        connect(save, &QToolButton::clicked, this, [this, token, dictionary, definition, saved] {
            _afterSave(_saved->toggleBookmarkForDef(token, dictionary, definition), saved);
        });
        row->addWidget(save, 0, Qt::AlignTop);
        column->addLayout(row);
    }
    return section;
}

// One card for each candidate, open or closed by its key in _expandedCandidates. A click on the
// card toggles it and redraws the page, while the copy and save buttons on it act alone.
QWidget *DictionaryPage::_buildCandidateList(const AnalyzedToken &token, const AppDictionary &dictionary,
                                             const QList<DictionaryCandidate> &candidates)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("dictCandidates_") + dictionary.id);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (_enabledDictionaries.size() > 1) {
        auto *name = label(dictionary.name, 10, true);
        name->setWordWrap(false);
        name->setObjectName(QStringLiteral("dictNameChip"));
        name->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 1px 8px;").arg(rgba(goldenrod, 0.18)));
        column->addWidget(name, 0, Qt::AlignLeft);
    }
    for (const DictionaryCandidate &candidate : candidates) {
        const bool open = _expandedCandidates.contains(candidate.key);
        // Empty both for a card that has not been opened yet and for one whose definitions were
        // looked for and not found. The heading then uses the candidate's own part of speech and
        // gloss, otherwise those of the first definition.
        const QList<DictionaryDefinition> resolved = _candidateDefinitions.value(candidate.key);
        const QString pos = resolved.isEmpty() ? candidate.partOfSpeech : resolved.first().partOfSpeech;
        const QString gloss = resolved.isEmpty() ? candidate.gloss : resolved.first().gloss;

        auto *card = new TapFrame([this, candidate, dictionary] { toggleCandidate(candidate, dictionary); });
        // The name serves as the selector in the rule below, which keeps the border to the card
        // and off the labels inside it. The key therefore has to be usable in a selector as it
        // stands.
        card->setObjectName(QStringLiteral("dictCandidate_") + candidate.key);
        ThemedStyle::set(card, QStringLiteral("#dictCandidate_%1 { border: 1px solid {onSurface/0.4}; border-radius: 8px; }")
                                   .arg(candidate.key));
        auto *cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(10, 10, 10, 10);
        auto *row = new QHBoxLayout;
        auto *pill = label(PartOfSpeechLabels::forInterface(pos, AppLocalizations::ofOrEnglish(this).localeName()), 9, true);
        pill->setWordWrap(false);
        pill->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px; padding: 1px 6px;").arg(rgba(goldenrod, 0.1)));
        row->addWidget(pill);
        row->addWidget(label(candidate.word, 13, true), 1);
        auto *copy = new MenuIconButton(MenuIconButton::Icon::copy, QStringLiteral("Copy definition"), 14);
        // Once definitions are resolved all their glosses are copied, one to a line; before that
        // the candidate's short gloss is.
        connect(copy, &QToolButton::clicked, this, [this, candidate, token] {
            const QList<DictionaryDefinition> defs = _candidateDefinitions.value(candidate.key);
            QStringList glosses;
            for (const DictionaryDefinition &d : defs)
                glosses << d.gloss;
            _copy((candidate.word.isEmpty() ? token.surface : candidate.word) + QLatin1Char('\n')
                  + (defs.isEmpty() ? candidate.gloss : glosses.join(QLatin1Char('\n'))));
        });
        row->addWidget(copy);
        // The saved mark is tested against the first resolved definition or, before there is one,
        // against a definition made up from the candidate itself.
        const DictionaryDefinition saveDefinition = resolved.isEmpty()
            ? DictionaryDefinition{candidate.word, QString(), candidate.gloss, candidate.partOfSpeech, {}}
            : resolved.first();
        const bool saved = SavedLookups::isDefInRecord(_saved->recordForToken(token), dictionary.name,
                                                       saveDefinition.partOfSpeech, saveDefinition.gloss);
        auto *save = new MenuIconButton(saved ? MenuIconButton::Icon::bookmarkFilled : MenuIconButton::Icon::bookmark,
                                        texts ? texts->saveWord() : QStringLiteral("Save"), 14);
        save->setObjectName(QStringLiteral("dictCandidateSave"));
        save->setProperty("saved", saved);
        if (saved)
            save->setColor(goldenrod);
        connect(save, &QToolButton::clicked, this, [this, token, dictionary, candidate, saved] {
            _afterSave(_saved->toggleBookmarkForCandidate(token, dictionary, candidate,
                                                          _candidateDefinitions.value(candidate.key)),
                       saved);
        });
        row->addWidget(save);
        cardColumn->addLayout(row);
        // A card has three forms: closed with a two-line preview, open without definitions, and
        // open with each resolved definition in full.
        if (!open) {
            // Two whole lines and an ellipsis: a label held to two lines'
            // height centred a longer gloss and cut its first and last lines.
            auto *preview = new AnnotationTextBlock;
            preview->setObjectName(QStringLiteral("dictCandidatePreview"));
            QFont font = preview->font();
            font.setPixelSize(11);
            preview->setTextFont(font, 1.15);
            preview->setMaxLines(2);
            preview->setText(gloss);
            cardColumn->addWidget(preview);
        } else if (resolved.isEmpty()) {
            cardColumn->addWidget(label(texts ? texts->noFurtherDetailAvailable() : QStringLiteral("No further detail available."),
                                        12, false, true));
        } else {
            for (const DictionaryDefinition &definition : resolved)
                cardColumn->addWidget(label(definitionGloss(definition), 12));
        }
        column->addWidget(card);
    }
    return list;
}

// Shows the state of one term from the AI maps. An error, the text so far and the generating row
// are separate blocks, so a failure halfway leaves both the error and the partial text. Saving is
// left to the caller's onSave, because a token and a selection without tokens are stored
// differently.
QWidget *DictionaryPage::_buildAiBox(const QString &term, std::function<void()> onSave, bool saved)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("aiBox"));
    ThemedStyle::set(box, QStringLiteral("#aiBox { background: {surfaceContainer}; border-radius: 6px; }"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    auto *icon = new MenuIconButton(MenuIconButton::Icon::tryAi, QString(), 12);
    // The icon is only decoration here, so it is disabled and takes no clicks.
    icon->setEnabled(false);
    header->addWidget(icon);
    const QString model = _modelName();
    header->addWidget(label(model.isEmpty() ? QStringLiteral("AI") : model, 10, true), 1);
    column->addLayout(header);
    column->addWidget(divider());

    const QString key = term.trimmed();
    // A missing sign-in is offered as something to act on; other errors are shown as text that can
    // be selected.
    if (_aiErrors.contains(key) && _needsSignIn(_aiErrors.value(key))) {
        auto *offer = new SignInPromptBubble(
            QStringLiteral("aiBox"), texts ? texts->aiSignInRequiredTitle() : QStringLiteral("Sign in to use the free AI"),
            texts ? texts->aiSignInRequiredBody() : QString(), this);
        connect(offer, &SignInPromptBubble::signInRequested, this, &DictionaryPage::_requestSignIn);
        column->addWidget(offer);
    } else if (_aiErrors.contains(key)) {
        auto *error = label(_aiErrors.value(key), 12);
        error->setObjectName(QStringLiteral("aiBoxError"));
        ThemedStyle::set(error, QStringLiteral("color: {error};"));
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(error);
    }
    // Cleaned at each draw and not in the map, because the stream goes on appending to the stored
    // answer. Until there is text to show, the copy and save buttons are left out with it.
    const QString text = sanitizeAiResponse(_aiResponses.value(key));
    if (!text.isEmpty()) {
        auto *row = new QHBoxLayout;
        auto *answer = new AppStreamdown(QString());
        answer->setObjectName(QStringLiteral("aiBoxText"));
        QFont answerFont = answer->font();
        answerFont.setPixelSize(12);
        answer->setFont(answerFont);
        answer->setData(text);
        row->addWidget(answer, 1);
        auto *copy = new MenuIconButton(MenuIconButton::Icon::copy, QStringLiteral("Copy definition"), 14);
        copy->setObjectName(QStringLiteral("aiBoxCopy"));
        connect(copy, &QToolButton::clicked, this, [this, key, text] { _copy(key + QLatin1Char('\n') + text); });
        row->addWidget(copy, 0, Qt::AlignTop);
        auto *save = new MenuIconButton(saved ? MenuIconButton::Icon::bookmarkFilled : MenuIconButton::Icon::bookmark,
                                        texts ? texts->saveWord() : QStringLiteral("Save"), 14);
        save->setObjectName(QStringLiteral("aiBoxSave"));
        save->setProperty("saved", saved);
        if (saved)
            save->setColor(goldenrod);
        // The function is captured by copy, as the parameter is gone when the button is clicked.
        connect(save, &QToolButton::clicked, this, [onSave] { onSave(); });
        row->addWidget(save, 0, Qt::AlignTop);
        column->addLayout(row);
    }
    // The row with the pause button is there only while the term is generating, and it appears
    // beneath text that has already arrived.
    if (_aiGenerating.value(key)) {
        auto *row = new QHBoxLayout;
        auto *generating = label(texts ? texts->aiGeneratingResponse() : QStringLiteral("Generating AI response..."), 11,
                                 false, true);
        generating->setObjectName(QStringLiteral("aiBoxGenerating"));
        row->addWidget(generating, 1);
        auto *pause = new MenuIconButton(MenuIconButton::Icon::pause,
                                         texts ? texts->pauseResponse() : QStringLiteral("Pause Response"), 14);
        pause->setObjectName(QStringLiteral("aiBoxPause"));
        connect(pause, &QToolButton::clicked, this, [this, key] { pauseAIGeneration(key); });
        row->addWidget(pause);
        column->addLayout(row);
    }
    return box;
}

// The state after a look-up that found no words or failed, and before the first one. The trimmed
// selection takes the place of a token's term, so the AI can still be asked about all of it.
void DictionaryPage::_buildNoTokens(QVBoxLayout *column)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *none = label(texts ? texts->noWordsFoundInSelection() : QStringLiteral("No words found in selection."), 13,
                       false, true);
    none->setObjectName(QStringLiteral("dictionaryNoWords"));
    column->addWidget(none);
    const QString term = _context.selectedText.trimmed();
    if (!hasAiBox(term)) {
        auto *tryAi = new QPushButton(texts ? texts->tryAi() : QStringLiteral("Try AI"));
        tryAi->setObjectName(QStringLiteral("dictionaryTryAi"));
        tryAi->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #DAA520; border-radius: 6px; padding: 3px 10px; }"));
        connect(tryAi, &QPushButton::clicked, this, [this, term] { startAIGeneration(term); });
        column->addWidget(tryAi, 0, Qt::AlignLeft);
        return;
    }
    // Without a token the bookmark is looked up by the selection itself, and saving passes the
    // answer text and the model name along with an empty first argument. The text is read at the
    // click.
    const bool saved = _saved->bookmarksByKey().contains(term);
    column->addWidget(_buildAiBox(term, [this, term, saved] {
        _afterSave(_saved->toggleBookmark({}, term, _aiResponses.value(term), _modelName(), _enabledDictionaries),
                   saved);
    }, saved));
}

// Lists the saved records that match the token or, without one, the look-up context alone. When
// none match, nothing is added, not even the heading.
void DictionaryPage::_buildSavedRecords(QVBoxLayout *column, const std::optional<AnalyzedToken> &token)
{
    QList<DictionaryLookupSyncRecord> listed;
    for (const DictionaryLookupSyncRecord &record : _saved->savedRecords())
        if (_saved->savedRecordMatchesLookupTarget(record, token))
            listed << record;
    if (listed.isEmpty())
        return;
    const AppLocalizations *texts = AppLocalizations::of(this);
    column->addWidget(divider());
    auto *header = label(texts ? texts->savedRecords() : QStringLiteral("Saved Records"), 11, true);
    header->setObjectName(QStringLiteral("savedRecordsHeader"));
    ThemedStyle::set(header, QStringLiteral("color: {onSurfaceVariant};"));
    column->addWidget(header);
    column->addWidget(divider());
    for (const DictionaryLookupSyncRecord &record : listed) {
        // A book id that is missing or is not a string becomes an empty string. An id with no
        // entry among the titles is shown as "Unknown Book".
        const nlohmann::json context = SavedLookups::parseContextJson(record.contextJson);
        const auto book = context.find("bookUuid");
        const QString bookUuid = book != context.end() && book->is_string() ? QString::fromStdString(book->get<std::string>())
                                                                             : QString();
        const QString title = _saved->bookTitles().value(bookUuid, QStringLiteral("Unknown Book"));
        // The record is captured by copy, because the list is local and the card outlives it.
        // Deleting passes true, so that a failure is reported as a change that failed.
        column->addWidget(new SavedLookupCard(record, title, [this, record] {
            _afterSave(_saved->deleteSavedRecord(record), true);
        }, this));
    }
}
