// Talking to chapters in the reader's AI panel: the chapters embed one after
// another, chapters waiting for the local model embed once it is downloaded,
// the send control holds questions back while the talk is not ready, and
// questions go out with the passages closest to them (through the chapters'
// own model) or with the plain chapter text in one "Talk to Chapter" session.
// Embedders are fakes that count their calls; the model hub is a local fake
// server; answers stream through scripted runs.
#include "reader_ai/ai_chat_room_support.h"

#include "core/network/network_http_client.h"
#include "features/ai_context/chapter_embedding_controller.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/text_embedding_provider.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "features/reader_ai/embedding_aggregate.h"
#include "features/reader_ai/reader_side_panel.h"
#include "shared/widgets/expandable_details_widget.h"
#include "native_bridge/native_bridge.h"
#include "services/theme_manager.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "support/fake_http_server.h"
#include "support/gguf_writer.h"
#include "support/widget_snapshot.h"
#include "support/wait_until.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using ModelStatus = LocalEmbeddingModelManager::Status;

namespace {

// Vectors of 768 floats from a text's words (texts sharing words are close).
// Counts its calls; from the holdFrom-th document call on it waits until
// released; a text holding failWord fails.
class TalkFakeEmbedder final : public TextEmbeddingProvider
{
public:
    // Matches the 768 floats per stored vector that the expected sizes rest on: 9 × 768 × 4 bytes
    // is 27,648, shown as 27.0 KB.
    static constexpr int dimension = 768;

    int documentCalls = 0;
    int queryCalls = 0;
    QStringList documents;
    QStringList queries;
    // Counted from 1 and compared with documentCalls; 0 holds nothing. With 5, calls 1 to 4 return
    // at once and the fifth waits.
    int holdFrom = 0;
    bool released = false;
    QString failWord;

    // Counts words into hashed slots, so two texts come close only by sharing exact words. There
    // is no stemming: "bloom" in a question does not match "bloomed" in a paragraph, while
    // "roses", "bees" and "garden" do.
    static QVector<double> vectorOf(const QString &text)
    {
        QVector<double> vector(dimension, 0.0);
        // Applied to lowercased text, so everything outside a to z splits words: "Whale" and
        // "whale?" both give "whale".
        static const QRegularExpression separators(QStringLiteral("[^a-z]+"));
        for (const QString &word : text.toLower().split(separators, Qt::SkipEmptyParts)) {
            if (word.size() < 4)
                continue; // "the", "and": shared by every text
            // A hash computed here gives the same slot on every run. qHash may be seeded per
            // process, which could change which words collide and so the ranking. The quint32
            // arithmetic wraps on overflow, which unsigned types define.
            quint32 hash = 2166136261u;
            for (const QChar c : word) {
                hash ^= c.unicode();
                hash *= 16777619u;
            }
            // Adds instead of setting, so a repeated word weighs more, and two words that land in
            // the same slot are summed.
            vector[int(hash % dimension)] += 1.0;
        }
        // A text with no word of four letters or more would otherwise give an all-zero vector,
        // which has no direction to compare. The share is small beside the 1.0 a counted word
        // adds.
        vector[0] += 0.01;
        return vector;
    }

    // The text comes by value because the coroutine may suspend: a reference could dangle by the
    // time failWord and vectorOf read it after the wait.
    QCoro::Task<QVector<double>> embedDocument(QString text) override
    {
        // Counted before the wait, so a test that sees documentCalls reach N knows that call N has
        // started, not that it has returned. The local copy keeps this call's own number if others
        // start meanwhile.
        const int call = ++documentCalls;
        documents << text;
        // Polls through one-millisecond timers, so the event loop keeps running and the panel can
        // repaint while a call is held. Once released is set, the held call leaves at its next
        // tick and later calls skip the loop.
        while (holdFrom > 0 && call >= holdFrom && !released) {
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(1);
            co_await tick;
        }
        // The match is case-sensitive. The exception is stored in the task and rethrown to whoever
        // awaits it; its text is what the failure test later expects in the error label.
        if (!failWord.isEmpty() && text.contains(failWord))
            throw std::runtime_error(("embedder refused: " + failWord).toStdString());
        co_return vectorOf(text);
    }

    // Not subject to holdFrom or failWord: a question's embedding succeeds at once, and queryCalls
    // shows whether a retrieval took place and through which fake.
    QCoro::Task<QVector<double>> embedQuery(QString text) override
    {
        ++queryCalls;
        queries << text;
        co_return vectorOf(text);
    }
};

// About 1,000 characters of one topic: one chunk per paragraph.
QString talkParagraph(const QString &sentence, const QString &marker)
{
    // The marker makes paragraphs built from the same sentence differ, and it carries the chapter
    // title with its capital letter into the text.
    QString text = marker + QStringLiteral(". ");
    // Whole sentences are appended, so the result passes 1,000 characters by less than one
    // sentence.
    while (text.size() < 1000)
        text += sentence + QLatin1Char(' ');
    return text.trimmed();
}

// The three topic sentences have no word of four or more letters in common, so a question that
// borrows words from one of them ranks that chapter's passages ahead of the others.
const QString kWhales = QStringLiteral("The whale swam beneath the ocean swell while sailors readied each harpoon.");
const QString kLighthouse = QStringLiteral("The lighthouse keeper climbed the tower during every storm and trimmed lamps.");
const QString kGarden = QStringLiteral("Roses bloomed across the walled garden where bees hummed among lavender.");

// Wires a real panel, real chapter controllers and a real model manager to fake embedders and a
// fake hub. The order in a test is makeModel, choose, then open, because open hands the panel a
// raw pointer to the model. Members are built in declaration order, so home must stay above
// support, and bridge above model so that the model is destroyed before the bridge it points to.
struct TalkWindow : ChatScreenWindow
{
    QTemporaryDir home;
    FakeHttpServer hub;
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    QString support = home.path() + QStringLiteral("/support");
    // The path the fake hub must answer for a download; its "/hub" prefix has to match the base
    // address makeModel gives the manager.
    QString hubPath = QStringLiteral("/hub") + LocalEmbeddingModelManager::modelHubPath;
    std::unique_ptr<NativeBridge> bridge;
    std::unique_ptr<LocalEmbeddingModelManager> model;
    std::shared_ptr<TalkFakeEmbedder> local = std::make_shared<TalkFakeEmbedder>();
    std::shared_ptr<TalkFakeEmbedder> online = std::make_shared<TalkFakeEmbedder>();
    QString user = QStringLiteral("talk-user");
    // A QPointer, since the panel is a child of its page: if the page is deleted first this
    // becomes null and the delete in the destructor does nothing.
    QPointer<ReaderSidePanel> panel;
    int closed = 0;

    // The panel goes before the model it listens to.
    ~TalkWindow() { delete panel.data(); }

    EmbeddingConfigManager &config() const { return w.context->embeddingConfigManager(); }
    // Waits until the choice is stored, so the next line of a test already sees it. It may also be
    // called while the panel is open, to test how waiting chapters react to a change.
    void choose(EmbeddingProvider provider)
    {
        EmbeddingConfig choice;
        choice.provider = provider;
        choice.modelName = QString();
        QCoro::waitFor(config().setConfig(choice, false));
    }

    // The window's local model: its file present or not; with a bridge
    // that cannot load, unavailable.
    void makeModel(bool present, bool unavailable = false)
    {
        // The file has to exist before init runs below. The QFile goes out of scope with this
        // block, which flushes and closes it before the manager looks.
        if (present) {
            const QString path = support + QStringLiteral("/embedding_models/") + LocalEmbeddingModelManager::modelFileName;
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(GgufWriter::embeddingModel());
        }
        // Without this flag the bridge stays null and the manager is built with a null pointer.
        // With it, the library path names a file that was never created in the temporary home.
        if (unavailable) {
            bridge = std::make_unique<NativeBridge>();
            bridge->setLibraryPath(home.path() + QStringLiteral("/missing-native.so"));
            QCoro::waitFor(bridge->init());
        }
        model = std::make_unique<LocalEmbeddingModelManager>(support, bridge.get(), http,
                                                             hub.url(QStringLiteral("/hub/")).toString());
        QCoro::waitFor(model->init());
    }

    // As the window's source: the local fake only while the model is ready
    // and chosen, the online fake for an online choice.
    static QCoro::Task<ChapterEmbeddingController::ProviderChoice> choiceOf(TalkWindow *self)
    {
        // Reached through a static function that takes the window as a parameter: the pointer is
        // copied into the coroutine frame, whereas captures of a coroutine lambda would die with
        // the lambda object.
        ChapterEmbeddingController::ProviderChoice choice;
        const EmbeddingProvider provider = self->config().provider();
        // Set even when no provider can be resolved, so the controller still learns which choice
        // was configured.
        choice.configuredName = EmbeddingProviders::name(provider);
        if (provider == EmbeddingProvider::local) {
            // In any other model state resolved keeps its default, which leaves the chapter
            // waiting. There is no fallback to the online fake.
            if (self->model && self->model->status() == ModelStatus::ready)
                choice.resolved = ResolvedEmbeddingProvider{self->local, EmbeddingProviderResolver::localModelId};
        } else if (provider != EmbeddingProvider::disabled) {
            // Every online choice shares this fake and this model id, so tests can tell online
            // from local by the id but not one online provider from another.
            choice.resolved = ResolvedEmbeddingProvider{self->online, QStringLiteral("openai:fake-embedding")};
        }
        co_return choice;
    }

    // Gives each chapter three paragraphs, hence three chunks. The totals in the tests follow from
    // it: three chapters make 9, one chapter makes 3.
    ChapterTalkRequest request(const QString &file, const QString &title, const QString &sentence) const
    {
        ChapterTalkRequest r;
        r.bookUuid = book;
        r.bookTitle = QStringLiteral("Talk Book");
        r.chapterPath = QStringLiteral("OEBPS/") + file;
        r.chapterTitle = title;
        r.tocItem.title = title;
        r.tocItem.path = r.chapterPath;
        const QStringList markers{QStringLiteral("Opening"), QStringLiteral("Middle"), QStringLiteral("Closing")};
        for (int i = 0; i < 3; ++i)
            r.paragraphs << qMakePair(i, talkParagraph(sentence, title + QLatin1Char(' ') + markers[i]));
        return r;
    }

    // A talk over several chapters that carries its own title, "Part One", and the path of its
    // first chapter. With false it holds "Sea" alone.
    ChapterTalkTarget target(bool threeChapters = true) const
    {
        ChapterTalkTarget t;
        t.path = QStringLiteral("OEBPS/sea.xhtml");
        t.tocItem.title = QStringLiteral("Part One");
        t.tocItem.path = t.path;
        t.requests << request(QStringLiteral("sea.xhtml"), QStringLiteral("Sea"), kWhales);
        if (threeChapters) {
            t.requests << request(QStringLiteral("light.xhtml"), QStringLiteral("Light"), kLighthouse);
            t.requests << request(QStringLiteral("garden.xhtml"), QStringLiteral("Garden"), kGarden);
        }
        return t;
    }

    ReaderSidePanel::Inputs inputs(std::optional<ChapterTalkTarget> talk) const
    {
        ReaderSidePanel::Inputs in;
        in.bookUuid = book;
        in.chapterPath = chapter;
        in.uiLanguage = QStringLiteral("en");
        in.answerLanguage = QStringLiteral("en");
        in.chapterTalkTarget = std::move(talk);
        return in;
    }

    ReaderSidePanel *open(std::optional<ChapterTalkTarget> talk)
    {
        ReaderSidePanel::Inputs in = inputs(std::move(talk));
        // Plays the part of the panel's owner: closing the talk only reports to it, and the owner
        // then hands back inputs without a target. The panel pointer is read when the callback
        // runs, so it may be set up before the panel exists.
        in.onChapterTalkClosed = [this] {
            ++closed;
            ReaderSidePanel::Inputs next = panel->inputs();
            next.chapterTalkTarget.reset();
            panel->setInputs(next);
        };
        ReaderSidePanel::Services s;
        s.conversations = &manager();
        s.config = &w.context->aiConfigManager();
        s.general = &w.context->generalSettingsManager();
        s.chatScreen = services();
        s.localModel = model.get();
        s.embeddingConfig = &config();
        // A plain lambda that only starts the coroutine and returns its task, so no coroutine
        // depends on the lambda's capture.
        s.embeddingProviders = [this] { return choiceOf(this); };
        s.database = w.context->database();
        s.currentUserId = [this] { return user; };
        // No pause between chunks, which keeps the tests short; where a test needs embedding to
        // stand still it uses holdFrom instead.
        s.chunkPause = std::chrono::milliseconds(0);
        auto *page = new QWidget;
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        panel = new ReaderSidePanel(in, s, page);
        // A fixed width with the stretch on the left keeps the panel at the right edge and its
        // snapshots the same width.
        panel->setFixedWidth(380);
        row->addWidget(panel);
        navigator()->push(page);
        (void)QTest::qWaitForWindowExposed(page->window());
        return panel;
    }

    // Starts from the panel's current inputs, not from inputs(), so the close callback set in open
    // is kept. Passing nullopt ends the talk without going through that callback.
    void setTalk(std::optional<ChapterTalkTarget> talk)
    {
        ReaderSidePanel::Inputs next = panel->inputs();
        next.chapterTalkTarget = std::move(talk);
        panel->setInputs(next);
    }

    QString status() const { return panel->chapterTalkStatusLabel()->text(); }
    // Compares the whole label text, counts and sizes included, and gives false on timeout so the
    // caller can stop with ASSERT_TRUE.
    bool waitStatus(const QString &text, int timeout = 10000) const
    {
        return waitFor([&] { return status() == text; }, timeout);
    }
    // True means the panel took the question, judged by the emptied field. A question held back
    // stays in the field and gives false.
    bool ask(const QString &question)
    {
        panel->questionField()->setText(question);
        panel->submitQuestion();
        return panel->questionField()->text().isEmpty();
    }
    AIConversationSession *newest() const
    {
        const QList<AIConversationSession *> all = manager().getSessionsForBook(book);
        return all.isEmpty() ? nullptr : all.last();
    }
    bool blockedWithHint() const
    {
        return panel->chapterTalkSendBlocker()->isVisibleTo(panel)
               && panel->chapterTalkBlockedSendButton()->isVisibleTo(panel)
               && !panel->chapterTalkBlockedSendButton()->isEnabled()
               && !panel->sendButton()->isVisibleTo(panel);
    }
    // Empty while the progress control is hidden, so comparing with a text checks that it is
    // visible as well.
    QString sendProgressLabel() const
    {
        if (!panel->chapterTalkSendProgress()->isVisibleTo(panel))
            return QString();
        return panel->chapterTalkSendProgressLabel()->text();
    }
    // Saves the panel in both themes and then returns to light, so later steps start from the same
    // theme. The short wait runs the event loop for the repaint, so states that must not move on
    // should be held first.
    void snapshot(const QString &name)
    {
        for (bool dark : {false, true}) {
            QCoro::waitFor(
                w.context->themeManager().setThemeId(dark ? QStringLiteral("dark") : QStringLiteral("light")));
            QTest::qWait(20);
            saveWidgetSnapshot(panel, name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        }
        QCoro::waitFor(w.context->themeManager().setThemeId(QStringLiteral("light")));
    }
};

// The chapter title line each chunk text starts with.
QString chapterOfChunk(const QString &text)
{
    // Gives the whole text if there is no newline.
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

TEST(SidePanelChapterTalk, ThreeChaptersEmbedOneAfterAnotherWithTheSummedCounts)
{
    TalkWindow f;
    f.makeModel(true);
    f.choose(EmbeddingProvider::local);
    // Calls 1 to 3 embed "Sea" and call 4 the first chunk of "Light"; the second chunk of "Light"
    // waits in call 5, so the count rests at 4 of 9.
    f.local->holdFrom = 5;
    f.open(f.target());
    ASSERT_TRUE(f.panel->chapterTalkCard()->isVisibleTo(f.panel));
    EXPECT_EQ(f.panel->chapterTalkLabel()->toolTip(), QStringLiteral("Talking to chapter: Part One"));

    // Three chunks of "Sea" done, the first of "Light" held: "Garden" has not
    // started, yet the total counts it.
    ASSERT_TRUE(waitFor([&] { return f.local->documentCalls == 5; }));
    ASSERT_TRUE(f.waitStatus(QStringLiteral("Embedding chapter passages · 4/9")));
    // Keyed by chapter path. The three states show the sequence: one chapter finished, one under
    // way, and one not started though its three chunks are already in the total.
    const auto controllers = f.panel->chapterControllers();
    ASSERT_EQ(controllers.size(), 3);
    EXPECT_EQ(controllers.value(QStringLiteral("OEBPS/sea.xhtml"))->status(), ChapterEmbeddingStatus::ready);
    EXPECT_EQ(controllers.value(QStringLiteral("OEBPS/light.xhtml"))->status(), ChapterEmbeddingStatus::embedding);
    EXPECT_EQ(controllers.value(QStringLiteral("OEBPS/garden.xhtml"))->status(), ChapterEmbeddingStatus::idle);
    EXPECT_TRUE(f.panel->chapterTalkProgressBar()->isVisibleTo(f.panel));
    EXPECT_EQ(f.sendProgressLabel(), QStringLiteral("4/9"));
    f.snapshot(QStringLiteral("chapter-talk-embedding"));

    f.local->released = true;
    // 9 vectors of 768 floats: 27,648 bytes.
    ASSERT_TRUE(f.waitStatus(QStringLiteral("Embedded passages 9/9 · vectors 27.0 KB")));
    EXPECT_EQ(f.local->documentCalls, 9);
    // The fake records texts in call order, so the title lines reveal any interleaving: two
    // chapters embedding at once would mix their names.
    QStringList order;
    for (const QString &text : std::as_const(f.local->documents))
        order << chapterOfChunk(text);
    EXPECT_EQ(order, (QStringList{QStringLiteral("Sea"), QStringLiteral("Sea"), QStringLiteral("Sea"),
                                  QStringLiteral("Light"), QStringLiteral("Light"), QStringLiteral("Light"),
                                  QStringLiteral("Garden"), QStringLiteral("Garden"), QStringLiteral("Garden")}))
        << "contents order, one chapter at a time";
    EXPECT_TRUE(f.panel->sendButton()->isVisibleTo(f.panel));
    EXPECT_FALSE(f.panel->chapterTalkSendBlocker()->isVisibleTo(f.panel));
    EXPECT_EQ(f.online->documentCalls, 0);
    f.snapshot(QStringLiteral("chapter-talk-embedded"));
}

TEST(SidePanelChapterTalk, ADownloadDuringATalkShowsItsProgressAndTheWaitingChaptersEmbedWhenReady)
{
    TalkWindow f;
    f.makeModel(false);
    f.choose(EmbeddingProvider::local);
    f.open(f.target());
    const QString hint = ReaderSidePanel::chapterTalkDownloadHint;
    ASSERT_TRUE(f.waitStatus(hint));
    // The label alone could show the hint while a chapter was in another state, so each controller
    // is checked for waiting.
    ASSERT_TRUE(waitFor([&] {
        for (const auto &controller : f.panel->chapterControllers())
            if (controller->status() != ChapterEmbeddingStatus::waitingForModel)
                return false;
        return true;
    }));
    EXPECT_TRUE(f.panel->chapterTalkDownloadButton()->isVisibleTo(f.panel));
    EXPECT_TRUE(f.blockedWithHint());
    EXPECT_EQ(f.panel->chapterTalkBlockedSendButton()->toolTip(), hint);
    f.snapshot(QStringLiteral("chapter-talk-download-hint"));

    // Enter does nothing while the model is missing.
    EXPECT_FALSE(f.ask(QStringLiteral("Who hunts the whale?")));
    EXPECT_TRUE(f.streams.runs.empty());

    // The same bytes makeModel writes for a present model, so the finished download is a file the
    // manager accepts as ready.
    const QByteArray file = GgufWriter::embeddingModel();
    FakeResponse response;
    response.contentType = "application/octet-stream";
    // Three pieces with two pauses of 150 ms stretch the download to about 300 ms, long enough for
    // the polling below to catch the downloading state.
    response.chunks = {file.left(64), file.mid(64, 64), file.mid(128)};
    response.delayBetweenChunks = std::chrono::milliseconds(150);
    f.hub.on("GET", f.hubPath, response);
    f.panel->chapterTalkDownloadButton()->click();
    ASSERT_TRUE(waitFor([&] { return f.model->status() == ModelStatus::downloading; }));
    // The amounts depend on timing, so only the fixed parts of the text are compared.
    EXPECT_TRUE(f.status().startsWith(QStringLiteral("Downloading embedding model "))) << f.status().toStdString();
    EXPECT_TRUE(f.status().contains(QStringLiteral(" / "))) << f.status().toStdString();
    EXPECT_EQ(f.sendProgressLabel(), QStringLiteral("Downloading..."));
    EXPECT_TRUE(f.panel->chapterTalkSendProgress()->toolTip().startsWith(QStringLiteral("Downloading embedding model")));
    f.snapshot(QStringLiteral("chapter-talk-downloading"));

    // No further action: the waiting chapters embed once the model is ready.
    ASSERT_TRUE(f.waitStatus(QStringLiteral("Embedded passages 9/9 · vectors 27.0 KB")));
    EXPECT_EQ(f.model->status(), ModelStatus::ready);
    // Exactly one call per chunk: waiting for the model caused no lost or repeated work.
    EXPECT_EQ(f.local->documentCalls, 9);
    EXPECT_TRUE(f.panel->sendButton()->isVisibleTo(f.panel));
}

TEST(SidePanelChapterTalk, QuestionsContinueOneSessionWithAFreshRetrievalAndASelectionAsksAsUsual)
{
    TalkWindow f;
    f.makeModel(true);
    f.choose(EmbeddingProvider::local);
    // One chunk embeds and the second waits, so the talk is not ready when the first question is
    // tried.
    f.local->holdFrom = 2;
    f.open(f.target());

    // While a chapter embeds, Enter keeps the question in the field.
    ASSERT_TRUE(waitFor([&] { return f.local->documentCalls == 2; }));
    EXPECT_FALSE(f.ask(QStringLiteral("Who hunts the whale?")));
    EXPECT_EQ(f.panel->questionField()->text(), QStringLiteral("Who hunts the whale?"));
    EXPECT_TRUE(f.streams.runs.empty());
    f.local->released = true;
    ASSERT_TRUE(f.waitStatus(QStringLiteral("Embedded passages 9/9 · vectors 27.0 KB")));

    // Sends the text that the refused attempt left in the field; it is not typed again.
    f.panel->submitQuestion();
    // The question must be embedded and matched before a run starts, so the run appears some time
    // after submitting.
    ASSERT_TRUE(waitFor([&] { return f.streams.runs.size() == 1; }));
    EXPECT_TRUE(f.panel->questionField()->text().isEmpty());
    AIConversationSession *session = f.newest();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->promptTemplateName(), QStringLiteral("Talk to Chapter"));
    // For a talk over several chapters the session takes the target's own path and title, here the
    // first chapter's path and "Part One", rather than those of the best passage.
    EXPECT_EQ(session->chapterPath(), QStringLiteral("OEBPS/sea.xhtml"));
    EXPECT_EQ(session->selectedText(), QStringLiteral("Part One"));
    EXPECT_EQ(f.local->queryCalls, 1);
    const QString first = f.streams.last().question;
    EXPECT_TRUE(first.contains(QStringLiteral("[Passage 1 · Sea]"))) << first.toStdString();
    // The search is case-sensitive: "Garden" with a capital comes from the chapter title and
    // markers, while the topic sentence only has "garden".
    EXPECT_FALSE(first.contains(QStringLiteral("Garden"))) << "only passages close to the question";
    EXPECT_TRUE(first.endsWith(QStringLiteral("User request:\nWho hunts the whale?")));
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("The sailors.")));

    // Shares "where", "roses", "bees" and "garden" with the garden sentence, so the passages have
    // to change from the first question's.
    ASSERT_TRUE(f.ask(QStringLiteral("Where do roses and bees bloom in the garden?")));
    ASSERT_TRUE(waitFor([&] { return f.streams.runs.size() == 2; }));
    EXPECT_EQ(f.local->queryCalls, 2) << "a fresh retrieval for the new question";
    EXPECT_EQ(f.manager().getSessionsForBook(f.book).size(), 1) << "the same session continues";
    const QString second = f.streams.last().question;
    EXPECT_TRUE(second.contains(QStringLiteral("· Garden]"))) << second.toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("· Sea]")));
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("In the walled garden.")));

    // With a selection the question is an ordinary selection question.
    ReaderSidePanel::Inputs selected = f.panel->inputs();
    selected.selectedText = QStringLiteral("brave");
    selected.contextText = QStringLiteral("Hello <target>brave</target> new world");
    // Offsets in "Hello brave new world": "Hello " takes 6 characters and "brave" 5, so the
    // selection runs from 6 up to 11. The talk target stays in these inputs, which shows that a
    // selection takes precedence over it.
    selected.start = at(f.chapter + QStringLiteral("_0"), 6);
    selected.end = at(f.chapter + QStringLiteral("_0"), 11);
    selected.hasSelection = true;
    f.panel->setInputs(selected);
    ASSERT_TRUE(f.ask(QStringLiteral("What does it mean?")));
    // No waiting here: without a retrieval the run has started by the time submitting returns.
    ASSERT_EQ(f.streams.runs.size(), 3u);
    AIConversationSession *ordinary = f.newest();
    EXPECT_EQ(ordinary->promptTemplateName(), QStringLiteral("Custom Select Prompt"));
    EXPECT_TRUE(f.streams.last().question.startsWith(QStringLiteral("Target content selected by user: <target>brave")));
    // Still two from the talk questions, so the selection question embedded nothing.
    EXPECT_EQ(f.local->queryCalls, 2);
}

TEST(SidePanelChapterTalk, EndingClearsTheControllersReopeningReadsStoredVectorsAndAFailureSendsPlainText)
{
    TalkWindow f;
    f.makeModel(true);
    f.choose(EmbeddingProvider::local);
    f.open(f.target());
    ASSERT_TRUE(f.waitStatus(QStringLiteral("Embedded passages 9/9 · vectors 27.0 KB")));
    EXPECT_EQ(f.local->documentCalls, 9);

    f.panel->chapterTalkCloseButton()->click();
    EXPECT_EQ(f.closed, 1);
    EXPECT_FALSE(f.panel->chapterTalkCard()->isVisibleTo(f.panel));
    ASSERT_EQ(f.panel->chapterControllers().size(), 3) << "the controllers stay for the panel's life";
    // The vectors are dropped from memory when the talk ends, so the reopening below has to get
    // them from storage.
    for (const auto &controller : f.panel->chapterControllers()) {
        EXPECT_EQ(controller->status(), ChapterEmbeddingStatus::idle);
        EXPECT_TRUE(controller->vectors().isEmpty());
    }

    f.setTalk(f.target());
    ASSERT_TRUE(f.waitStatus(QStringLiteral("Embedded passages 9/9 · vectors 27.0 KB")));
    EXPECT_EQ(f.local->documentCalls, 9) << "the stored vectors are read, nothing is embedded";

    // Another talk over a chapter that cannot be embedded.
    f.setTalk(std::nullopt);
    ChapterTalkTarget broken = f.target(false);
    // A path not used before in this test, so the chapter has to be embedded anew and the refusal
    // below is met. The request and the target are changed together to keep them in step.
    broken.requests.first().chapterPath = QStringLiteral("OEBPS/broken.xhtml");
    broken.path = QStringLiteral("OEBPS/broken.xhtml");
    // Each "Sea" paragraph repeats the whale sentence, so the first document call already throws.
    f.local->failWord = QStringLiteral("whale");
    f.setTalk(broken);
    const QString failed =
        QStringLiteral("Chapter embedding failed. Messages will include the chapter beginning as plain text.");
    ASSERT_TRUE(f.waitStatus(failed));
    // The raw failure waits behind the details toggle; the plain sentence is
    // what the reader sees first.
    auto *details = f.panel->findChild<_ExpandableDetailsWidget *>(QStringLiteral("sidePanelChapterTalkErrorDetails"));
    // The null check comes first, since findChild gives null when no widget has that name and
    // type.
    ASSERT_TRUE(details && details->isVisibleTo(f.panel));
    EXPECT_FALSE(f.panel->chapterTalkErrorLabel()->isVisibleTo(f.panel));
    EXPECT_EQ(f.panel->chapterTalkErrorLabel()->text(), QStringLiteral("embedder refused: whale"));
    details->toggle();
    EXPECT_TRUE(f.panel->chapterTalkErrorLabel()->isVisibleTo(f.panel));
    EXPECT_TRUE(f.panel->sendButton()->isVisibleTo(f.panel)) << "a failed chapter does not block questions";
    f.snapshot(QStringLiteral("chapter-talk-failed"));

    ASSERT_TRUE(f.ask(QStringLiteral("Who hunts the whale?")));
    ASSERT_TRUE(waitFor([&] { return f.streams.runs.size() == 1; }));
    const QString prompt = f.streams.last().question;
    EXPECT_TRUE(prompt.contains(QStringLiteral("The chapter text below may be truncated."))) << prompt.toStdString();
    // The topic sentence appears word for word, so the prompt holds the chapter text itself and
    // not just a notice about it.
    EXPECT_TRUE(prompt.contains(kWhales));
    EXPECT_EQ(f.local->queryCalls, 0) << "no retrieval without vectors";
    EXPECT_EQ(f.newest()->promptTemplateName(), QStringLiteral("Talk to Chapter"));
}

TEST(SidePanelChapterTalk, TheSendControlFollowsTheModelStatus)
{
    // Each case gets a fresh window with its own home folder and hub, so a failed download cannot
    // affect the next one.
    struct Case
    {
        const char *name;
        bool present;
        bool unavailable;
        bool failDownload;
    };
    for (const Case &c : {Case{"not downloaded", false, false, false}, Case{"failed", false, false, true},
                          Case{"unavailable", false, true, false}}) {
        SCOPED_TRACE(c.name);
        TalkWindow f;
        f.makeModel(c.present, c.unavailable);
        f.choose(EmbeddingProvider::local);
        // The download is run to its end before the panel opens, so the panel meets a model that
        // has already failed, not one that fails while it watches.
        if (c.failDownload) {
            f.hub.on("GET", f.hubPath, FakeResponse::text(404, "missing"));
            QCoro::waitFor(f.model->startDownload());
            ASSERT_EQ(f.model->status(), ModelStatus::failed);
        }
        f.open(f.target(false));
        ASSERT_TRUE(waitFor([&] { return f.blockedWithHint(); }));
        EXPECT_EQ(f.panel->chapterTalkBlockedSendButton()->toolTip(), ReaderSidePanel::chapterTalkDownloadHint);
        // A missing or failed model can be fetched, again if need be; an unavailable one could not
        // be used even with its file, so no download is offered although the hint is the same.
        EXPECT_EQ(f.panel->chapterTalkDownloadButton()->isVisibleTo(f.panel), !c.unavailable);
        if (c.unavailable)
            f.snapshot(QStringLiteral("chapter-talk-blocked-send"));
    }

    // Embedding: "Embedding" until a total is known, then done/total.
    TalkWindow f;
    f.makeModel(true);
    f.choose(EmbeddingProvider::local);
    // The very first call is held, so the total of 3 is known while nothing is embedded yet:
    // "0/3".
    f.local->holdFrom = 1;
    f.open(f.target(false));
    ASSERT_TRUE(waitFor([&] { return f.local->documentCalls == 1; }));
    EXPECT_EQ(f.sendProgressLabel(), QStringLiteral("0/3"));
    ChapterEmbeddingController *controller = f.panel->chapterControllers().first();
    // Sets the state by hand to reach a total of 0, which the real flow has already passed. The
    // held embedder keeps the controller from overwriting it. The arguments are status, embedded,
    // total and vector bytes.
    controller->setProgress(ChapterEmbeddingStatus::embedding, 0, 0, 0);
    EXPECT_EQ(f.sendProgressLabel(), QStringLiteral("Embedding"));
    EXPECT_EQ(f.panel->chapterTalkSendProgress()->toolTip(), QStringLiteral("Embedding chapter passages"));
    // The two labels treat an unknown total differently: the card prints the counts as they are,
    // the send control falls back to a word.
    EXPECT_EQ(f.status(), QStringLiteral("Embedding chapter passages · 0/0"));
    f.snapshot(QStringLiteral("chapter-talk-send-embedding"));
    controller->setProgress(ChapterEmbeddingStatus::embedding, 2, 3, 0);
    EXPECT_EQ(f.sendProgressLabel(), QStringLiteral("2/3"));
    f.local->released = true;
}

TEST(SidePanelChapterTalk, AnOnlineChoiceNeedsNoDownloadAndQuestionsUseTheChaptersModel)
{
    // Online choice, no local model: no hint, the chapters embed online.
    {
        TalkWindow f;
        f.makeModel(false);
        f.choose(EmbeddingProvider::quorvelAI);
        f.open(f.target());
        ASSERT_TRUE(f.waitStatus(QStringLiteral("Embedded passages 9/9 · vectors 27.0 KB")));
        EXPECT_FALSE(f.panel->chapterTalkDownloadButton()->isVisibleTo(f.panel));
        EXPECT_FALSE(f.status().contains(QStringLiteral("Download")));
        EXPECT_EQ(f.online->documentCalls, 9);
        EXPECT_EQ(f.local->documentCalls, 0);
        // An online talk leaves the local model alone: no download was started.
        EXPECT_EQ(f.model->status(), ModelStatus::notDownloaded);
        ASSERT_TRUE(f.ask(QStringLiteral("Who keeps the lighthouse tower?")));
        ASSERT_TRUE(waitFor([&] { return f.streams.runs.size() == 1; }));
        EXPECT_EQ(f.online->queryCalls, 1);
        // The passage number is left out, since only the chapter matters. "lighthouse" and "tower"
        // are the words the question shares with that chapter.
        EXPECT_TRUE(f.streams.last().question.contains(QStringLiteral("· Light]")));
    }
    // Online choice with a ready local model: the question still goes
    // through the chapters' (online) model.
    {
        TalkWindow f;
        f.makeModel(true);
        f.choose(EmbeddingProvider::openai);
        f.open(f.target());
        ASSERT_TRUE(f.waitStatus(QStringLiteral("Embedded passages 9/9 · vectors 27.0 KB")));
        ASSERT_TRUE(f.ask(QStringLiteral("Who keeps the lighthouse tower?")));
        ASSERT_TRUE(waitFor([&] { return f.streams.runs.size() == 1; }));
        EXPECT_EQ(f.online->queryCalls, 1);
        EXPECT_EQ(f.local->queryCalls, 0);
        EXPECT_EQ(f.local->documentCalls, 0);
        // A question has to be embedded by the model that made the chapter vectors, because
        // vectors of different models cannot be compared; the controller's model id records which
        // one that was.
        for (const auto &controller : f.panel->chapterControllers())
            EXPECT_EQ(controller->modelId(), QStringLiteral("openai:fake-embedding"));
        EXPECT_TRUE(f.streams.last().question.contains(QStringLiteral("· Light]")));
    }
    // The local choice without its model: the download flow.
    {
        TalkWindow f;
        f.makeModel(false);
        f.choose(EmbeddingProvider::local);
        f.open(f.target());
        ASSERT_TRUE(f.waitStatus(ReaderSidePanel::chapterTalkDownloadHint));
        EXPECT_TRUE(f.blockedWithHint());
        // With the local choice, a missing model does not send chapter text to the online
        // provider.
        EXPECT_EQ(f.online->documentCalls, 0);
    }
    // An online choice that cannot be used: held back without a download.
    {
        TalkWindow f;
        f.makeModel(false);
        f.choose(EmbeddingProvider::disabled);
        f.open(f.target(false));
        ASSERT_TRUE(waitFor([&] { return f.blockedWithHint(); }));
        EXPECT_FALSE(f.panel->chapterTalkDownloadButton()->isVisibleTo(f.panel));
        // Downloading the local model would not help with this choice, so the tooltip must say
        // something else.
        EXPECT_NE(f.panel->chapterTalkBlockedSendButton()->toolTip(), ReaderSidePanel::chapterTalkDownloadHint);
        // Changed while the panel is open and with no new inputs: the waiting chapter has to
        // notice the new choice by itself. Three chunks give 3 × 768 × 4 = 9,216 bytes, shown as
        // 9.0 KB.
        f.choose(EmbeddingProvider::quorvelAI);
        ASSERT_TRUE(f.waitStatus(QStringLiteral("Embedded passages 3/3 · vectors 9.0 KB")))
            << "the waiting chapter embeds once the choice can be used";
    }
}

TEST(SidePanelChapterTalk, TheAggregateSumsItsControllersAndRanksTheirStates)
{
    // Bare controllers with no provider or database; setProgress puts each into the state to be
    // summed.
    ChapterEmbeddingController a, b, c;
    EXPECT_EQ(EmbeddingAggregate::from({}).status, ChapterEmbeddingStatus::idle);
    a.setProgress(ChapterEmbeddingStatus::ready, 3, 3, 300);
    b.setProgress(ChapterEmbeddingStatus::embedding, 1, 4, 100);
    // The second list gives planned totals in the controllers' order. The idle c has no total of
    // its own yet and counts with its planned 5, so the total is 3 + 4 + 5 = 12, while embedded is
    // 3 + 1 + 0 = 4.
    EmbeddingAggregate sum = EmbeddingAggregate::from({&a, &b, &c}, {3, 4, 5});
    EXPECT_EQ(sum.status, ChapterEmbeddingStatus::embedding);
    EXPECT_EQ(sum.embedded, 4);
    EXPECT_EQ(sum.total, 12) << "the idle chapter counts with its planned total";
    EXPECT_EQ(sum.vectorBytes, 400);
    EXPECT_DOUBLE_EQ(*sum.progress(), 4.0 / 12.0);
    c.setProgress(ChapterEmbeddingStatus::waitingForModel, 0, 5, 0);
    // Waiting outranks embedding, though b is still at work: the talk cannot be completed until
    // the model is there.
    EXPECT_EQ(EmbeddingAggregate::from({&a, &b, &c}).status, ChapterEmbeddingStatus::waitingForModel);
    b.setProgress(ChapterEmbeddingStatus::failed, 1, 4, 100, QStringLiteral("first"));
    c.setProgress(ChapterEmbeddingStatus::failed, 0, 5, 0, QStringLiteral("second"));
    // A failure outranks the ready a, and with two failures the error shown is that of the first
    // controller in the list.
    sum = EmbeddingAggregate::from({&a, &b, &c});
    EXPECT_EQ(sum.status, ChapterEmbeddingStatus::failed);
    EXPECT_EQ(sum.error, QStringLiteral("first"));
    // The result is ready only now that none of the three is in another state.
    b.setProgress(ChapterEmbeddingStatus::ready, 4, 4, 400);
    c.setProgress(ChapterEmbeddingStatus::ready, 5, 5, 500);
    sum = EmbeddingAggregate::from({&a, &b, &c});
    EXPECT_EQ(sum.status, ChapterEmbeddingStatus::ready);
    // With nothing to count there is no fraction, so the caller gets an empty optional instead of
    // a division by zero.
    EXPECT_FALSE(EmbeddingAggregate().progress().has_value());
}
