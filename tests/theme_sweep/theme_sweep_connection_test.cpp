// The graph's connection dialog (title, relation pill, occurrence tiles and
// its outlined buttons) in each theme, opened in it and after a live switch
// of its window.
#include "theme_sweep/sweep_stages.h"

#include "book_mentions/resource_world.h"
#include "core/theme/app_theme.h"
#include "features/book_mentions/book_connection_graph.h"
#include "features/book_mentions/book_connection_graph_screen.h"
#include "features/book_mentions/connection_management_dialog.h"
#include "features/books/book_service.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ThemeSweepConnections : ResourceWorld
{
    FakeClock clock{QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC)};
    FakeTimerSource timers{clock};

    void addBook(const QString &uuid, const QString &title)
    {
        db.addBook(BooksCompanion::insert(uuid, title, docs.root() + QStringLiteral("/") + uuid + QStringLiteral(".epub"),
                                          QStringLiteral("epub"), {.userId = QStringLiteral("guest")}));
    }

    // A chapter of the book that mentions each title once.
    void mention(const QString &bookUuid, const QStringList &titles)
    {
        QList<BookMentionRecord> records;
        for (int at = 0; at < titles.size(); ++at) {
            BookMentionRecord r;
            r.paragraphNodeId = QStringLiteral("OEBPS/ch1.xhtml_%1").arg(at);
            r.end = int(titles[at].size());
            r.title = titles[at];
            r.detectedAt = clock.now().addDays(-3);
            records << r;
        }
        db.upsertChapterResource(ChapterResourcesCompanion::insert(
            QStringLiteral("r-") + bookUuid, bookUuid, QStringLiteral("OEBPS/ch1.xhtml"), QStringLiteral("book_mentions"),
            {.userId = QStringLiteral("guest"), .resourceValue = BookMentionRecord::listToJsonText(records)}));
    }
};

TEST_F(ThemeSweepConnections, ConnectionDialogInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》"), QStringLiteral("『Dune』")});
    db.saveMentionedBookRecommendation(QStringLiteral("guest"), QStringLiteral("dune"), QStringLiteral("Dune"),
                                       QStringLiteral("{\"score\": 2} A classic."));
    BookService books(db, docs.root(), &timers);
    BookResourceDialogServices services = dialogServices();
    services.mentions.currentUserId = [] { return QStringLiteral("guest"); };
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("connection/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            AppTheme::apply(host.get(), AppTheme::forThemeId(switched ? sweep::switchedFrom(themeId) : themeId));
            host->setAutoFillBackground(true);
            auto screen = std::make_unique<BookConnectionGraphScreen>(services, &books, timers, clock, host.get());
            screen->resize(host->size());
            screen->show();
            QCoreApplication::processEvents();
            const BookConnectionGraphModel &model = screen->graph()->model();
            ASSERT_GE(model.indexOf(QStringLiteral("mention:dune")), 0) << stage.toStdString();
            const auto source = model.nodes()[size_t(model.indexOf(QStringLiteral("book:a")))];
            const auto target = model.nodes()[size_t(model.indexOf(QStringLiteral("mention:dune")))];
            auto dialog = std::make_unique<ConnectionManagementDialog>(services, source, target, screen->contextLoader(),
                                                                       host.get());
            dialog->show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isLoaded(); }, 5000)) << stage.toStdString();
            screen->hide();
            if (switched)
                AppTheme::apply(host.get(), AppTheme::forThemeId(themeId));
            sweep::stage(sweep, themeId, stage + QStringLiteral("/dialog"));
            dialog.reset();
            screen.reset();
            sweep::settle();
        }
    }
    sweep::report(sweep);
}

} // namespace
