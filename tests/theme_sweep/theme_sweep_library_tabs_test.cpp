// Every tab of the library window with something in it (a selected book
// with its details, highlights, saved look-ups, a chat long enough to
// scroll with its icon buttons under the mouse, the Explore start page),
// wide and narrow, in each theme, opened in it and after a live switch
// while the tab shows.
#include "theme_sweep/sweep_stages.h"

#include "core/database/app_database.h"
#include "core/utils/uuid_utils.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/ai_chat_panel.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "features/book_library/presentation/widgets/library_collections_controller.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "services/ai_chat_service.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// A book with a highlight and a note, and saved look-ups, written before
// the window starts. Answers the book's uuid.
QString fillLibrary()
{
    AppDatabase db(AppDatabase::openConnection());
    const QString uuid = UuidUtils::v4();
    BooksCompanion others;
    others.userId = QStringLiteral("guest");
    others.author = QStringLiteral("Herman Melville");
    db.addBook(BooksCompanion::insert(uuid, QStringLiteral("Moby Dick"), QStringLiteral("/nowhere/moby-dick.epub"),
                                      QStringLiteral("epub"), others));
    const QDateTime now = QDateTime::currentDateTime();
    const struct
    {
        const char *type;
        const char *text;
        std::optional<QString> note;
    } annotations[] = {
        {"highlight", "Call me Ishmael.", std::nullopt},
        {"note", "It is a way I have of driving off the spleen.", QStringLiteral("The spleen, then and now.")},
    };
    for (const auto &a : annotations) {
        AnnotationsCompanion row;
        row.bookUuid = uuid;
        row.highlightedText = QString::fromUtf8(a.text);
        if (a.note)
            row.noteContent = *a.note;
        row.color = QStringLiteral("4294961979");
        row.userId = QStringLiteral("guest");
        row.createdAt = now;
        row.updatedAt = now;
        db.insert(db.annotations(), AnnotationsCompanion::insert(UuidUtils::v4(), QString::fromUtf8(a.type), row));
    }
    int serial = 0;
    for (const auto &[term, language] : {std::pair{QStringLiteral("spleen"), QStringLiteral("english")},
                                         std::pair{QStringLiteral("猫"), QStringLiteral("japanese")}}) {
        DictionaryLookupSyncRecord record;
        record.uuid = UuidUtils::v4();
        record.userId = QStringLiteral("guest");
        record.term = term;
        record.sourceLanguage = language;
        record.createdAt = now.addSecs(++serial);
        record.updateTime = record.createdAt;
        db.upsertDictionaryLookupSyncRecord(record);
    }
    return uuid;
}

// A library chat long enough to scroll, stored before the window starts.
// Answers its session id.
QString fillChat(const TempDocuments &home)
{
    nlohmann::json messages = nlohmann::json::array();
    for (int i = 0; i < 12; ++i) {
        messages.push_back(
            {{"isUser", true}, {"content", QStringLiteral("Question %1 about the whale?").arg(i).toStdString()}});
        messages.push_back({{"isUser", false},
                            {"content", QStringLiteral("An answer of a few lines about the whale and the sea, number %1, "
                                                       "long enough to wrap in the panel.").arg(i).toStdString()}});
    }
    const nlohmann::json sessions = nlohmann::json::array({{{"id", "long-chat"},
                                                            {"title", "Question 0 about the whale?"},
                                                            {"messages", messages},
                                                            {"updatedAt", "2024-05-01T12:00:00.000"}}});
    QDir().mkpath(home.documentsFolder());
    QFile file(QDir(home.documentsFolder()).filePath(AIChatService::sessionsFileName(QStringLiteral("guest"))));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::fromStdString(sessions.dump()));
    return QStringLiteral("long-chat");
}

// Every tab in a window of the size; a wide one shows the selected book's
// details beside the list, a narrow one its bottom navigation bar.
void sweepTabs(QSize size, const QString &name)
{
    ContrastSweep sweep;
    const bool wide = size.width() >= 1000;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("library-tabs/%1/%2/%3/")
                                      .arg(name, themeId,
                                           switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            TempDocuments home;
            // The Explore tab asks the resource host which catalogues exist.
            FakeHttpServer server;
            server.on("GET", "/resources_index.json",
                      FakeResponse::json(200, R"({"cloudflare_resources": {"root_path": ")"
                                                  + server.url(QStringLiteral("/packs/")).toString().toUtf8()
                                                  + R"(", "resources": []}})"));
            ScopedEnv host("QUORVEL_RESOURCE_HOST_URL", server.baseUrl().toString().toUtf8());
            const QString uuid = fillLibrary();
            const QString chat = wide ? fillChat(home) : QString();
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            StartedMainWindow w(size);
            ASSERT_TRUE(waitFor([&] { return w.screen() && !w.screen()->isSwitchingUser(); }));
            ASSERT_TRUE(waitFor([&] { return w.context->aiChatService()->isLoaded(); }));
            BookManageScreen *screen = w.screen();
            ASSERT_TRUE(waitFor([&] { return screen->grid()->books().size() == 1; })) << stage.toStdString();
            ASSERT_EQ(screen->isCompact(), !wide);
            if (wide) {
                screen->selectBook(screen->orderedBooks().front());
                ASSERT_TRUE(waitFor([&] { return screen->isSelectionLoaded() && screen->metadataPanel(); }));
            }

            const struct
            {
                int tab;
                const char *name;
            } tabs[] = {
                {BookManageScreen::libraryTab, "library"},
                {BookManageScreen::annotationsTab, "annotations"},
                {BookManageScreen::corpusTab, "corpus"},
                {BookManageScreen::exploreTab, "explore"},
            };
            for (const auto &tab : tabs) {
                if (switched)
                    sweep::switchTheme(w.context, sweep::switchedFrom(themeId));
                // The annotations tab's chat shows the long conversation (for
                // this tab only: its answers are slow to restyle on a switch).
                if (wide && tab.tab == BookManageScreen::annotationsTab)
                    QCoro::waitFor(w.context->aiChatService()->selectSession(chat));
                screen->setCurrentTab(tab.tab);
                if (tab.tab == BookManageScreen::exploreTab) {
                    auto *explore = screen->findChild<LibraryCollectionsView *>();
                    ASSERT_NE(explore, nullptr);
                    ASSERT_TRUE(waitFor([&] { return explore->controller()->isChecked(); }));
                }
                // Built (and, switched, shown) in the other theme first.
                sweep::settle();
                if (switched)
                    sweep::switchTheme(w.context, themeId);
                auto *chatPanel = wide && tab.tab == BookManageScreen::annotationsTab
                                      ? screen->findChild<AIChatPanel *>()
                                      : nullptr;
                if (wide && tab.tab == BookManageScreen::annotationsTab) {
                    ASSERT_NE(chatPanel, nullptr);
                    // Swept once the conversation is laid out and scrolls,
                    // which a loaded machine may leave for a later turn.
                    ASSERT_TRUE(waitFor([chatPanel] { return chatPanel->messageArea()->verticalScrollBar()->isVisible(); }))
                        << stage.toStdString();
                }
                sweep::stage(sweep, themeId, stage + QLatin1String(tab.name));
                if (chatPanel) {
                    sweep::hoverIconButtons(sweep, chatPanel,
                                            stage + QStringLiteral("annotations/chat-icon-buttons-hovered"));
                    (void)QCoro::waitFor(w.context->aiChatService()->createNewSession());
                }
            }
            if (wide) {
                ASSERT_TRUE(screen->selectedBook().has_value());
                EXPECT_EQ(screen->selectedBook()->uuid, uuid) << "the selection stays across the tabs";
            }
        }
    }
    sweep::report(sweep);
}

TEST(ThemeSweepLibrary, EveryTabInEachThemeOpenedAndSwitched)
{
    sweepTabs(QSize(1300, 850), QStringLiteral("wide"));
}

TEST(ThemeSweepLibrary, EveryTabOfANarrowWindowInEachThemeOpenedAndSwitched)
{
    sweepTabs(QSize(700, 1000), QStringLiteral("narrow"));
}

} // namespace
