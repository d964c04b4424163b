// The Book Mentions dialog (its title cards with their favour, dismiss,
// link and open icons, and the Close button) and the connection graph's
// screen (header, graph, side panels) in each theme, opened in it and after
// a live switch of their window.
#include "theme_sweep/sweep_stages.h"

#include "book_mentions/resource_world.h"
#include "core/theme/app_theme.h"
#include "features/book_mentions/book_connection_graph.h"
#include "features/book_mentions/book_connection_graph_screen.h"
#include "features/book_mentions/book_extraction_result_dialog.h"
#include "features/books/book_service.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"

#include <QHash>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ThemeSweepMentions : ResourceWorld
{
    // Declared before timers, which is built on it: members are initialised in this order. Tests
    // move the time on with advanceMs(), so nothing here depends on the date of the run.
    FakeClock clock{QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC)};
    FakeTimerSource timers{clock};

    // Writes only the row; the path is formed from the uuid and no file is put there. The user has
    // to match the currentUserId the graph test sets.
    void addBook(const QString &uuid, const QString &title)
    {
        db.addBook(BooksCompanion::insert(uuid, title, docs.root() + QStringLiteral("/") + uuid + QStringLiteral(".epub"),
                                          QStringLiteral("epub"), {.userId = QStringLiteral("guest")}));
    }

    // A chapter of the book that mentions each title once.
    void mention(const QString &bookUuid, const QStringList &titles, int resource)
    {
        QList<BookMentionRecord> records;
        // The position in the list goes into the node id, so each title sits in a paragraph of its
        // own. end is the title's length in UTF-16 units, brackets included: 《Dune》 gives 6.
        for (int at = 0; at < titles.size(); ++at) {
            BookMentionRecord r;
            r.paragraphNodeId = QStringLiteral("OEBPS/ch1.xhtml_%1").arg(at);
            r.end = int(titles[at].size());
            r.title = titles[at];
            r.detectedAt = clock.now().addDays(-3);
            records << r;
        }
        // The resource number makes the row's id, r1 or r2 in the graph test, so each call needs a
        // number of its own to add a row.
        db.upsertChapterResource(ChapterResourcesCompanion::insert(
            QStringLiteral("r%1").arg(resource), bookUuid, QStringLiteral("OEBPS/ch1.xhtml"),
            QStringLiteral("book_mentions"),
            {.userId = QStringLiteral("guest"), .resourceValue = BookMentionRecord::listToJsonText(records)}));
    }
};

TEST_F(ThemeSweepMentions, MentionsDialogInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("mentions/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            AppTheme::apply(host.get(), AppTheme::forThemeId(switched ? sweep::switchedFrom(themeId) : themeId));
            host->setAutoFillBackground(true);
            auto dialog = std::make_unique<BookExtractionResultDialog>(dialogServices(), book, true, host.get());
            dialog->show();
            // Swept only when the load and the scan are both over; before that, title cards may be
            // missing. The wait runs the event loop, for at most 20 seconds of real time.
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isLoaded() && !dialog->isScanning(); }, 20000))
                << stage.toStdString();
            if (switched)
                AppTheme::apply(host.get(), AppTheme::forThemeId(themeId));
            sweep::stage(sweep, themeId, stage + QStringLiteral("/titles"));
            // Deleted here and not left to the host, its parent, so that no dialog of this round
            // is still there when the next one is swept.
            dialog.reset();
            sweep::settle();
        }
    }
    sweep::report(sweep);
}

// The AI analysis page when the AI asks for a sign-in: the bubble's Sign In
// and Open AI Settings buttons, as the other buttons of the page, read on
// their own faces.
TEST_F(ThemeSweepMentions, AnalysisSignInBubbleInEachTheme)
{
    ContrastSweep sweep;
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    const QString key = QStringLiteral("ハイペリオン：没落");
    for (const QString &themeId : sweep::kThemes) {
        const QString stage = QStringLiteral("mentions/%1/analysis-sign-in").arg(themeId);
        AppTheme::apply(host.get(), AppTheme::forThemeId(themeId));
        host->setAutoFillBackground(true);
        auto dialog = std::make_unique<BookExtractionResultDialog>(dialogServices(), book, true, host.get());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isLoaded() && !dialog->isScanning(); }, 20000))
            << stage.toStdString();
        // Runs of earlier themes may still be in the list. Waiting for it to be non-empty could
        // then pass at once from the second theme on, and lastRun() would be the old run.
        const size_t before = runs.size();
        dialog->analyse(key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return runs.size() > before; }, 10000)) << stage.toStdString();
        lastRun().fail(QStringLiteral("not_authenticated"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->signInBubble()->isVisibleTo(dialog.get()); }, 5000))
            << stage.toStdString();
        // The face each button is drawn with (its commonest colour inside
        // the frame, as the dialog shows it) against the text colour the
        // style draws its label in.
        const QImage shown = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (const char *name : {"analysisSignInButton", "analysisOpenAiSettings"}) {
            const auto *button = dialog->findChild<QPushButton *>(QString::fromLatin1(name));
            ASSERT_TRUE(button && button->isVisible()) << name;
            // The button's frame in the dialog's coordinates, less 4 pixels on each side to leave
            // out the border: a 100 by 30 button at (20, 40) gives 92 by 22 at (24, 44). right()
            // and bottom() of a QRect are the last pixels inside it, hence the <= in the loops.
            const QRect inside = QRect(button->mapTo(dialog.get(), QPoint(0, 0)), button->size()).adjusted(4, 4, -4, -4);
            QHash<QRgb, int> counts;
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    ++counts[shown.pixel(x, y)];
            // Any counted colour has at least one pixel, so the first one replaces this start
            // value. Smoothed label edges spread over many shades with few pixels each, which
            // leaves the face as the commonest.
            QRgb face = 0;
            int most = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                if (it.value() > most)
                    most = it.value(), face = it.key();
            const QRgb ink = button->palette().color(QPalette::ButtonText).rgb();
            EXPECT_GE(ContrastSweep::contrastRatio(ink, face), 4.5)
                << stage.toStdString() << " " << name << ": " << QColor(ink).name().toStdString() << " on "
                << QColor(face).name().toStdString();
        }
        // checkedTexts runs on over the themes, so the difference is what this stage added: from
        // 40 it has to reach at least 42, as many texts as there are buttons. A sweep that passed
        // over them would otherwise go unnoticed.
        const int checkedBefore = sweep.checkedTexts;
        sweep::stage(sweep, themeId, stage);
        EXPECT_GE(sweep.checkedTexts - checkedBefore, 2) << stage.toStdString();
        // Pictures are written only when the variable names a folder, which must exist already, as
        // save() does not create it.
        if (!qEnvironmentVariableIsEmpty("QUORVEL_SWEEP_CROPS"))
            dialog->grab().save(qEnvironmentVariable("QUORVEL_SWEEP_CROPS") + QStringLiteral("/analysis-") + themeId +
                                QStringLiteral(".png"));
        dialog.reset();
        sweep::settle();
    }
    sweep::report(sweep);
}

TEST_F(ThemeSweepMentions, ConnectionGraphInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    addBook(QStringLiteral("b"), QStringLiteral("Beta"));
    // Dune is mentioned in both books and 《Beta》 is the title of the other one, so the data holds
    // a title shared by two books as well as a mention of one library book in another.
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》"), QStringLiteral("《Emma》"), QStringLiteral("《Beta》")}, 1);
    mention(QStringLiteral("b"), {QStringLiteral("《Dune》"), QStringLiteral("《Solaris》")}, 2);
    BookService books(db, docs.root(), &timers);
    BookResourceDialogServices services = dialogServices();
    services.mentions.currentUserId = [] { return QStringLiteral("guest"); };
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("graph/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            AppTheme::apply(host.get(), AppTheme::forThemeId(switched ? sweep::switchedFrom(themeId) : themeId));
            host->setAutoFillBackground(true);
            auto screen = std::make_unique<BookConnectionGraphScreen>(services, &books, timers, clock, host.get());
            screen->resize(host->size());
            screen->show();
            QCoreApplication::processEvents();
            // The fake clock drives the graph in 16 ms steps until it stops ticking, with no real
            // waiting. The limit of 2000 steps, 32 seconds of fake time, keeps a graph that never
            // comes to rest from hanging the test.
            for (int i = 0; i < 2000 && screen->graph()->isTicking(); ++i)
                clock.advanceMs(16);
            if (switched)
                AppTheme::apply(host.get(), AppTheme::forThemeId(themeId));
            sweep::stage(sweep, themeId, stage + QStringLiteral("/graph"));
            screen.reset();
            sweep::settle();
        }
    }
    sweep::report(sweep);
}

} // namespace
