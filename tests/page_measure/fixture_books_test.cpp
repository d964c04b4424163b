#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_v2_resolver.h"
#include "layout/views/paged_book_layout.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

EpubBuildContext lightContext()
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    const AppThemeData theme = AppTheme::forThemeId(QStringLiteral("light"));
    EpubBuildContext context;
    context.palette = ReaderThemePalette::resolve(theme.colorScheme, QStringLiteral("light"));
    context.fallbackFamilies = LinuxFallbackFonts::families();
    return context;
}

class FixtureBookPages : public ::testing::TestWithParam<const char *>
{
};

// Real books measured whole at 800 x 1000: no page start falls inside a text
// line or picture, every line or picture ends on the page it starts on, and
// every block has its page.
TEST_P(FixtureBookPages, NoPageCutsALine)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QFile file(fixturePath(QStringLiteral("books/epub/") + QLatin1String(GetParam())));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EpubV2Resolver resolver;
    resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
    const PagedBookLayout layout(resolver, QSizeF(800, 1000), lightContext());
    const qreal pageHeight = layout.pageContentSize().height();
    EXPECT_EQ(pageHeight, 1000 - 48 - 24);
    int pages = 0;
    for (const QString &path : resolver.spine()) {
        const auto chapter = layout.measureChapter(path);
        ASSERT_TRUE(chapter) << path.toStdString();
        EXPECT_EQ(chapter->cutAtomCount(pageHeight), 0) << path.toStdString();
        // Every atom no taller than a page ends within the page it starts on
        // (the space between pages may exceed a page: margins are not cut).
        std::vector<LayoutAtom> atoms;
        FlowChapterView::_collectAtoms(*chapter->view->column(), 0, atoms);
        for (const LayoutAtom &atom : atoms) {
            if (atom.bottom - atom.top > pageHeight)
                continue;
            const int page = FlowChapterView::_pageForOffset(chapter->pageOffsets, atom.top);
            EXPECT_LE(atom.bottom - chapter->pageOffsets[page], pageHeight + 0.5) << path.toStdString();
        }
        EXPECT_EQ(chapter->pageOfKey.size(), int(chapter->view->childIds().size()));
        pages += chapter->pageCount();
    }
    EXPECT_GT(pages, int(resolver.spine().size()));
}

INSTANTIATE_TEST_SUITE_P(Books, FixtureBookPages,
                         ::testing::Values("Metamorphosis-jackson.epub", "idpf-kusamakura-japanese-vertical-writing.epub",
                                           "idpf-regime-anticancer-arabic.epub"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
