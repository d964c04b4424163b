// The reading position across a change of view or writing mode, and on
// reopening a chapter whose pictures change its layout after the first
// measure; the side panels in a theme chosen while the book is open.
#include "chapters_book.h"
#include "reader_screen_support.h"

#include "reader_stores/reader_settings_manager.h"
#include "features/reader_chrome/reading_view.h"
#include "services/theme_manager.h"
#include "shared/widgets/ai_model_picker.h"

#include <QLabel>

#include <QToolButton>
#include <gtest/gtest.h>

namespace {

enum class View { continuous, paged, vertical };

const char *nameOf(View v)
{
    return v == View::continuous ? "continuous" : v == View::paged ? "paged" : "vertical";
}

QString chapterOf(const QString &nodeId)
{
    return nodeId.left(nodeId.lastIndexOf(QLatin1Char('_')));
}

// The chapter of the node at the top of the page, or "" while none shows.
QString topChapter(EPUBReader *r)
{
    ReadingView *view = r->readingView();
    if (!view)
        return {};
    const std::optional<SelectionPosition> top = view->getTopVisiblePosition();
    return top ? chapterOf(top->nodeId) : QString();
}

// As the settings sheet does: vertical writing wins over pagination.
void switchTo(ReaderSettingsManager &settings, View view)
{
    if (view == View::vertical) {
        settings.setWritingMode(ReaderSettingsManager::kVertical);
        return;
    }
    settings.setHorizontalPaginationEnabled(view == View::paged);
    settings.setWritingMode(ReaderSettingsManager::kHorizontal);
}

bool settled(EPUBReader *r, const QString &chapter)
{
    return QTest::qWaitFor([&] { return topChapter(r) == chapter && !r->isJumping() && !r->suppressScrollUpdates(); },
                           8000);
}

} // namespace

TEST(LayoutSwitch, TheChapterReachedFromTheContentsStaysAfterAViewSwitch)
{
    const QString two = QStringLiteral("OEBPS/two.xhtml");
    const View views[] = {View::continuous, View::paged, View::vertical};
    for (View before : views) {
        for (View after : views) {
            if (before == after)
                continue;
            SCOPED_TRACE(std::string(nameOf(before)) + " -> " + nameOf(after));
            ReaderWindow w;
            BooksCompanion row;
            row.language = QStringLiteral("en");
            const QString uuid = w.addBookBytes(QStringLiteral("chapters.epub"),
                                                ChaptersBook::build(ChaptersBook::standard()), row);
            ReaderWindow::saveSettings({{"reader_horizontal_pagination", "false"}});
            EPUBReader *r = w.open(uuid, QSize(900, 700));
            ASSERT_TRUE(ReaderWindow::waitSettled(r));
            ReaderSettingsManager &settings = w.context->readerSettingsManager();
            if (before != View::continuous) {
                switchTo(settings, before);
                ASSERT_TRUE(settled(r, QStringLiteral("OEBPS/title.xhtml")));
            }

            QCoro::waitFor(r->_jumpToChapter(two));
            ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
            ASSERT_TRUE(settled(r, two)) << "before the switch: " << topChapter(r).toStdString();

            switchTo(settings, after);
            EXPECT_TRUE(settled(r, two)) << "shows " << topChapter(r).toStdString();
            EXPECT_EQ(r->currentChapterPath(), two);
            ASSERT_TRUE(r->lastReadNodeId());
            EXPECT_EQ(chapterOf(*r->lastReadNodeId()), two);
        }
    }
}

TEST(LayoutSwitch, ReopeningShowsThePageOfTheSavedNodeWhenPicturesDecodeLater)
{
    const QString two = QStringLiteral("OEBPS/two.xhtml");
    QList<ChaptersBook::Chapter> chapters = ChaptersBook::standard();
    chapters[2].paragraphs = 24;
    chapters[2].pictureEvery = 3;
    ReaderWindow w;
    BooksCompanion row;
    row.language = QStringLiteral("en");
    const QString uuid = w.addBookBytes(QStringLiteral("pictures.epub"), ChaptersBook::build(chapters), row);
    // The heading is paragraph 0, then text and pictures: paragraph 20 sits
    // past several pictures, on a middle page of the chapter.
    const QString saved = two + QStringLiteral("_20");
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"},
                                {QStringLiteral("reader_%1_last_read_node").arg(uuid), saved + QStringLiteral("/0")}});
    EPUBReader *r = w.open(uuid, QSize(900, 700));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    // Every picture decoded and the chapter measured again.
    QTest::qWait(1500);
    EXPECT_TRUE(r->isNodeVisible(saved, 0, 1)) << "top: " << topChapter(r).toStdString();
    EXPECT_EQ(topChapter(r), two);
    EXPECT_EQ(r->currentChapterPath(), two);
}

TEST(PanelTheme, TheSidePanelsFollowAThemeChosenWhileTheBookIsOpen)
{
    ReaderWindow w;
    BooksCompanion row;
    row.language = QStringLiteral("en");
    const QString uuid = w.addBookBytes(QStringLiteral("chapters.epub"), ChaptersBook::build(ChaptersBook::standard()), row);
    EPUBReader *r = w.open(uuid, QSize(1300, 800));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    w.context->themeManager().setThemeId(QStringLiteral("true_dark_red"));
    const auto darkPanel = [&](const char *name) {
        QWidget *panel = nullptr;
        for (QWidget *child : r->findChildren<QWidget *>(QString::fromLatin1(name)))
            if (child->isVisible())
                panel = child;
        return panel && panel->palette().color(QPalette::Window).lightness() < 128
            && panel->palette().color(QPalette::WindowText).lightness() > 64;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return darkPanel("ReaderDesktopNavigationPanel"); }, 5000));
    EXPECT_TRUE(darkPanel("ReaderDesktopSidePanel"));
}

TEST(PanelTheme, TheAIPanelsHintsAreLightInADarkWindow)
{
    ReaderWindow w;
    BooksCompanion row;
    row.language = QStringLiteral("en");
    const QString uuid = w.addBookBytes(QStringLiteral("chapters.epub"), ChaptersBook::build(ChaptersBook::standard()), row);
    EPUBReader *r = w.open(uuid, QSize(1300, 800));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    w.context->themeManager().setThemeId(QStringLiteral("dark"));
    const auto lightText = [&](const char *name) {
        for (QLabel *label : r->findChildren<QLabel *>(QString::fromLatin1(name)))
            if (label->isVisible())
                return label->palette().color(QPalette::WindowText).lightness() > 128;
        return false;
    };
    // The panel is built again for the new theme before it has a window:
    // its greys must still be the dark theme's.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lightText("sidePanelEmpty"); }, 5000));
    // The model shows in the picker under the question field: its text
    // colour is the dark theme's too.
    const auto lightPicker = [&] {
        for (AIModelPicker *picker : r->findChildren<AIModelPicker *>(QStringLiteral("sidePanelModelPicker"))) {
            QToolButton *button = picker->pickerButton() ? picker->pickerButton() : picker->configureButton();
            if (!picker->isVisible() || !button)
                continue;
            // The colour its rules give the button's text.
            return button->palette().color(QPalette::ButtonText).lightness() > 128;
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(lightPicker, 5000));
}

// Horizontal -> vertical -> horizontal is no jump away from the reading
// place: no return chip offers to go back to where the reader already is,
// and the page starts at the top of the reading area.
TEST(LayoutSwitch, BackToHorizontalOffersNoReturnAndStartsAtTheTop)
{
    const QString two = QStringLiteral("OEBPS/two.xhtml");
    struct Case
    {
        const char *name;
        View horizontal;
        bool midBook;
    };
    const Case cases[] = {{"continuous, start", View::continuous, false},
                          {"continuous, mid-book", View::continuous, true},
                          {"paged, start", View::paged, false},
                          {"paged, mid-book", View::paged, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReaderWindow w;
        BooksCompanion row;
        row.language = QStringLiteral("en");
        const QString uuid =
            w.addBookBytes(QStringLiteral("chapters.epub"), ChaptersBook::build(ChaptersBook::standard()), row);
        ReaderWindow::saveSettings(
            {{"reader_horizontal_pagination", c.horizontal == View::paged ? "true" : "false"}});
        EPUBReader *r = w.open(uuid, QSize(900, 700));
        ASSERT_TRUE(ReaderWindow::waitSettled(r));
        QString chapter = QStringLiteral("OEBPS/title.xhtml");
        if (c.midBook) {
            QCoro::waitFor(r->_jumpToChapter(two));
            ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
            chapter = two;
            // The chip of that jump has had its time.
            r->_dismissReturnBubble();
        }
        ASSERT_TRUE(settled(r, chapter));
        ASSERT_FALSE(r->showReturnBubble());
        const std::optional<SelectionPosition> top = r->readingView()->getTopVisiblePosition();
        ASSERT_TRUE(top);
        const QList<VisibleParagraph> shown = r->readingView()->visibleParagraphs();
        ASSERT_FALSE(shown.isEmpty());
        ReaderSettingsManager &settings = w.context->readerSettingsManager();

        switchTo(settings, View::vertical);
        ASSERT_TRUE(settled(r, chapter)) << "shows " << topChapter(r).toStdString();
        EXPECT_FALSE(r->showReturnBubble()) << "in vertical";
        switchTo(settings, c.horizontal);
        ASSERT_TRUE(settled(r, chapter)) << "shows " << topChapter(r).toStdString();
        EXPECT_FALSE(r->showReturnBubble()) << "back in horizontal";
        if (!c.midBook) {
            const std::optional<SelectionPosition> after = r->readingView()->getTopVisiblePosition();
            ASSERT_TRUE(after);
            EXPECT_EQ(after->nodeId.toStdString(), top->nodeId.toStdString());
            EXPECT_EQ(after->offset, top->offset);
            // The first paragraph where it was, not lower down the page.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !r->readingView()->visibleParagraphs().isEmpty(); }));
            const VisibleParagraph first = r->readingView()->visibleParagraphs().first();
            EXPECT_EQ(first.nodeId.toStdString(), shown.first().nodeId.toStdString());
            EXPECT_NEAR(first.rect.top(), shown.first().rect.top(), 2.0);
        }
    }
}
