/*
 * Checks how a book cover is laid out, coloured and chosen, from plain size and palette rules up
 * to the widget that picks a real image or a generated cover. BookCover learns from
 * CachedFileExistence, or from hints, whether the book file and the cover file exist, and shows
 * the image when both do and it can be decoded. That may take turns of the event loop, so tests
 * call setBook, wait until the cover is settled and only then read its content. The image cache is
 * shared by the whole process and is emptied before each fixture test.
 */
#include "cover_test_support.h"
#include "features/book_library/presentation/widgets/book_cover.h"
#include "features/book_library/presentation/widgets/cover_image_cache.h"
#include "features/book_library/presentation/widgets/cover_palette.h"
#include "features/book_library/presentation/widgets/fake_book_cover.h"
#include "features/books/cached_file_existence.h"
#include "services/theme_manager.h"
#include "support/fake_clock.h"
#include "support/widget_snapshot.h"

#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include "support/fixture_books.h"

namespace {

struct LayoutCase
{
    // Printed with each failure, as the loop runs the whole table within one test.
    const char *name;
    double width;
    double height;
    bool showsText;
    double iconOpacity;
    int maxTitleLines;
};

TEST(FakeBookCoverLayoutTest, TextAndTitleLinesFollowTheSize)
{
    // The rows sit on both sides of each limit: going from 64 to 65 wide or from 89 to 90 high
    // turns the text on, and going from 89 to 90 wide adds the third title line. The icon is
    // fainter behind text, 0.08 instead of 0.16.
    const LayoutCase cases[] = {
        {"64 wide: icon only", 64, 90, false, 0.16, 2},
        {"65 x 90: text", 65, 90, true, 0.08, 2},
        {"65 x 89: icon only", 65, 89, false, 0.16, 2},
        {"89 wide: two title lines", 89, 130, true, 0.08, 2},
        {"90 wide: three title lines", 90, 130, true, 0.08, 3},
    };
    for (const LayoutCase &c : cases) {
        const FakeBookCoverLayout layout = FakeBookCoverLayout::forSize(c.width, c.height);
        EXPECT_EQ(layout.showsText, c.showsText) << c.name;
        EXPECT_DOUBLE_EQ(layout.iconOpacity, c.iconOpacity) << c.name;
        EXPECT_EQ(layout.maxTitleLines, c.maxTitleLines) << c.name;
        // The icon has no step at those limits: it is 45% of the width, for example 29.25 at 65
        // wide.
        EXPECT_DOUBLE_EQ(layout.iconSize, c.width * 0.45) << c.name;
    }
}

TEST(FakeBookCoverLayoutTest, ThreeHundredWideIsClampedEverywhere)
{
    // Wide enough to reach the upper bounds. The 65 x 90 layout below covers the other end, the
    // smallest size in the table above that still shows text.
    const FakeBookCoverLayout layout = FakeBookCoverLayout::forSize(300, 450);
    EXPECT_DOUBLE_EQ(layout.sidePadding, 20);
    EXPECT_DOUBLE_EQ(layout.verticalPadding, 24);
    EXPECT_DOUBLE_EQ(layout.titleSize, 18);
    EXPECT_DOUBLE_EQ(layout.authorSize, 11.5);
    EXPECT_DOUBLE_EQ(layout.formatSize, 9.5);
    EXPECT_DOUBLE_EQ(layout.formatGap, 36);
    const FakeBookCoverLayout small = FakeBookCoverLayout::forSize(65, 90);
    EXPECT_DOUBLE_EQ(small.sidePadding, 8);
    EXPECT_DOUBLE_EQ(small.titleSize, 9.5);
    EXPECT_DOUBLE_EQ(small.authorSize, 8);
    EXPECT_DOUBLE_EQ(small.formatSize, 7.5);
}

TEST(CoverPaletteTest, TheThemeComesFirstThenTheAozoraFormatInAnyCase)
{
    EXPECT_EQ(CoverPalette::forBook("AOZORA", "light"), CoverPalette::paper());
    EXPECT_EQ(CoverPalette::forBook("Aozora", "dark"), CoverPalette::paper());
    // Both rules match this book, and the theme wins.
    EXPECT_EQ(CoverPalette::forBook("AOZORA", "true_dark_red"), CoverPalette::trueDark());
    EXPECT_EQ(CoverPalette::forBook("epub", "true_dark_red"), CoverPalette::trueDark());
    EXPECT_EQ(CoverPalette::forBook("epub", "light"), CoverPalette::standard());
    EXPECT_EQ(CoverPalette::trueDark().author, QColor::fromRgbF(1, 0, 0, 0.8));
}

// Darkness becomes opacity while the colour stays pure red: black 0 gives alpha 255, white 255
// gives 0 and grey 128 gives 127.
TEST(BookCoverTest, RedInkMakesDarkInkOpaqueRedAndPaperTransparent)
{
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 255));       // ink
    image.setPixel(1, 0, qRgba(255, 255, 255, 255)); // paper
    image.setPixel(2, 0, qRgba(128, 128, 128, 255)); // half grey
    // This format keeps the colour channels unmultiplied by alpha, so the half transparent pixel
    // still reads as red 255.
    const QImage red = BookCover::redInk(image).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(red.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(red.pixel(1, 0)), 0);
    // One step of tolerance leaves room for rounding in the grey conversion.
    EXPECT_NEAR(qAlpha(red.pixel(2, 0)), 127, 1);
    EXPECT_EQ(qRed(red.pixel(2, 0)), 255);
    EXPECT_EQ(qGreen(red.pixel(2, 0)), 0);
}

struct BookCoverFixture : ::testing::Test
{
    QTemporaryDir dir;
    FakeClock clock;
    // Built from the clock, so it has to be declared after it.
    CachedFileExistence existence{clock};
    ThemeManager themes;
    QString bookPath;

    void SetUp() override
    {
        CoverImageCache::shared().clear();
        // Covers ask only whether the book file exists, so two bytes are enough.
        bookPath = writeBytes(dir.path(), "book.epub", "PK");
    }

    // Uuid, title and author are the same for each book, so tests differ by paths and format
    // unless they change a field afterwards.
    Book bookWith(const QString &filePath, const std::optional<QString> &coverPath, const QString &format = "epub")
    {
        Book book;
        book.uuid = "6f1c2a1e-0000-4000-8000-000000000001";
        book.title = "The Metamorphosis";
        book.author = QStringLiteral("Franz Kafka");
        book.format = format;
        book.filePath = filePath;
        book.coverPath = coverPath;
        return book;
    }

    // Content read before this point may still change. A timeout fails the test but returns only
    // from this helper.
    static void waitSettled(BookCover &cover)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return cover.isSettled(); }, 10000));
    }
};

TEST_F(BookCoverFixture, ACoverWithItsBookFileShowsTheImageDecodedAt360)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString coverPath = writeFixtureCover(dir.path(), "books/epub/Metamorphosis-jackson.epub", "cover.jpg");
    BookCover cover(existence, themes);
    cover.resize(120, 180);
    cover.setBook(bookWith(bookPath, coverPath));
    waitSettled(cover);
    EXPECT_EQ(cover.content(), BookCover::Content::image);
    // The decoded width does not follow the widget, which is 120 wide here.
    EXPECT_EQ(cover.image().width(), 360); // the file is 1200 wide
    // One check for the book file and one for the cover file.
    EXPECT_EQ(existence.checkCount(), 2);

    // A second cover of the same book draws at once from both caches.
    BookCover again(existence, themes);
    again.setBook(bookWith(bookPath, coverPath));
    // Settled inside setBook, with no turn of the event loop: both answers and the image are
    // cached, so the count below stays at 2.
    EXPECT_TRUE(again.isSettled());
    EXPECT_EQ(again.content(), BookCover::Content::image);
    EXPECT_EQ(existence.checkCount(), 2);
}

TEST_F(BookCoverFixture, MissingFilesAndUnreadableImagesGiveTheGeneratedCover)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString coverPath = writeFixtureCover(dir.path(), "books/epub/Metamorphosis-jackson.epub", "cover.jpg");
    // The 8 bytes of the PNG signature and 10 bytes of text: it starts like an image but cannot be
    // decoded.
    const QString brokenPath = writeBytes(dir.path(), "broken.png", QByteArray("\x89PNG\r\n\x1a\nnot really", 18));
    struct Case
    {
        const char *name;
        QString filePath;
        std::optional<QString> coverPath;
    };
    // In the first case the cover file does exist; the missing book file alone is enough to rule
    // the image out.
    const Case cases[] = {
        {"cover without its book file (cloud only)", dir.filePath("gone/book.epub"), coverPath},
        {"no cover path", bookPath, std::nullopt},
        {"unreadable image", bookPath, brokenPath},
    };
    for (const Case &c : cases) {
        BookCover cover(existence, themes);
        cover.resize(120, 180);
        cover.setBook(bookWith(c.filePath, c.coverPath));
        waitSettled(cover);
        EXPECT_EQ(cover.content(), BookCover::Content::generated) << c.name;
        EXPECT_TRUE(cover.image().isNull()) << c.name;
    }
}

TEST_F(BookCoverFixture, KnownAnswersSkipTheFileSystem)
{
    BookCover cover(existence, themes);
    // Hints come before setBook, which starts the checks. Both contradict the disk, where the book
    // file exists and cover.png does not, so the generated cover and the zero checks show that the
    // hints were believed.
    cover.setFileExistsHint(false);
    cover.setCoverExistsHint(true);
    cover.setBook(bookWith(bookPath, dir.filePath("cover.png")));
    EXPECT_TRUE(cover.isSettled());
    EXPECT_EQ(cover.content(), BookCover::Content::generated);
    EXPECT_EQ(existence.checkCount(), 0);

    // A fresh cached answer counts like a hint.
    existence.remember(bookPath, true);
    existence.remember(dir.filePath("other.png"), false);
    BookCover cached(existence, themes);
    cached.setBook(bookWith(bookPath, dir.filePath("other.png")));
    EXPECT_TRUE(cached.isSettled());
    EXPECT_EQ(existence.checkCount(), 0);
}

TEST_F(BookCoverFixture, ALaterBookWinsOverAnEarlierCheck)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString coverPath = writeFixtureCover(dir.path(), "books/epub/Metamorphosis-jackson.epub", "cover.jpg");
    BookCover cover(existence, themes);
    cover.setBook(bookWith(bookPath, coverPath));
    // No event loop turn lies between the two calls, so the first check cannot have delivered its
    // answer yet.
    cover.setBook(bookWith(dir.filePath("gone.epub"), std::nullopt)); // replaces the running check
    // Settling is not enough: the answer for the first cover may arrive later and must not bring
    // its image back. The wait below gives it up to 2 seconds; its result is ignored because the
    // replaced check may not answer at all.
    waitSettled(cover);
    (void)QTest::qWaitFor([&] { return existence.cachedExists(coverPath).has_value(); }, 2000);
    EXPECT_EQ(cover.content(), BookCover::Content::generated);
}

TEST_F(BookCoverFixture, Screenshots)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString coverPath = writeFixtureCover(dir.path(), "books/epub/Metamorphosis-jackson.epub", "cover.jpg");
    QWidget strip;
    strip.setStyleSheet("background: #808080;");
    auto *row = new QHBoxLayout(&strip);
    const struct
    {
        QString format;
        QString theme;
    } looks[] = {{"epub", "light"}, {"aozora", "light"}, {"epub", "true_dark_red"}};
    QList<BookCover *> covers;
    // The strip shows two themes side by side, which takes a second manager. The theme is set
    // before the covers are made.
    ThemeManager trueDark;
    QCoro::waitFor(trueDark.setThemeId("true_dark_red"));
    for (const auto &look : looks) {
        // By the layout limits tested above, 60 x 88 shows the icon only and 140 x 210 has text
        // with three title lines.
        for (const QSize size : {QSize(60, 88), QSize(140, 210)}) {
            auto *cover = new BookCover(existence, look.theme == "light" ? themes : trueDark, &strip);
            cover->setFixedSize(size);
            cover->setBorderRadius(6);
            // The missing file forces the generated cover, so the loop makes 3 looks x 2 sizes = 6
            // of them.
            Book book = bookWith(dir.filePath("missing.epub"), std::nullopt, look.format);
            book.title = look.format == "aozora" ? QStringLiteral("羅生門 Rashomon and other stories of old Kyoto")
                                                 : QStringLiteral("The Metamorphosis and Other Stories");
            cover->setBook(book);
            row->addWidget(cover, 0, Qt::AlignTop);
            covers << cover;
        }
    }
    auto *real = new BookCover(existence, trueDark, &strip);
    real->setFixedSize(140, 210);
    real->setBook(bookWith(bookPath, coverPath));
    row->addWidget(real, 0, Qt::AlignTop);
    auto *realLight = new BookCover(existence, themes, &strip);
    realLight->setFixedSize(140, 210);
    realLight->setBorderRadius(6);
    realLight->setOpening(true);
    realLight->setBook(bookWith(bookPath, coverPath));
    row->addWidget(realLight, 0, Qt::AlignTop);
    strip.show();
    for (BookCover *cover : covers)
        waitSettled(*cover);
    waitSettled(*real);
    waitSettled(*realLight);
    EXPECT_EQ(real->content(), BookCover::Content::image);
    // Checks that a snapshot was made; no pixels are compared.
    EXPECT_FALSE(saveWidgetSnapshot(&strip, "book_covers").isEmpty());
}

} // namespace
