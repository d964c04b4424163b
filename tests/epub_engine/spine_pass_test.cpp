// The load in two phases: the pass over the spine documents ends after
// load() has returned, and every value it gives equals that of a load in one
// phase, whenever and in whatever order it is asked for.
#include "book_loading.h"
#include "epub/epub_v2_resolver.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Keeps every thread of the global pool busy while it lives, so that work
// started meanwhile (the pass) waits in the pool's queue.
class SpinePassTestHeldPool
{
public:
    SpinePassTestHeldPool()
        : _threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < _threads; ++i) {
            QThreadPool::globalInstance()->start([state = _state] {
                state->started.release();
                state->release.acquire();
                state->ended.release();
            });
        }
        for (int i = 0; i < _threads; ++i)
            _state->started.acquire();
    }
    // Returns once every thread is free again.
    ~SpinePassTestHeldPool()
    {
        for (int i = 0; i < _threads; ++i)
            _state->release.release();
        for (int i = 0; i < _threads; ++i)
            _state->ended.acquire();
    }

private:
    struct State
    {
        QSemaphore started;
        QSemaphore release;
        QSemaphore ended;
    };
    const int _threads;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// Three chapters without a navigation map (contents from headings): a
// repeated anchor, ruby, a self-closed element, a stylesheet that makes an
// inline element a block (paragraph numbering follows it).
QByteArray spinePassTestBook()
{
    const QString opf = QStringLiteral(
        "<package><metadata><title>Pass</title></metadata><manifest>"
        "<item id=\"a\" href=\"Text/a.xhtml\"/><item id=\"b\" href=\"Text/b.xhtml\"/>"
        "<item id=\"c\" href=\"Text/c.xhtml\"/></manifest>"
        "<spine><itemref idref=\"a\"/><itemref idref=\"b\"/><itemref idref=\"c\"/></spine></package>");
    const QString link = QStringLiteral("<link rel=\"stylesheet\" href=\"../s.css\"/>");
    return ZipBuilder()
        .add("META-INF/container.xml", containerXml("OEBPS/p.opf"))
        .add("OEBPS/p.opf", opf.toUtf8())
        .add("OEBPS/s.css", "span.blk { display: block }")
        .add("OEBPS/Text/a.xhtml", chapterXhtml("<h1 id=\"top\">First</h1><p>one <span class=\"blk\">two</span></p>", link))
        .add("OEBPS/Text/b.xhtml",
             chapterXhtml(QString::fromUtf8("<h2>Second</h2><p id=\"top\">漢<ruby>字<rt>じ</rt></ruby><a name=\"n\"/>x</p>"
                                            "<div/><p>three</p>"),
                          link))
        .add("OEBPS/Text/c.xhtml", chapterXhtml("<h1>Third</h1><div>loose text<br/><br/>more</div>"))
        .build();
}

struct SpinePassTestBook
{
    const char *name;
    std::function<QByteArray()> bytes;
};

QByteArray spinePassTestFixture(const char *file)
{
    QFile in(fixturePath(QStringLiteral("books/epub/") + QString::fromUtf8(file)));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void expectSpinePassValues(const EpubV2Resolver &resolver, const _EpubLoadResult &onePhase)
{
    EXPECT_EQ(resolver.spine(), onePhase.spine);
    EXPECT_EQ(resolver.anchorToChunk(), onePhase.anchorToChunk);
    EXPECT_EQ(resolver.chapterWordCounts(), onePhase.chapterWordCounts);
    EXPECT_EQ(resolver.chapterParagraphCumulativeCounts(), onePhase.chapterParagraphCumulativeCounts);
    EXPECT_EQ(resolver.chapterBookOffsets(), onePhase.chapterBookOffsets);
    EXPECT_EQ(resolver.totalBookWordCount(), onePhase.totalBookWordCount);
    EXPECT_EQ(resolver.toc(), onePhase.toc);
}

} // namespace

TEST(SpinePass, ValuesEqualThoseOfALoadInOnePhase)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const SpinePassTestBook books[] = {
        {"headings contents", spinePassTestBook},
        {"two HTML files, no container",
         [] {
             return ZipBuilder()
                 .add("b.html", "<html><body><h1>Bee</h1><p id=\"x\">bee</p></body></html>")
                 .add("a.xhtml", chapterXhtml("<h1>Aye</h1><p id=\"x\">aye</p>"))
                 .build();
         }},
        {"single HTML file",
         [] {
             return QString::fromUtf8("<html><body><div class=\"main_text\">前<h3>第一</h3><p>本文</p></div></body></html>")
                 .toUtf8();
         }},
        {"Metamorphosis", [] { return spinePassTestFixture("Metamorphosis-jackson.epub"); }},
        {"Kusamakura", [] { return spinePassTestFixture("idpf-kusamakura-japanese-vertical-writing.epub"); }},
        {"Moby-Dick", [] { return spinePassTestFixture("idpf-moby-dick.epub"); }},
        {"Arabic", [] { return spinePassTestFixture("idpf-regime-anticancer-arabic.epub"); }},
        {"Waste Land", [] { return spinePassTestFixture("idpf-wasteland-otf-obf.epub"); }},
    };
    for (const SpinePassTestBook &book : books) {
        SCOPED_TRACE(book.name);
        const QByteArray bytes = book.bytes();
        ASSERT_FALSE(bytes.isEmpty());
        const _EpubLoadResult onePhase = EpubV2Resolver::_runLoadWorker(bytes);
        EpubV2Resolver resolver;
        QSignalSpy finished(&resolver, &EpubV2Resolver::spinePassFinished);
        ASSERT_EQ(loadBook(resolver, bytes), std::nullopt);
        // Nobody asked: the values come with the signal, once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
        EXPECT_TRUE(resolver.isSpinePassFinished());
        EXPECT_TRUE(resolver.whenSpinePassFinished().isFinished());
        expectSpinePassValues(resolver, onePhase);
        QCoreApplication::processEvents();
        EXPECT_EQ(finished.count(), 1);
        // Chapters parsed after the pass take the stylesheet sets it found.
        for (const QString &path : resolver.spine())
            EXPECT_EQ(resolver.chapterParagraphStarts(path), onePhase.chapterParagraphCumulativeCounts.value(path))
                << path.toStdString();
    }
}

// Each reader of the pass's values, asked first while the pass is still
// queued, waits for it and gets the value of a load in one phase; the
// signal follows from the event loop, never from inside the wait.
TEST(SpinePass, EachReaderAskingBeforeThePassEndsGetsItsValue)
{
    const QByteArray bytes = spinePassTestBook();
    const _EpubLoadResult onePhase = EpubV2Resolver::_runLoadWorker(bytes);
    const QString b = QStringLiteral("OEBPS/Text/b.xhtml");
    ASSERT_EQ(onePhase.anchorToChunk.value("top"), b); // the later document wins
    ASSERT_FALSE(onePhase.toc.isEmpty());
    struct Reader
    {
        const char *name;
        std::function<bool(EpubV2Resolver &)> matches;
    };
    const Reader readers[] = {
        {"anchorToChunk", [&](EpubV2Resolver &r) { return r.anchorToChunk() == onePhase.anchorToChunk; }},
        {"chapterWordCounts", [&](EpubV2Resolver &r) { return r.chapterWordCounts() == onePhase.chapterWordCounts; }},
        {"chapterParagraphCumulativeCounts",
         [&](EpubV2Resolver &r) {
             return r.chapterParagraphCumulativeCounts() == onePhase.chapterParagraphCumulativeCounts;
         }},
        {"chapterBookOffsets", [&](EpubV2Resolver &r) { return r.chapterBookOffsets() == onePhase.chapterBookOffsets; }},
        {"totalBookWordCount", [&](EpubV2Resolver &r) { return r.totalBookWordCount() == onePhase.totalBookWordCount; }},
        {"toc from headings", [&](EpubV2Resolver &r) { return r.toc() == onePhase.toc; }},
        {"getChapterTextLength",
         [&](EpubV2Resolver &r) { return r.getChapterTextLength(b) == onePhase.chapterWordCounts.value(b); }},
    };
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.name);
        EpubV2Resolver resolver;
        QSignalSpy finished(&resolver, &EpubV2Resolver::spinePassFinished);
        {
            SpinePassTestHeldPool held;
            resolver._applyLoadResult(EpubV2Resolver::_runPackageWorker(bytes));
            ASSERT_FALSE(resolver.isSpinePassFinished());
            // The page shown first: its chapter parsed (bytes freed) and its
            // paragraph table counted from its own tree, without waiting.
            EXPECT_EQ(resolver.chapterParagraphStarts(b), onePhase.chapterParagraphCumulativeCounts.value(b));
            EXPECT_FALSE(resolver.archive.contains(b));
            EXPECT_TRUE(resolver.chapterParagraphStarts(QStringLiteral("OEBPS/Text/none.xhtml")).isEmpty());
            EXPECT_FALSE(resolver.isSpinePassFinished());

            EXPECT_TRUE(reader.matches(resolver));
            EXPECT_TRUE(resolver.isSpinePassFinished());
            EXPECT_EQ(finished.count(), 0);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
        expectSpinePassValues(resolver, onePhase);
        QCoreApplication::processEvents();
        EXPECT_EQ(finished.count(), 1);
    }
}

// Work queued on the pool after the pass started (a picture's decode, the
// pieces of a large picture drawn for the first page) runs as soon as a
// thread is free, not once every document has been taken.
TEST(SpinePass, WorkQueuedMeanwhileDoesNotWaitForTheWholePass)
{
    QString manifest;
    QString spine;
    ZipBuilder zip;
    constexpr int kChapters = 60;
    for (int i = 0; i < kChapters; ++i) {
        manifest += QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\"/>").arg(i);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        zip.add(QStringLiteral("OEBPS/c%1.xhtml").arg(i),
                chapterXhtml(QStringLiteral("<h1>Chapter %1</h1><p>%2</p>").arg(i).arg(QStringLiteral("word ").repeated(400))));
    }
    const QByteArray bytes =
        zip.add("META-INF/container.xml", containerXml("OEBPS/p.opf"))
            .add("OEBPS/p.opf", QStringLiteral("<package><metadata><title>Many</title></metadata><manifest>%1</manifest>"
                                               "<spine>%2</spine></package>")
                                    .arg(manifest, spine)
                                    .toUtf8())
            .build();
    _EpubLoadResult result;
    std::pair<int, int> seen;
    QSemaphore ran;
    {
        SpinePassTestHeldPool held;
        result = EpubV2Resolver::_runPackageWorker(bytes);
        ASSERT_TRUE(result.spinePass);
        QThreadPool::globalInstance()->start([&] {
            seen = EpubV2Resolver::_spinePassProgress(result.spinePass);
            ran.release();
        });
    }
    ran.acquire();
    EXPECT_EQ(seen.second, kChapters);
    EXPECT_LT(seen.first, kChapters) << "the probe waited until every document was taken";
    // The pass still ends with every document read.
    EpubV2Resolver resolver;
    QSignalSpy finished(&resolver, &EpubV2Resolver::spinePassFinished);
    resolver._applyLoadResult(result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
    EXPECT_EQ(resolver.chapterWordCounts().size(), kChapters);
}

// Contents from a navigation map are there at once; only the counted
// values wait.
TEST(SpinePass, NavigationMapContentsNeedNoWait)
{
    const QString ncx = QStringLiteral(
        "<ncx><navMap><navPoint id=\"n\"><navLabel><text>Only</text></navLabel><content src=\"a.xhtml#s\"/>"
        "</navPoint></navMap></ncx>");
    const QByteArray bytes = ZipBuilder()
                                 .add("META-INF/container.xml", containerXml("p.opf"))
                                 .add("p.opf", "<package><manifest><item id=\"a\" href=\"a.xhtml\"/></manifest>"
                                               "<spine><itemref idref=\"a\"/></spine></package>")
                                 .add("toc.ncx", ncx.toUtf8())
                                 .add("a.xhtml", chapterXhtml("<p id=\"s\">text</p>"))
                                 .build();
    EpubV2Resolver resolver;
    SpinePassTestHeldPool held;
    resolver._applyLoadResult(EpubV2Resolver::_runPackageWorker(bytes));
    ASSERT_EQ(resolver.toc().size(), 1);
    EXPECT_EQ(resolver.toc()[0].path, "a.xhtml#s");
    EXPECT_FALSE(resolver.isSpinePassFinished());
    EXPECT_EQ(resolver.anchorToChunk().value("s"), "a.xhtml");
}

// A book applied while an earlier load's pass still runs keeps its own
// values: the earlier pass neither overwrites them nor signals.
TEST(SpinePass, AnEarlierLoadsPassNoLongerCounts)
{
    const QByteArray first = spinePassTestBook();
    const _EpubLoadResult second = EpubV2Resolver::_runLoadWorker(
        ZipBuilder().add("a.html", "<p id=\"other\">x</p>").add("b.html", "<p>yz</p>").build());
    EpubV2Resolver resolver;
    QSignalSpy finished(&resolver, &EpubV2Resolver::spinePassFinished);
    {
        SpinePassTestHeldPool held;
        resolver._applyLoadResult(EpubV2Resolver::_runPackageWorker(first));
        resolver._applyLoadResult(second);
        EXPECT_TRUE(resolver.isSpinePassFinished());
    }
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    expectSpinePassValues(resolver, second);
}
