/*
 * Drives a book mention sheet through loading, streaming, errors, status actions and a theme
 * switch, and compares its widgets with what the database holds. A typical test opens a sheet,
 * calls requestRecommendation(), which adds an entry to runs, and then plays the AI by calling
 * status, chunk, end or fail on lastRun(). The end of a stream reaches the sheet later, so tests
 * wait for isGenerating() to turn false before they read the result. Sheets that share a
 * generation cache also share a running stream for the same title; a test that needs a separate
 * start passes its own cache.
 */
#include "mention_world.h"

#include "shared/markdown/app_streamdown.h"
#include "features/book_mentions/book_mention_actions_row.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QImage>
#include <QToolButton>

#include <cmath>

namespace {

// The title as displayed; rows and generations are looked up under its lower-case form, "dune".
const QString kDune = QStringLiteral("Dune");

// Asks whether the widget is hidden by itself or by a parent below its window, so the answer does
// not depend on the window being on screen. Null counts as not shown.
bool shown(QWidget *w)
{
    return w && w->isVisibleTo(w->window());
}

} // namespace

TEST_F(MentionWorld, LoadsTheStatusLinkAndRecommendationOfTheTitle)
{
    // The spaces around the title matter: the last case opens "DUNE" and must still recognise this
    // book, which takes both trimming and case folding.
    addBook(QStringLiteral("open-book"), QStringLiteral(" Dune "));
    addBook(QStringLiteral("linked"), QStringLiteral("Hyperion"));
    // Status, link and recommendation are saved by separate calls under one key, and the second
    // case expects to find all three together.
    db.setMentionedBookStatus(kUser, QStringLiteral("hyperion"), QStringLiteral("Hyperion"), QStringLiteral("favored"));
    db.setMentionedBookLink(kUser, QStringLiteral("hyperion"), QStringLiteral("Hyperion"), std::nullopt,
                            QStringLiteral("linked"));
    db.saveMentionedBookRecommendation(kUser, QStringLiteral("hyperion"), QStringLiteral("Hyperion"),
                                       QStringLiteral("{\"score\": 4} A *fine* sequel."));
    // Another user's row of the same title is not this user's.
    db.setMentionedBookStatus(QStringLiteral("u2"), QStringLiteral("solaris"), QStringLiteral("Solaris"),
                              QStringLiteral("dismissed"));

    struct Case
    {
        const char *name;
        QString title;
        // The book being read when the sheet opens; it decides whether the title is the book's
        // own.
        std::optional<QString> bookUuid;
        QString status;
        std::optional<QString> link;
        QString answer; // "" when no recommendation box
        bool self;
    } cases[] = {
        {"no row", QStringLiteral("Solaris"), QStringLiteral("open-book"), "active", std::nullopt, "", false},
        {"row with status, link and answer", QStringLiteral("  Hyperion "), std::nullopt, "favored",
         QStringLiteral("linked"), "A *fine* sequel.", false},
        {"the open book's own title", QStringLiteral("DUNE"), QStringLiteral("open-book"), "active", std::nullopt, "",
         true},
    };
    for (const Case &c : cases) {
        BookMentionSheet *sheet = open(c.title, c.bookUuid);
        EXPECT_EQ(sheet->status(), c.status) << c.name;
        EXPECT_EQ(sheet->linkedBookUuid(), c.link) << c.name;
        EXPECT_EQ(sheet->isSelf(), c.self) << c.name;
        EXPECT_EQ(shown(sheet->selfBadge()), c.self) << c.name;
        EXPECT_EQ(sheet->selfBadge()->text(), QStringLiteral("This book"));
        // An assertion that ends the test, because the next lines dereference the row.
        ASSERT_NE(sheet->actionsRow(), nullptr) << c.name;
        // The open book's own title offers no link button, as there is no other book to associate
        // it with.
        EXPECT_EQ(sheet->actionsRow()->linkButton() == nullptr, c.self) << c.name;
        if (!c.self) {
            // The same accessor serves both directions; the object name tells whether a click
            // would associate or unlink.
            EXPECT_EQ(sheet->actionsRow()->linkButton()->objectName(),
                      c.link ? QStringLiteral("mentionUnlink") : QStringLiteral("mentionAssociate"))
                << c.name;
        }
        // The box and the button that asks for a recommendation exclude each other: a stored
        // answer shows the box, no answer shows the button.
        EXPECT_EQ(shown(sheet->recommendationBox()), !c.answer.isEmpty()) << c.name;
        EXPECT_EQ(shown(sheet->worthyButton()), c.answer.isEmpty()) << c.name;
        if (!c.answer.isEmpty()) {
            // The stored text starts with {"score": 4}; the view must get the text without that
            // prefix.
            EXPECT_EQ(sheet->answerView()->data(), c.answer) << c.name;
        }
        sheet->close();
    }
}

TEST_F(MentionWorld, AFailingReadEndsLoadingAsActiveWithoutALink)
{
    db.setMentionedBookStatus(kUser, QStringLiteral("dune"), kDune, QStringLiteral("favored"));
    // Renamed after the row is written, so the sheet's query meets a missing table. The row says
    // "favored", so "active" below can only be the fallback and not a value that was read.
    executor->connection().execute(QStringLiteral("ALTER TABLE mentioned_books RENAME TO mentioned_books_gone"));
    BookMentionSheet *sheet = open(kDune);
    EXPECT_FALSE(sheet->isLoading());
    EXPECT_EQ(sheet->status(), QStringLiteral("active"));
    EXPECT_FALSE(sheet->linkedBookUuid());
    EXPECT_TRUE(shown(sheet->worthyButton()));
}

TEST_F(MentionWorld, TheRecommendationAsksWithTheUsersTemplateElseTheBuiltIn)
{
    AIPromptTemplate mine = ReaderAIPromptTemplates::defaultPromptById(QStringLiteral("book_recommendation"));
    // Replaces the wording but keeps the id and other fields of the default, so the sheet can
    // match it as the user's version of the same prompt.
    mine.templates = {{QStringLiteral("en"), QStringLiteral("MY CRITERIA for {target}")}};
    AIPromptTemplate disabled = mine;
    disabled.enabled = false;
    // Text from the start of the default template serves as its fingerprint; the check below uses
    // the first 20 characters.
    const QString builtIn = ReaderAIPromptTemplates::defaultPromptById(QStringLiteral("book_recommendation"))
                                .getTemplateForLanguage(QStringLiteral("en"))
                                .left(30);

    struct Case
    {
        const char *name;
        std::optional<QList<AIPromptTemplate>> prompts;
        bool expectMine;
    } cases[] = {
        {"no stored templates", std::nullopt, false},
        {"the user's enabled template", QList<AIPromptTemplate>{mine}, true},
        {"the user's template disabled", QList<AIPromptTemplate>{disabled}, false},
    };
    for (const Case &c : cases) {
        userPrompts = c.prompts;
        // The context holds markup on purpose: the prompt must carry it unchanged, neither escaped
        // nor stripped.
        BookMentionSheet *sheet = open(QStringLiteral("Dune"), std::nullopt, nullptr,
                                       QStringLiteral("Paul read <b>Dune</b> twice."));
        // Runs pile up over the cases, so the check is for one more than before and not for a
        // total of one.
        const size_t before = runs.size();
        // Returns once the stream has been started, not when the answer is complete; the run stays
        // open until the test ends it.
        QCoro::waitFor(sheet->requestRecommendation());
        ASSERT_EQ(runs.size(), before + 1) << c.name;
        const QString prompt = lastRun().prompt;
        // The {target} placeholder is expected to be filled with the title inside a target tag.
        EXPECT_EQ(prompt.contains(QStringLiteral("MY CRITERIA for <target>Dune</target>")), c.expectMine) << c.name;
        if (!c.expectMine) {
            EXPECT_TRUE(prompt.contains(builtIn.left(20))) << c.name << prompt.toStdString();
        }
        EXPECT_TRUE(prompt.contains(QStringLiteral("Paul read <b>Dune</b> twice."))) << c.name;
        EXPECT_EQ(lastRun().languageCode, QStringLiteral("en"));
        // The run must end before the next case, which asks about the same title: a request made
        // while that title is still generating is ignored.
        lastRun().end();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !generations.isGenerating(kUser, QStringLiteral("dune")); }, 5000));
        sheet->close();
    }
}

TEST_F(MentionWorld, QueueTextsGiveWayToTheAnswerWhichIsStored)
{
    BookMentionSheet *sheet = open(kDune);
    sheet->worthyButton()->click();
    // A click gives nothing to await, so the test waits until the run exists and has a status
    // callback to call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs.empty() && lastRun().sink.status; }, 5000));
    EXPECT_TRUE(sheet->isGenerating());
    EXPECT_FALSE(sheet->worthyButton()->isEnabled());

    MentionRun &run = lastRun();
    // A number above zero is shown as the count of people ahead; zero, used below, means the wait
    // is over and the connection is being made.
    run.status(3);
    EXPECT_EQ(sheet->answerView()->data(), QStringLiteral("Waiting in queue: 3 people ahead..."));
    EXPECT_FALSE(sheet->relationPill()->isVisibleTo(sheet));
    run.status(0);
    EXPECT_EQ(sheet->answerView()->data(), QStringLiteral("Connecting to AI..."));
    EXPECT_FALSE(sheet->regenerateButton()->isEnabled());
    // The first chunk replaces the queue text instead of being added to it, and the score prefix
    // moves to the pill as "+6".
    run.chunk(QStringLiteral("{\"score\": 6} Read it"));
    EXPECT_EQ(sheet->answerView()->data(), QStringLiteral("Read it"));
    EXPECT_EQ(sheet->relationLabel()->text(), QStringLiteral("Recommend (+6)"));
    // Chunks add up: the view and the stored row both end with the joined text.
    run.chunk(QStringLiteral(" slowly."));
    run.end();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isGenerating(); }, 5000));
    EXPECT_EQ(sheet->answerView()->data(), QStringLiteral("Read it slowly."));
    EXPECT_TRUE(sheet->regenerateButton()->isEnabled());
    const auto stored = row(QStringLiteral("dune"));
    ASSERT_TRUE(stored);
    // The row keeps the raw answer with its score, so a later sheet can rebuild the pill from it.
    // The status is "active" although the test never set one.
    EXPECT_EQ(stored->recommendationText, QStringLiteral("{\"score\": 6} Read it slowly."));
    EXPECT_EQ(stored->displayTitle, kDune);
    EXPECT_EQ(stored->status, QStringLiteral("active"));
}

TEST_F(MentionWorld, AFailingStoreOfTheAnswerChangesNothingOnScreen)
{
    BookMentionSheet *sheet = open(kDune);
    QCoro::waitFor(sheet->requestRecommendation());
    lastRun().chunk(QStringLiteral("{\"score\": -2} Skip it."));
    // Switched on after the text has arrived and before the end, so the store at the end of the
    // stream is what fails.
    readOnly(true);
    lastRun().end();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isGenerating(); }, 5000));
    // Lifted again before the row is looked up. The missing row proves that the store failed,
    // while the sheet keeps the answer and reports no error.
    readOnly(false);
    EXPECT_FALSE(sheet->error());
    EXPECT_EQ(sheet->answerView()->data(), QStringLiteral("Skip it."));
    EXPECT_FALSE(row(QStringLiteral("dune")));
}

TEST_F(MentionWorld, ASheetOpenedDuringTheStreamFollowsItAndAnotherWindowLoadsTheStoredText)
{
    BookMentionSheet *first = open(kDune);
    QCoro::waitFor(first->requestRecommendation());
    lastRun().chunk(QStringLiteral("{\"score\": 0} So far"));
    // The generation belongs to the cache, not to the sheet, so closing the sheet does not stop
    // it.
    first->close(); // the stream goes on
    // Lets the event loop handle the close before the stream is checked.
    QTest::qWait(20);
    ASSERT_TRUE(generations.isGenerating(kUser, QStringLiteral("dune")));

    // Written with a leading space and in lower case, yet it must find the stream started for
    // "Dune".
    BookMentionSheet *second = open(QStringLiteral(" dune"));
    EXPECT_TRUE(second->isGenerating());
    EXPECT_EQ(second->answerView()->data(), QStringLiteral("So far"));
    EXPECT_EQ(second->relationLabel()->text(), QStringLiteral("Neutral"));
    EXPECT_FALSE(second->regenerateButton()->isEnabled());
    // The count of runs below stays at one, which shows that no second stream was started.
    QCoro::waitFor(second->requestRecommendation()); // ignored while streaming
    EXPECT_EQ(runs.size(), 1u);
    lastRun().chunk(QStringLiteral(", and more."));
    lastRun().end();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second->isGenerating(); }, 5000));
    EXPECT_EQ(second->answerView()->data(), QStringLiteral("So far, and more."));

    // A new cache knows nothing of the finished stream, so the third sheet can get the text only
    // from the database.
    BookMentionGenerationCache otherWindow;
    BookMentionSheet *third = open(kDune, std::nullopt, &otherWindow);
    EXPECT_FALSE(third->isGenerating());
    EXPECT_EQ(third->recommendation(), QStringLiteral("{\"score\": 0} So far, and more."));
    EXPECT_EQ(third->answerView()->data(), QStringLiteral("So far, and more."));
}

TEST_F(MentionWorld, RendersTheScoreAsAPillAndTheRestAsMarkdown)
{
    struct Case
    {
        QString answer;
        // No value means the answer has no score and the pill must stay hidden; its colour is then
        // not checked.
        std::optional<QString> pill;
        QColor color;
        // What is left for the Markdown view. In the last case the score and the think block are
        // both removed, nothing remains, and the view shows "..." instead.
        QString text;
    } cases[] = {
        {"{\"score\": 7}\nA **classic**.", QStringLiteral("Recommend (+7)"), QColor(0x4CAF50), "A **classic**."},
        {"{\"score\": -3} Dated.", QStringLiteral("Oppose (-3)"), QColor(0xF44336), "Dated."},
        {"{\"score\": 0} Either way.", QStringLiteral("Neutral"), QColor(0x9E9E9E), "Either way."},
        {"No score, just words.", std::nullopt, QColor(), "No score, just words."},
        {"{\"score\": 5}<think>hmm</think>", QStringLiteral("Recommend (+5)"), QColor(0x4CAF50), "..."},
    };
    for (const Case &c : cases) {
        // A cache per case keeps the previous answer's generation away from the new sheet, which
        // uses the same title.
        BookMentionGenerationCache cache;
        BookMentionSheet *sheet = open(kDune, std::nullopt, &cache);
        QCoro::waitFor(sheet->requestRecommendation());
        lastRun().chunk(c.answer);
        lastRun().end();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isGenerating(); }, 5000)) << c.answer.toStdString();
        EXPECT_TRUE(shown(sheet->recommendationBox())) << c.answer.toStdString();
        EXPECT_EQ(shown(sheet->relationPill()), c.pill.has_value()) << c.answer.toStdString();
        if (c.pill) {
            EXPECT_EQ(sheet->relationLabel()->text(), *c.pill);
            EXPECT_EQ(sheet->relationColor(), c.color) << c.answer.toStdString();
        }
        EXPECT_EQ(sheet->answerView()->data(), c.text) << c.answer.toStdString();
        // Checks the cap on the view's height; the box must not grow past it, whatever the answer.
        EXPECT_LE(sheet->answerView()->height(), BookMentionSheet::kAnswerMaxHeight);
        sheet->close();
    }
}

TEST_F(MentionWorld, ErrorsShowTheSignInBubbleOrTheirText)
{
    BookMentionSheet *sheet = open(kDune);
    QCoro::waitFor(sheet->requestRecommendation());
    // The part before the colon selects the sign-in bubble in place of the error label; the part
    // after it is what the login prompt receives, as checked below.
    lastRun().fail(QStringLiteral("not_authenticated: Please sign in to use AI features."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isGenerating(); }, 5000));
    EXPECT_TRUE(shown(sheet->signInBubble()));
    EXPECT_FALSE(shown(sheet->errorLabel()));
    EXPECT_FALSE(shown(sheet->recommendationBox()));
    // A failed request leaves no answer, so the button comes back for another try.
    EXPECT_TRUE(shown(sheet->worthyButton())); // to try again
    sheet->findChild<QPushButton *>(QStringLiteral("bookMentionSignInButton"))->click();
    EXPECT_EQ(loginPrompts, QStringList{QStringLiteral("Please sign in to use AI features.")});
    sheet->findChild<QPushButton *>(QStringLiteral("bookMentionOpenAiSettings"))->click();
    sheet->findChild<QToolButton *>(QStringLiteral("bookMentionCustomize"))->click();
    // Both buttons open the same place in the settings; the customize button also names the
    // template to edit.
    EXPECT_EQ(settingsCalls, (QStringList{QStringLiteral("3 -"), QStringLiteral("3 book_recommendation")}));

    // Uses the same sheet again, so this also covers the change from one kind of error to the
    // other.
    QCoro::waitFor(sheet->requestRecommendation());
    EXPECT_FALSE(shown(sheet->signInBubble())); // cleared by the new request
    lastRun().fail(QStringLiteral("model exploded"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isGenerating(); }, 5000));
    EXPECT_FALSE(shown(sheet->signInBubble()));
    EXPECT_TRUE(shown(sheet->errorLabel()));
    EXPECT_TRUE(sheet->errorLabel()->text().contains(QStringLiteral("model exploded")))
        << sheet->errorLabel()->text().toStdString();
}

TEST_F(MentionWorld, NoAiServiceEndsTheRequestWithAMessage)
{
    BookMentionServices s = services();
    // With no function to start a stream, the request has to finish by itself with an error,
    // leaving no generation behind.
    s.startAiStream = nullptr;
    // Built directly because the services differ from the fixture's, so the test shows the sheet
    // and waits for loading itself.
    auto *sheet = new BookMentionSheet(s, std::nullopt, QString(), kDune, host.get());
    sheet->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isLoading(); }, 5000));
    QCoro::waitFor(sheet->requestRecommendation());
    EXPECT_FALSE(sheet->isGenerating());
    EXPECT_TRUE(shown(sheet->errorLabel()));
    EXPECT_TRUE(shown(sheet->worthyButton()));
    EXPECT_TRUE(sheet->worthyButton()->isEnabled());
}

TEST_F(MentionWorld, TheSheetsActionsReloadTheStatus)
{
    BookMentionSheet *sheet = open(kDune);
    sheet->actionsRow()->favorButton()->click();
    // The click saves the status asynchronously; the sheet's own value changes after it has
    // reloaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->status() == QStringLiteral("favored"); }, 5000));
    EXPECT_EQ(sheet->actionsRow()->favorButton()->toolTip(), QStringLiteral("Unfavor"));
    // The shared status object must agree with the sheet, since other views can read the status
    // there.
    EXPECT_EQ(statuses.statusOf(kUser, QStringLiteral("dune")), QStringLiteral("favored"));
}

namespace {

// The WCAG contrast ratio, from 1 for equal colours up to 21. Black against white gives (1 + 0.05)
// / (0 + 0.05) = 21. The order of the arguments does not matter.
double mentionContrast(QRgb a, QRgb b)
{
    const auto lum = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            // Undoes the sRGB curve. Channel values 0 to 10 take the linear branch (10 / 255 is
            // about 0.0392); 11 and above take the power.
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast inside the widget against the sheet's own colour.
double contrastIn(const QImage &shot, QWidget *sheet, QWidget *widget)
{
    // Samples near the right edge at half height, which must be bare sheet background. Widget
    // coordinates serve as pixel coordinates here, so the shot must have a device pixel ratio of
    // 1.
    const QRgb background = shot.pixel(sheet->width() - 4, sheet->height() / 2);
    const QRect area(widget->mapTo(sheet, QPoint(0, 0)), widget->size());
    // Starts at the lowest possible ratio, so a widget painted in the background colour alone
    // yields 1 and fails the checks.
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, mentionContrast(shot.pixel(x, y), background));
    return best;
}

} // namespace

TEST_F(MentionWorld, TheSheetFollowsALiveThemeSwitch)
{
    for (const QString &to : {QStringLiteral("dark"), QStringLiteral("true_dark_red"), QStringLiteral("light")}) {
        // Starts from a theme of the opposite brightness, so colours fixed when the sheet was
        // built would stand out badly after the switch.
        AppTheme::apply(host.get(), AppTheme::forThemeId(to == u"light" ? QStringLiteral("dark")
                                                                        : QStringLiteral("light")));
        BookMentionSheet *sheet = open(kDune);
        QCoro::waitFor(sheet->requestRecommendation());
        // A failed request puts the error label and the worthy button on screen together, so one
        // shot covers both.
        lastRun().fail(QStringLiteral("model exploded"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isGenerating(); }, 5000));
        AppTheme::apply(host.get(), AppTheme::forThemeId(to));
        // Lets queued style and repaint events run before the picture is taken.
        QCoreApplication::processEvents();
        const QImage shot = sheet->grab().toImage().convertToFormat(QImage::Format_RGB32);
        auto *title = sheet->findChild<QLabel *>(QStringLiteral("bookMentionTitle"));
        ASSERT_NE(title, nullptr);
        // WCAG asks 4.5 for normal text and 3.0 for large text and controls, hence the lower limit
        // for the button.
        EXPECT_GE(contrastIn(shot, sheet, title), 4.5) << "title, " << to.toStdString();
        EXPECT_GE(contrastIn(shot, sheet, sheet->errorLabel()), 4.5) << "error, " << to.toStdString();
        EXPECT_GE(contrastIn(shot, sheet, sheet->worthyButton()), 3.0) << "worthy, " << to.toStdString();
        sheet->close();
    }
}
