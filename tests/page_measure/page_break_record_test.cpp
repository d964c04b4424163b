// Page breaks of four books recorded once and compared on every run: every
// page's first block (or first character for the vertical layout) and its
// offset. Speed work on the layout must leave every line of these records as
// it is. QUORVEL_WRITE_PAGE_BREAKS=1 rewrites the records (only after a
// change that is meant to move page breaks).
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_v2_resolver.h"
#include "layout/vertical/vertical_layout_engine.h"
#include "layout/views/paged_book_layout.h"
#include "measure_test_support.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

QString recordPath(const QString &name)
{
    return QStringLiteral(QUORVEL_SOURCE_DIR "/tests/page_measure/data/") + name;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The paginated view's context: bundled fonts, the light palette.
EpubBuildContext readerContext()
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    EpubBuildContext context = measure_test::lightContext();
    context.fallbackFamilies = LinuxFallbackFonts::families();
    return context;
}

QString offsetText(qreal offset)
{
    return QString::number(offset, 'f', 2);
}

// "chapter page offset first-block" per page; a page that continues a block
// names that block with a leading "+". `firstPage`: measure each chapter as
// far as that page first and finish it after, as a jump does.
QString pagedRecord(EpubV2Resolver &resolver, std::optional<int> firstPage = std::nullopt)
{
    const PagedBookLayout layout(resolver, QSizeF(800, 1000), readerContext());
    QString out;
    for (const QString &path : resolver.spine()) {
        auto chapter = firstPage ? layout.measureChapterUpTo(path, *firstPage) : layout.measureChapter(path);
        if (chapter && !chapter->complete)
            layout.finishChapter(*chapter);
        if (!chapter) {
            out += path + QStringLiteral("\tunreadable\n");
            continue;
        }
        const auto &entries = chapter->pageOfKey.entries();
        size_t next = 0;
        QString last;
        for (int page = 0; page < chapter->pageCount(); ++page) {
            while (next < entries.size() && entries[next].second < page)
                last = entries[next++].first;
            const QString first = next < entries.size() && entries[next].second == page ? entries[next].first
                                                                                        : QStringLiteral("+") + last;
            out += QStringLiteral("%1\t%2\t%3\t%4\n").arg(path).arg(page).arg(offsetText(chapter->pageOffsets[page]),
                                                                              first);
        }
    }
    return out;
}

// "chapter page node offset" of each page's first unit, laid out the way the
// vertical view lays out a 800 x 1000 window at text size 16.
QString verticalRecord(EpubV2Resolver &resolver)
{
    const double width = 800 - 48, height = 1000 - 48, f = 16;
    VerticalLayoutEngine engine;
    QString out;
    for (const QString &path : resolver.spine()) {
        VerticalLayoutEngine::UnitList units;
        const int pages =
            engine.layoutChapter(path, units, resolver.archive, *resolver.getChapter(path), 1.5, f, height, width, 0.4 * f);
        int page = -1;
        for (const VerticalTextUnit &unit : units) {
            if (unit.pageIndex == page)
                continue;
            page = unit.pageIndex;
            out += QStringLiteral("%1\t%2\t%3\t%4\n").arg(path).arg(page).arg(unit.nodeId).arg(unit.offset);
        }
        out += QStringLiteral("%1\tpages\t%2\n").arg(path).arg(pages);
    }
    return out;
}

// A book of six chapters, each with text and pictures of many shapes:
// small, wide, taller than a page, and a run of pictures with no text
// between them.
QByteArray picturesBook()
{
    ZipBuilder zip;
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true);
    zip.add(QStringLiteral("META-INF/container.xml"),
            "<?xml version=\"1.0\"?><container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
            "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    QString manifest, spine;
    const QList<QSize> shapes{{120, 80}, {900, 300}, {400, 1400}, {640, 480}, {60, 60}, {300, 900}};
    int figure = 0;
    for (int c = 0; c < 6; ++c) {
        QString body;
        for (int p = 0; p < 14; ++p) {
            body += QStringLiteral("<p>");
            for (int w = 0; w < 40 + (p * 7 + c * 3) % 50; ++w)
                body += QStringLiteral("word%1 ").arg((w * 13 + p) % 97);
            body += QStringLiteral("</p>");
            if (p % 2 == 1 || (p > 9 && p < 13)) {
                const QSize shape = shapes[figure % shapes.size()];
                const QString name = QStringLiteral("images/f%1.png").arg(figure);
                zip.add(QStringLiteral("OEBPS/") + name, measure_test::pngBytes(shape.width(), shape.height()));
                manifest += QStringLiteral("<item id=\"f%1\" href=\"%2\" media-type=\"image/png\"/>").arg(figure).arg(name);
                body += QStringLiteral("<div><img src=\"%1\" alt=\"figure %2\"/></div>").arg(name).arg(figure);
                ++figure;
            }
        }
        const QString file = QStringLiteral("c%1.xhtml").arg(c);
        zip.add(QStringLiteral("OEBPS/") + file,
                (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                "<head><title>c</title></head><body><h1>Chapter %1</h1>")
                     .arg(c) +
                 body + QStringLiteral("</body></html>"))
                    .toUtf8());
        manifest += QStringLiteral("<item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>").arg(c).arg(file);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(c);
    }
    zip.add(QStringLiteral("OEBPS/content.opf"),
            (QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                            "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Pictures</dc:title>"
                            "</metadata><manifest>") +
             manifest + QStringLiteral("</manifest><spine>") + spine + QStringLiteral("</spine></package>"))
                .toUtf8());
    return zip.build();
}

// A technical book: four chapters of listings (short, and with lines wider
// than the page), tables whose cells hold code and text of many widths,
// paragraphs with inline code and links, and lists.
QByteArray technicalBook()
{
    ZipBuilder zip;
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true);
    zip.add(QStringLiteral("META-INF/container.xml"),
            "<?xml version=\"1.0\"?><container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
            "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    QString manifest, spine;
    for (int c = 0; c < 4; ++c) {
        QString body;
        for (int s = 0; s < 12; ++s) {
            const int k = c * 12 + s;
            body += QStringLiteral("<h2>Section %1.%2</h2><p>Run <code>tool --opt%3</code> and then "
                                   "<a href=\"#x%3\">see below</a>; ")
                        .arg(c)
                        .arg(s)
                        .arg(k);
            for (int w = 0; w < 20 + (k * 11) % 60; ++w)
                body += QStringLiteral("term%1 ").arg((w * 7 + k) % 53);
            body += QStringLiteral("<code>value_%1</code> ends it.</p>").arg(k);
            body += QStringLiteral("<pre class=\"screen\">");
            for (int l = 0; l < 3 + k % 9; ++l) {
                body += QStringLiteral("$ command-%1 --flag=%2").arg(k).arg(l);
                if ((k + l) % 4 == 0)
                    body += QStringLiteral(" --a-very-long-option-that-runs-past-the-page=%1").arg(QString(60, u'x'));
                body += u'\n';
            }
            body += QStringLiteral("</pre>");
            if (s % 3 == 1) {
                const int columns = 2 + k % 3;
                body += QStringLiteral("<table>");
                for (int r = 0; r < 3 + k % 5; ++r) {
                    body += QStringLiteral("<tr>");
                    for (int col = 0; col < columns; ++col) {
                        body += col == 0 ? QStringLiteral("<td><code>key%1_%2</code></td>").arg(r).arg(k)
                                         : QStringLiteral("<td>cell %1 %2</td>")
                                               .arg(r)
                                               .arg(QStringLiteral("word ").repeated((r * 5 + col * 3 + k) % 17));
                    }
                    body += QStringLiteral("</tr>");
                }
                body += QStringLiteral("</table>");
            }
            if (s % 4 == 2) {
                body += QStringLiteral("<ul>");
                for (int i = 0; i < 4; ++i)
                    body += QStringLiteral("<li id=\"x%1\">item <code>%2</code> of the list</li>").arg(k).arg(i);
                body += QStringLiteral("</ul>");
            }
        }
        const QString file = QStringLiteral("t%1.xhtml").arg(c);
        zip.add(QStringLiteral("OEBPS/") + file,
                (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                "<head><title>t</title></head><body><h1>Part %1</h1>")
                     .arg(c) +
                 body + QStringLiteral("</body></html>"))
                    .toUtf8());
        manifest += QStringLiteral("<item id=\"t%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>").arg(c).arg(file);
        spine += QStringLiteral("<itemref idref=\"t%1\"/>").arg(c);
    }
    zip.add(QStringLiteral("OEBPS/content.opf"),
            (QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                            "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Technical</dc:title>"
                            "</metadata><manifest>") +
             manifest + QStringLiteral("</manifest><spine>") + spine + QStringLiteral("</spine></package>"))
                .toUtf8());
    return zip.build();
}

struct RecordCase
{
    const char *name;
    const char *fixture; // empty: the book `generate` makes
    bool vertical;
    QByteArray (*generate)() = picturesBook;
};

// Loads the case's book; false when its fixture cannot be read.
bool loadRecordBook(const RecordCase &c, EpubV2Resolver &resolver)
{
    const QByteArray bytes =
        *c.fixture ? readFile(fixturePath(QStringLiteral("books/epub/") + QLatin1String(c.fixture))) : c.generate();
    if (bytes.isEmpty())
        return false;
    resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(bytes));
    return true;
}

class PageBreakRecord : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(PageBreakRecord, PageBreaksStayAsRecorded)
{
    const RecordCase &c = GetParam();
    if (*c.fixture)
        QUORVEL_SKIP_WITHOUT_FIXTURES();
    EpubV2Resolver resolver;
    ASSERT_TRUE(loadRecordBook(c, resolver));
    const QString actual = c.vertical ? verticalRecord(resolver) : pagedRecord(resolver);
    const QString path = recordPath(QLatin1String(c.name) + QStringLiteral(".tsv"));
    if (qEnvironmentVariableIntValue("QUORVEL_WRITE_PAGE_BREAKS") == 1) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(actual.toUtf8());
        GTEST_SKIP() << "record written to " << path.toStdString();
    }
    const QStringList expected = QString::fromUtf8(readFile(path)).split(u'\n');
    ASSERT_GT(expected.size(), 10) << "no record at " << path.toStdString();
    const QStringList lines = actual.split(u'\n');
    for (qsizetype i = 0; i < std::min(expected.size(), lines.size()); ++i) {
        ASSERT_EQ(lines[i].toStdString(), expected[i].toStdString()) << "line " << i + 1 << " of " << c.name;
    }
    EXPECT_EQ(lines.size(), expected.size());
}

// A chapter measured only as far as a page (a jump into it, a text-size
// change keeping a block in place) gives that page exactly as the whole
// chapter's layout does: the same page tops up to it, the same pages for the
// blocks laid out, the same picture; finished, the whole record is the same.
TEST_P(PageBreakRecord, PagesMeasuredInPartAreTheWholeChaptersPages)
{
    const RecordCase &c = GetParam();
    if (c.vertical)
        GTEST_SKIP() << "paginated layout only";
    if (*c.fixture)
        QUORVEL_SKIP_WITHOUT_FIXTURES();
    EpubV2Resolver resolver;
    ASSERT_TRUE(loadRecordBook(c, resolver));
    const PagedBookLayout layout(resolver, QSizeF(800, 1000), readerContext());
    int partial = 0;
    int pagesCompared = 0;
    for (const QString &path : resolver.spine()) {
        const auto whole = layout.measureChapter(path);
        if (!whole)
            continue;
        const int last = whole->pageCount() - 1;
        const int middleBlock = whole->view->childIds().size() / 2;
        struct Target
        {
            int page;
            int block;
        };
        // The first, a middle and the last page; past the end; a block.
        for (const Target target : {Target{0, -1}, Target{last / 2, -1}, Target{last, -1}, Target{last + 3, -1},
                                    Target{0, middleBlock}}) {
            SCOPED_TRACE(path.toStdString() + " page " + std::to_string(target.page) + " block " +
                         std::to_string(target.block));
            const auto part = layout.measureChapterUpTo(path, target.page, target.block);
            ASSERT_TRUE(part);
            partial += part->complete ? 0 : 1;
            const int count = part->pageCount();
            ASSERT_GE(count, std::min(target.page + 1, whole->pageCount()));
            ASSERT_LE(count, whole->pageCount());
            EXPECT_EQ(part->complete, count == whole->pageCount());
            for (int page = 0; page < count; ++page) {
                ASSERT_EQ(part->pageOffsets[page], whole->pageOffsets[page]) << "page " << page;
                EXPECT_EQ(part->pageSpan(page), whole->pageSpan(page)) << "page " << page;
            }
            for (const auto &[key, page] : part->pageOfKey) {
                if (page < count) {
                    EXPECT_EQ(whole->pageOfKey.value(key), std::optional<int>(page)) << key.toStdString();
                }
            }
            if (target.block >= 0) {
                const QString key = whole->view->childIds().value(target.block);
                if (const auto page = whole->pageOfKey.value(key)) {
                    EXPECT_EQ(part->pageOfKey.value(key), page);
                    EXPECT_LT(*page, count);
                }
            }
            const int shown = std::min(target.page, count - 1);
            if (target.block < 0 && (shown == 0 || shown == last) && path == resolver.spine().value(1)) {
                EXPECT_EQ(layout.renderPage(*part, shown), layout.renderPage(*whole, shown));
                ++pagesCompared;
            }
            if (!part->complete) {
                layout.finishChapter(*part);
                EXPECT_TRUE(part->complete);
                EXPECT_EQ(part->pageOffsets, whole->pageOffsets);
                EXPECT_EQ(part->pageOfKey, whole->pageOfKey);
                EXPECT_EQ(part->contentHeight, whole->contentHeight);
            }
        }
    }
    // The book has chapters longer than a page, so some measurements
    // stopped early, and pages were painted from them.
    EXPECT_GT(partial, 0);
    EXPECT_GT(pagesCompared, 0);
    // Every chapter measured as far as its first page, then finished.
    EXPECT_EQ(pagedRecord(resolver, 0), pagedRecord(resolver));
}

INSTANTIATE_TEST_SUITE_P(Books, PageBreakRecord,
                         ::testing::Values(RecordCase{"moby_dick_paged", "idpf-moby-dick.epub", false},
                                           RecordCase{"kusamakura_vertical",
                                                      "idpf-kusamakura-japanese-vertical-writing.epub", true},
                                           RecordCase{"pictures_paged", "", false},
                                           // Listings, tables and inline code.
                                           RecordCase{"technical_paged", "", false, technicalBook},
                                           // Japanese text in the paginated layout: Han and kana
                                           // from a fallback face beside the Latin book font.
                                           RecordCase{"kusamakura_paged",
                                                      "idpf-kusamakura-japanese-vertical-writing.epub", false}),
                         [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.name); });

} // namespace
