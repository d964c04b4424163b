/*
 * Gives a test a mention sheet whose answers arrive when the test says so. services() binds the
 * sheet's hooks to the fixture's fields: starting an answer stream appends a MentionRun, which
 * driveMentionRun then polls until the test ends it or the sink goes inactive. open() shows the
 * sheet and waits for its loading; lastRun() is then the newest request. The hooks hold pointers
 * into the fixture, so a sheet must not outlive it.
 */
#pragma once

// A temporary library and the services of the mention sheet around it: a
// real database, the window's two mention caches, answer streams the test
// drives by hand, and fakes that record the sign-in, settings and import
// calls.

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "services/ai_service.h"
#include "services/ai_stream.h"
#include "services/reader_ai_prompt_templates.h"
#include "features/book_mentions/book_mention_generation_cache.h"
#include "features/book_mentions/book_mention_services.h"
#include "features/book_mentions/book_mention_sheet.h"
#include "reader_stores/book_mention_status_cache.h"
#include "support/temp_documents.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// One request for an answer: the test sends queue reports and pieces and
// ends or fails it when it chooses.
struct MentionRun
{
    QString prompt;
    QString languageCode;
    // Set when driveMentionRun starts; until then status() and chunk() go to a default-constructed
    // sink, not to the stream.
    AiSink sink;
    bool ended = false;
    std::optional<AiError> failure;

    void status(int ahead) { sink.status(ahead); }
    void chunk(const QString &piece) { sink.chunk(piece); }
    void end() { ended = true; }
    void fail(const QString &text)
    {
        failure = AiError{AiError::Kind::http, text};
        ended = true;
    }
};

// Takes the run by value, so the coroutine frame keeps it alive after the starting lambda has
// returned. The loop wakes about once a millisecond while the event loop runs, so end() and fail()
// take effect at the next tick, not at once. A sink that goes inactive ends the loop as well, and
// nothing is thrown then unless fail() was called.
inline QCoro::Task<> driveMentionRun(std::shared_ptr<MentionRun> run, AiSink sink)
{
    run->sink = sink;
    QTimer tick;
    tick.setSingleShot(true);
    while (!run->ended && sink.active()) {
        tick.start(1);
        co_await tick;
    }
    if (run->failure)
        throw AiException(*run->failure);
}

struct MentionWorld : ::testing::Test
{
    static inline const QString kUser = QStringLiteral("u1");

    TempDocuments docs;
    std::shared_ptr<QueryExecutor> executor = AppDatabase::openConnection();
    AppDatabase db{executor};
    BookMentionGenerationCache generations;
    BookMentionStatusCache statuses;
    std::vector<std::shared_ptr<MentionRun>> runs;
    // The user's templates; the built-ins when none were set.
    std::optional<QList<AIPromptTemplate>> userPrompts;
    QStringList loginPrompts;
    QStringList settingsCalls;
    std::optional<QString> pickedFile;
    std::function<Book(const QString &)> importer;
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();

    MentionWorld()
    {
        AppLocalizations::attach(host.get(), &lookupAppLocalizations(AppLocale::parse("en")));
        host->resize(720, 640);
        host->show();
    }

    ~MentionWorld() override
    {
        // The sheets go before the members are destroyed, while the database and the caches they
        // were given still exist.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<BookMentionSheet *>(w))
                delete w;
        }
        host.reset();
    }

    // Needs at least one started stream, as back() on an empty vector is undefined. The reference
    // stays valid when later runs are added, because the vector holds shared pointers.
    MentionRun &lastRun() { return *runs.back(); }

    BookMentionServices services(BookMentionGenerationCache *cache = nullptr)
    {
        BookMentionServices s;
        s.database = &db;
        s.currentUserId = [] { return kUser; };
        s.uiLanguageCode = [] { return QStringLiteral("en"); };
        // The list is built at once and handed to a coroutine that takes it by value. The lambda
        // is no coroutine itself: its captures would live in the closure, not in the coroutine
        // frame.
        s.loadPrompts = [this](bool enabledOnly) -> QCoro::Task<QList<AIPromptTemplate>> {
            QList<AIPromptTemplate> all = userPrompts.value_or(ReaderAIPromptTemplates::builtInTemplates());
            QList<AIPromptTemplate> out;
            for (const AIPromptTemplate &t : all) {
                if (!enabledOnly || t.enabled)
                    out << t;
            }
            return makeReady(out);
        };
        s.startAiStream = [this](const QString &prompt, const QString &languageCode) {
            auto run = std::make_shared<MentionRun>();
            run->prompt = prompt;
            run->languageCode = languageCode;
            runs.push_back(run);
            return std::make_unique<AiStream>(100000, [run](AiSink sink) { return driveMentionRun(run, sink); });
        };
        s.aiErrorText = [](const QString &error) {
            return AIService::userMessageForError(AiError{AiError::Kind::http, error}, std::nullopt);
        };
        s.generationCache = cache ? cache : &generations;
        s.statusCache = &statuses;
        s.showLoginPopup = [this](const QString &prompt) { loginPrompts << prompt; };
        // Tab 2 without an id is recorded as "2 -".
        s.openSettings = [this](QWidget *, int tab, std::optional<QString> id) {
            settingsCalls << QStringLiteral("%1 %2").arg(tab).arg(id.value_or(QStringLiteral("-")));
        };
        s.pickBookFile = [this](QWidget *) { return makeReadyPath(pickedFile); };
        s.importBook = [this](QString path) { return importNow(path); };
        return s;
    }

    static QCoro::Task<QList<AIPromptTemplate>> makeReady(QList<AIPromptTemplate> prompts) { co_return prompts; }
    static QCoro::Task<std::optional<QString>> makeReadyPath(std::optional<QString> path) { co_return path; }
    // As a coroutine it does not throw at the call: the exception is kept in the task and thrown
    // where the task is awaited.
    QCoro::Task<Book> importNow(QString path)
    {
        if (!importer)
            throw std::runtime_error("no importer");
        co_return importer(path);
    }

    // Stores the row but creates no file: uuid b1 gets the path of b1.epub in the temporary
    // folder, and a test that needs the file writes it there.
    Book addBook(const QString &uuid, const QString &title, const std::optional<QString> &author = std::nullopt,
                 const QString &user = kUser)
    {
        db.addBook(BooksCompanion::insert(uuid, title, docs.root() + QStringLiteral("/") + uuid + QStringLiteral(".epub"),
                                          QStringLiteral("epub"), {.author = author, .userId = user}));
        return *db.getBookByUuid(uuid, user);
    }

    std::optional<MentionedBook> row(const QString &titleKey)
    {
        for (const MentionedBook &r : db.getMentionedBooks(kUser)) {
            if (r.titleKey == titleKey)
                return r;
        }
        return std::nullopt;
    }

    // SQLite then refuses writes on this connection while reads go on working. The setting stays
    // until it is switched off, and db runs on the same executor.
    void readOnly(bool on)
    {
        executor->connection().execute(on ? QStringLiteral("PRAGMA query_only = ON")
                                          : QStringLiteral("PRAGMA query_only = OFF"));
    }

    // A sheet still loading after five seconds is returned all the same; the test is marked failed
    // but goes on.
    BookMentionSheet *open(const QString &title, const std::optional<QString> &bookUuid = std::nullopt,
                           BookMentionGenerationCache *cache = nullptr,
                           const QString &context = QStringLiteral("He talked about the book all evening."))
    {
        BookMentionSheet *sheet = showBookMentionSheet(host.get(), services(cache), bookUuid, context, title);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->isLoading(); }, 5000));
        return sheet;
    }

    // The shown dialog of that name among the host's children.
    template<typename T = QDialog>
    T *shownDialog(const QString &name)
    {
        for (T *d : host->findChildren<T *>(name)) {
            if (d->isVisible())
                return d;
        }
        return nullptr;
    }
    // Gives null after five seconds with a failure recorded, so the caller must check the pointer
    // before using it.
    template<typename T = QDialog>
    T *waitForDialog(const QString &name)
    {
        T *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (found = shownDialog<T>(name)) != nullptr; }, 5000)) << name.toStdString();
        return found;
    }
};
