/*
 * Checks parses that are started on a thread pool before their chapter is asked for, and how they
 * are later taken, shared, cancelled or dropped. The first half drives ChapterParseAhead alone on
 * a pool held shut by a gate, with semaphores that fix whether a parse is queued, running or done
 * at the moment of each call. The second half goes through EpubV2Resolver, where a parse made
 * ahead must count and be cached like one made on request. The last test covers which stylesheets
 * give fonts during a load.
 */
#include "book_loading.h"
#include "epub/chapter_parse_ahead.h"
#include "epub/epub_v2_resolver.h"
#include "support/zip_builder.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

using Tree = ChapterParseAhead::Tree;

Tree textTree(const QString &text)
{
    auto node = std::make_shared<EpubNode>();
    node->tag = QStringLiteral("text");
    node->text = text;
    return node;
}

// A one-thread pool that runs nothing until opened, so a test decides
// whether a parse is still queued, running or done when it is taken.
struct GatedPool
{
    // The gate is destroyed before the pool, as members go in reverse order, so the destructor
    // body has to see the waiting task finished first.
    QThreadPool pool;
    QSemaphore gate;
    GatedPool()
    {
        pool.setMaxThreadCount(1);
        // This task takes the only thread and blocks there, so whatever is started later stays in
        // the queue until open() is called.
        pool.start([this] { gate.acquire(); });
    }
    ~GatedPool()
    {
        // Without opening first, a test that left the gate shut would hang in waitForDone.
        open();
        pool.waitForDone();
    }
    // Only one permit is ever needed; the tests and the destructor may each call this, and the
    // surplus does no harm.
    void open() { gate.release(100); }
};

// An EPUB with chapters a.xhtml and b.xhtml holding `a` and `b`, styled.
QByteArray twoChapterBook(const QString &a, const QString &b)
{
    // Both texts go into the markup unescaped, so they must be valid XHTML content.
    ZipBuilder zip;
    zip.add("META-INF/container.xml", containerXml("p.opf"));
    zip.add("p.opf", QByteArray("<package><manifest><item id=\"a\" href=\"a.xhtml\"/><item id=\"b\" href=\"b.xhtml\"/>"
                                "</manifest><spine><itemref idref=\"a\"/><itemref idref=\"b\"/></spine></package>"));
    const QString link = "<link rel=\"stylesheet\" href=\"s.css\"/>";
    zip.add("a.xhtml", chapterXhtml("<p>" + a + "</p>", link));
    zip.add("b.xhtml", chapterXhtml("<p>" + b + "</p>", link));
    zip.add("s.css", "p { color: blue }");
    return zip.build();
}

} // namespace

TEST(ChapterParseAhead, ATakeGetsTheTreeWhereverTheParseIs)
{
    enum class When { queued, running, done };
    for (When when : {When::queued, When::running, When::done}) {
        SCOPED_TRACE(int(when));
        // Declared before the parse-ahead object so that the pool outlives it.
        GatedPool gated;
        ChapterParseAhead ahead(&gated.pool);
        QSemaphore started;
        QSemaphore finish;
        // Atomic because the parse may write it on the pool's thread while the test reads it on
        // its own.
        std::atomic<QThread *> parsedOn{nullptr};
        ahead.start("c.xhtml", [&] {
            parsedOn = QThread::currentThread();
            started.release();
            // A queued parse is run by take() on the test's own thread, where waiting for finish
            // would block forever, as nobody else would release it.
            if (when != When::queued)
                finish.acquire();
            return textTree("c");
        });
        if (when != When::queued) {
            gated.open();
            // Returns only once the parse has begun, which makes the running case certain rather
            // than a matter of timing.
            started.acquire();
            if (when == When::done) {
                finish.release();
                gated.pool.waitForDone();
            } else {
                // Let it end a moment after the take begins to wait.
                QThreadPool::globalInstance()->start([&finish] {
                    QThread::msleep(20);
                    finish.release();
                });
            }
        }
        // The outer optional tells whether a parse had been started; the tree is inside it, hence
        // the double dereference below.
        const std::optional<Tree> tree = ahead.take("c.xhtml");
        ASSERT_TRUE(tree);
        EXPECT_EQ(epubNodeText(**tree), "c");
        // A parse still queued runs at once on the taker's thread, not later.
        EXPECT_EQ(parsedOn.load() == QThread::currentThread(), when == When::queued);
        EXPECT_EQ(ahead.poolParseCount(), when == When::queued ? 0 : 1);
        EXPECT_FALSE(ahead.contains("c.xhtml"));
        EXPECT_FALSE(ahead.take("c.xhtml")); // taken once
        // In the queued case the pool only now gets past the gate and could reach the parse
        // already claimed. The wait also matters because the parse refers to locals of this round.
        gated.open();
        gated.pool.waitForDone();
        EXPECT_EQ(ahead.poolParseCount(), when == When::queued ? 0 : 1); // the claimed parse did not run again
    }
}

TEST(ChapterParseAhead, ATakeOfTheFutureNeverWaitsAndLeavesTheParseOnThePool)
{
    enum class When { queued, running, done };
    for (When when : {When::queued, When::running, When::done}) {
        SCOPED_TRACE(int(when));
        GatedPool gated;
        ChapterParseAhead ahead(&gated.pool);
        QSemaphore started;
        QSemaphore finish;
        std::atomic<QThread *> parsedOn{nullptr};
        ahead.start("c.xhtml", [&] {
            parsedOn = QThread::currentThread();
            started.release();
            // Waits in every case, the queued one included. If takeFuture ran the parse on the
            // caller's thread or waited for it, the test would hang here.
            finish.acquire();
            return textTree("c");
        });
        if (when != When::queued) {
            gated.open();
            started.acquire();
        }
        if (when == When::done) {
            finish.release();
            gated.pool.waitForDone();
        }
        const std::optional<QFuture<Tree>> future = ahead.takeFuture("c.xhtml");
        ASSERT_TRUE(future);
        // Checked before finish is released, so in the first two cases the future has to come back
        // unfinished.
        EXPECT_EQ(future->isFinished(), when == When::done);
        EXPECT_FALSE(ahead.contains("c.xhtml"));
        ahead.cancelAll(); // taken: no longer the owner's to cancel
        // The done case released its permit above; the other two need it now, or the pool would
        // not become idle.
        if (when != When::done)
            finish.release();
        gated.open();
        gated.pool.waitForDone();
        ASSERT_TRUE(future->isFinished());
        EXPECT_EQ(epubNodeText(*future->result()), "c");
        EXPECT_NE(parsedOn.load(), QThread::currentThread());
        EXPECT_EQ(ahead.poolParseCount(), 1);
    }
}

TEST(ChapterParseAhead, AFailedParseFailsTheTakeAndNothingWasStartedGivesNone)
{
    GatedPool gated;
    ChapterParseAhead ahead(&gated.pool);
    EXPECT_FALSE(ahead.take("never.xhtml"));
    // The return type is spelt out because a lambda that only throws would be deduced as returning
    // void.
    ahead.start("bad.xhtml", []() -> Tree { throw std::runtime_error("broken markup"); });
    gated.open();
    gated.pool.waitForDone();
    // The exception was thrown on the pool's thread and is kept until the take, which throws it
    // with its type intact. A path for which nothing was started gives an empty optional instead.
    EXPECT_THROW(ahead.take("bad.xhtml"), std::runtime_error);
    EXPECT_FALSE(ahead.contains("bad.xhtml")); // a later request parses again
}

TEST(ChapterParseAhead, CancellingDropsQueuedParsesUnrunAndFreesWhatTheyHold)
{
    GatedPool gated;
    std::atomic<int> runs{0};
    auto source = std::make_shared<QString>("the chapter's text");
    std::weak_ptr<QString> held = source;
    {
        ChapterParseAhead ahead(&gated.pool);
        for (const char *path : {"a.xhtml", "b.xhtml"})
            ahead.start(path, [&runs, source] {
                ++runs;
                return textTree(*source);
            });
        // From here on only the two queued parses own the text, so the weak pointer tells when
        // both have been destroyed.
        source.reset();
        EXPECT_FALSE(held.expired());
        // The book closes: the owner goes while the pool is still busy.
    }
    // Checked while the gate is still shut: the pool has not reached the parses, so destroying the
    // owner must have freed them.
    EXPECT_TRUE(held.expired()); // not kept until the pool gets to the parses
    gated.open();
    gated.pool.waitForDone();
    EXPECT_EQ(runs.load(), 0);
}

TEST(ChapterParseAhead, ARunningParseCancelledEndsOnItsOwnAndItsTreeIsFreed)
{
    GatedPool gated;
    QSemaphore started;
    QSemaphore finish;
    // Written on the pool's thread and read only after waitForDone, so the two accesses cannot
    // overlap.
    std::weak_ptr<const EpubNode> made;
    {
        ChapterParseAhead ahead(&gated.pool);
        ahead.start("a.xhtml", [&] {
            started.release();
            finish.acquire();
            Tree tree = textTree("a");
            made = tree;
            return tree;
        });
        gated.open();
        started.acquire();
    }
    // Released only after the owner has gone. A destructor that waited for the running parse would
    // therefore hang, and the parse has to finish without its owner.
    finish.release();
    gated.pool.waitForDone();
    EXPECT_TRUE(made.expired());
}

TEST(ChapterParseAhead, OnlyTheNewestParsesAreKept)
{
    GatedPool gated;
    std::atomic<int> runs{0};
    ChapterParseAhead ahead(&gated.pool);
    // Starts one parse more than the limit, c0 up to c followed by kMaxParses, so the oldest, c0,
    // has to give way.
    for (int i = 0; i <= ChapterParseAhead::kMaxParses; ++i)
        ahead.start(QStringLiteral("c%1.xhtml").arg(i), [&runs] {
            ++runs;
            return textTree("x");
        });
    ahead.start("c1.xhtml", [&runs] { // already queued: not started twice
        ++runs;
        return textTree("x");
    });
    EXPECT_FALSE(ahead.contains("c0.xhtml"));
    for (int i = 1; i <= ChapterParseAhead::kMaxParses; ++i)
        EXPECT_TRUE(ahead.contains(QStringLiteral("c%1.xhtml").arg(i)));
    gated.open();
    gated.pool.waitForDone();
    // The count would be one higher if the dropped c0 still ran or if c1 ran twice.
    EXPECT_EQ(runs.load(), ChapterParseAhead::kMaxParses);
}

TEST(ChapterParseAhead, TheResolverHandsOverTheParseAheadAsItsOwnParse)
{
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, twoChapterBook("first", "second")), std::nullopt);
    resolver.totalBookWordCount(); // the stylesheet sets are known
    // Taken after the word count, so any parsing done for that is not included.
    const int before = resolver.chapterParseCount();
    resolver.parseChapterAhead("b.xhtml");
    EXPECT_TRUE(resolver.isChapterParsingAhead("b.xhtml"));
    resolver.parseChapterAhead("b.xhtml"); // once
    const auto b = resolver.getChapter("b.xhtml");
    // The parse made ahead and the request together count as one parse, and the tree goes into the
    // cache as usual.
    EXPECT_EQ(resolver.chapterParseCount(), before + 1);
    EXPECT_FALSE(resolver.isChapterParsingAhead("b.xhtml"));
    EXPECT_TRUE(resolver.isChapterCached("b.xhtml"));
    EXPECT_EQ(epubNodeText(*b), "second");
    EXPECT_EQ(b->children[0].style->color, "blue");
    resolver.parseChapterAhead("b.xhtml"); // cached: nothing to do
    EXPECT_FALSE(resolver.isChapterParsingAhead("b.xhtml"));

    // The asynchronous request takes it too.
    resolver.parseChapterAhead("a.xhtml");
    QFuture<Tree> a = resolver.getChapterAsync("a.xhtml");
    // No events are processed after the request, so the future has to be finished already when it
    // is returned.
    ASSERT_TRUE(a.isFinished());
    EXPECT_EQ(epubNodeText(*a.result()), "first");
    EXPECT_EQ(resolver.chapterParseCount(), before + 2);
    // Asking ahead for an unknown chapter starts nothing and throws nothing; the error comes only
    // with the real request.
    resolver.parseChapterAhead("missing.xhtml");
    EXPECT_FALSE(resolver.isChapterParsingAhead("missing.xhtml"));
    EXPECT_THROW(resolver.getChapter("missing.xhtml"), ChapterNotFoundError);
}

TEST(ChapterParseAhead, ALongChapterParsedAheadIsHandedOverWithoutWaiting)
{
    EpubV2Resolver resolver;
    // Over the threshold by 1000 characters, so the request below may return before the parse is
    // done, unlike for the short chapters above.
    const QString longText(EpubV2Resolver::kBackgroundParseThreshold + 1000, QLatin1Char('x'));
    ASSERT_EQ(loadBook(resolver, twoChapterBook("a", longText)), std::nullopt);
    const int before = resolver.chapterParseCount();
    resolver.parseChapterAhead("b.xhtml");
    QFuture<Tree> b = resolver.getChapterAsync("b.xhtml");
    QFuture<Tree> again = resolver.getChapterAsync("b.xhtml"); // shares it while it runs
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.isFinished() && again.isFinished(); }, 20000));
    ASSERT_TRUE(b.result());
    EXPECT_EQ(epubNodeText(*b.result()), longText);
    EXPECT_EQ(b.result()->children[0].style->color, "blue");
    EXPECT_EQ(again.result(), b.result());
    EXPECT_EQ(resolver.chapterParseCount(), before + 1);
    // Waited for on its own, as the future may finish before the tree is in the cache.
    EXPECT_TRUE(QTest::qWaitFor([&] { return resolver.isChapterCached("b.xhtml"); }, 20000));
    EXPECT_EQ(resolver.getChapter("b.xhtml"), b.result());
}

TEST(ChapterParseAhead, ALaterBookNeverGetsTheEarlierBooksParse)
{
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, twoChapterBook("old a", "old b")), std::nullopt);
    resolver.parseChapterAhead("b.xhtml");
    // Both books have a chapter under the same path, so a parse left over from the first would be
    // found by the second unless loading drops it.
    ASSERT_EQ(loadBook(resolver, twoChapterBook("new a", "new b")), std::nullopt);
    EXPECT_FALSE(resolver.isChapterParsingAhead("b.xhtml"));
    EXPECT_EQ(epubNodeText(*resolver.getChapter("b.xhtml")), "new b");
}

TEST(ChapterParseAhead, ClosingTheBookWhileChaptersParseAheadIsSafe)
{
    {
        auto resolver = std::make_unique<EpubV2Resolver>();
        ASSERT_EQ(loadBook(*resolver, twoChapterBook(QString(50000, QLatin1Char('a')), "b")), std::nullopt);
        resolver->parseChapterAhead("a.xhtml");
        resolver->parseChapterAhead("b.xhtml");
        resolver.reset(); // the parses build from their own copies
    }
    // Lets tasks left on the global pool finish inside this test, where a use of the destroyed
    // resolver would show up, and not during a later one.
    QThreadPool::globalInstance()->waitForDone();
}

// The load reads font faces without parsing sheets that cannot hold one; the
// ones that can, however the rule is spelt, still give their fonts.
TEST(EpubLoadFonts, EverySpellingOfTheFontFaceRuleIsFound)
{
    struct Case
    {
        const char *name;
        QByteArray css;
        bool found;
    };
    const QByteArray src = "{ font-family: \"Book Face\"; src: url(f.ttf) }";
    // CSS names ignore case, and a backslash before the hyphen still means a plain hyphen, so a
    // search for the literal lower-case text would miss two of these. The last sheet names the
    // same family in an ordinary rule, which must not count as a font.
    const std::vector<Case> cases = {
        {"plain", "@font-face " + src, true},
        {"upper case", "@FONT-FACE " + src, true},
        {"escaped", "@font\\-face " + src, true},
        {"inside a media rule", "@media screen { @font-face " + src + " }", true},
        {"no rule", "p { font-family: \"Book Face\" }", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZipBuilder zip;
        zip.add("META-INF/container.xml", containerXml("p.opf"));
        zip.add("p.opf", QByteArray("<package><manifest><item id=\"a\" href=\"a.xhtml\"/></manifest>"
                                    "<spine><itemref idref=\"a\"/></spine></package>"));
        zip.add("a.xhtml", chapterXhtml("<p>a</p>", "<link rel=\"stylesheet\" href=\"s.css\"/>"));
        zip.add("s.css", c.css);
        // The content does not matter: the test asks only for non-empty bytes under the family
        // name.
        zip.add("f.ttf", QByteArray("not really a font"));
        EpubV2Resolver resolver;
        ASSERT_EQ(loadBook(resolver, zip.build()), std::nullopt);
        const auto &fonts = resolver.fontBytesByFamily();
        const bool found = std::any_of(fonts.begin(), fonts.end(), [](const auto &entry) {
            return entry.first == QLatin1String("Book Face") && !entry.second.isEmpty();
        });
        EXPECT_EQ(found, c.found);
        // Also holds for the sheet without a font rule, whose text the chapters still need for
        // their styles.
        EXPECT_EQ(resolver.cssTextByPath().size(), 1); // kept for the chapters either way
    }
}
