#include "vertical_layout_fixture.h"

#include "epub/images/epub_image_decoder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>

namespace {

// Every archive gets a namespace of its own content, so each test builds its
// files with a unique marker and never meets decodes of another test in the
// process-wide decoder cache.
ArchiveResourceManager uniqueArchive(const ArchiveResourceManager::FileList &files)
{
    ArchiveResourceManager::FileList all = files;
    all.push_back({"OPS/marker.txt", QUuid::createUuid().toByteArray()});
    return makeArchive(all);
}

std::vector<VerticalTextUnit *> images(VerticalLayoutEngine::UnitList &units)
{
    std::vector<VerticalTextUnit *> out;
    for (VerticalTextUnit &unit : units) {
        if (unit.isImage())
            out.push_back(&unit);
    }
    return out;
}

const QString kTwoImages = R"(<p>一<img src="../images/tall.png"/>二<img src="../images/icon.png"/></p>)";

} // namespace

TEST(VerticalImageDecoding, DecodesConcurrentlyAndRelayoutUsesRealSizes)
{
    const ArchiveResourceManager archive =
        uniqueArchive({{"OPS/images/tall.png", pngBytes(2000, 3000)}, {"OPS/images/icon.png", pngBytes(40, 40)}});
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    const SmallPage page{600, 900};
    layoutBody(engine, kTwoImages, units, page, archive);
    ASSERT_EQ(images(units).size(), 2u);
    // Undecoded: the full width and 0.35 of the height.
    EXPECT_EQ(images(units)[0]->rect.size(), QSizeF(600, 315));

    const int before = EpubImageDecoder::_decodeCount();
    QCoro::Task<void> decoding = engine.decodeImages(units);
    // Both decodes are under way before anything is awaited.
    EXPECT_EQ(EpubImageDecoder::_decodeCount() - before, 2);
    QCoro::waitFor(decoding);

    for (VerticalTextUnit *unit : images(units))
        ASSERT_TRUE(unit->picture->image.has_value()) << unit->picture->path.toStdString();
    EXPECT_EQ(images(units)[0]->picture->intrinsicWidth, 2000);
    EXPECT_EQ(images(units)[0]->picture->intrinsicHeight, 3000);

    layoutBody(engine, kTwoImages, units, page, archive);
    EXPECT_EQ(images(units)[0]->rect.size(), QSizeF(520, 780));
    EXPECT_EQ(images(units)[1]->rect.size(), QSizeF(40, 40));
}

TEST(VerticalImageDecoding, CachedImagesAreTakenAtCreationAndNeverDecodedAgain)
{
    const ArchiveResourceManager archive =
        uniqueArchive({{"OPS/images/tall.png", pngBytes(20, 30)}, {"OPS/images/icon.png", pngBytes(4, 4)}});
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    layoutBody(engine, kTwoImages, units, SmallPage{600, 900}, archive);
    QCoro::waitFor(engine.decodeImages(units));

    // Another chapter list showing the same images: decoded at once.
    VerticalLayoutEngine::UnitList other;
    layoutBody(engine, kTwoImages, other, SmallPage{600, 900}, archive);
    const int before = EpubImageDecoder::_decodeCount();
    for (VerticalTextUnit *unit : images(other)) {
        ASSERT_TRUE(unit->picture->image.has_value());
        EXPECT_GT(unit->picture->intrinsicWidth, 0);
    }
    QCoro::waitFor(engine.decodeImages(other));
    EXPECT_EQ(EpubImageDecoder::_decodeCount(), before);
    EXPECT_TRUE(EpubImageDecoder::_cacheContains(archive.cacheNamespace() + "::OPS/images/tall.png"));

    // The same path in another book (other content) is not taken from the cache.
    const ArchiveResourceManager otherBook = uniqueArchive({{"OPS/images/tall.png", pngBytes(20, 30)}});
    VerticalLayoutEngine::UnitList fromOtherBook;
    layoutBody(engine, R"(<p><img src="../images/tall.png"/></p>)", fromOtherBook, SmallPage{600, 900}, otherBook);
    ASSERT_EQ(images(fromOtherBook).size(), 1u);
    EXPECT_FALSE(images(fromOtherBook)[0]->picture->image.has_value());
}

TEST(VerticalImageDecoding, UndecodableImageKeepsItsPlaceholderSize)
{
    const ArchiveResourceManager archive = uniqueArchive({{"OPS/images/tall.png", QByteArray("not a picture")},
                                                          {"OPS/images/icon.png", pngBytes(4, 4)}});
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    layoutBody(engine, kTwoImages, units, SmallPage{600, 900}, archive);
    QCoro::waitFor(engine.decodeImages(units));
    ASSERT_EQ(images(units).size(), 2u);
    EXPECT_FALSE(images(units)[0]->picture->image.has_value());
    EXPECT_EQ(images(units)[0]->picture->intrinsicWidth, 0);
    EXPECT_TRUE(images(units)[1]->picture->image.has_value());
    layoutBody(engine, kTwoImages, units, SmallPage{600, 900}, archive);
    EXPECT_EQ(images(units)[0]->rect.size(), QSizeF(600, 315));
}

// The view may lay a chapter out again, or close, while images decode.
TEST(VerticalImageDecoding, LateResultsNeverWriteIntoReplacedListsOrDeadEngines)
{
    const ArchiveResourceManager archive =
        uniqueArchive({{"OPS/images/tall.png", pngBytes(200, 300)}, {"OPS/images/icon.png", pngBytes(4, 4)}});
    {
        VerticalLayoutEngine engine;
        VerticalLayoutEngine::UnitList units;
        layoutBody(engine, kTwoImages, units, SmallPage{600, 900}, archive);
        QCoro::Task<void> decoding = engine.decodeImages(units);
        // Refilled with text only while the decodes run.
        layoutBody(engine, "<p>一二三</p>", units, SmallPage{600, 900}, archive);
        QCoro::waitFor(decoding);
        for (const VerticalTextUnit &unit : units)
            EXPECT_FALSE(unit.isImage());
        // The decoded pictures still reached the cache.
        VerticalLayoutEngine::UnitList again;
        layoutBody(engine, kTwoImages, again, SmallPage{600, 900}, archive);
        EXPECT_TRUE(images(again)[0]->picture->image.has_value());
    }
    {
        const ArchiveResourceManager fresh = uniqueArchive({{"OPS/images/tall.png", pngBytes(200, 300)},
                                                            {"OPS/images/icon.png", pngBytes(4, 4)}});
        auto engine = std::make_unique<VerticalLayoutEngine>();
        auto units = std::make_unique<VerticalLayoutEngine::UnitList>();
        layoutBody(*engine, kTwoImages, *units, SmallPage{600, 900}, fresh);
        engine->decodeImages(*units); // not awaited: the view closes
        engine.reset();
        units.reset();
        // Let the decodes finish and resume; nothing may touch the freed list.
        for (const char *path : {"::OPS/images/tall.png", "::OPS/images/icon.png"})
            EpubImageDecoder::decode(QByteArray(), fresh.cacheNamespace() + path).waitForFinished();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}
