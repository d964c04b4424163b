// Links in AI text (AppStreamdown) of a real window: one rule for every
// link of a model's answer. "app://ai_config" opens the settings on the AI
// page, web and mail links reach the launcher, anything else does nothing.

#include "app/window_context.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/settings/settings_screen.h"
#include "layout/paragraph_box.h"
#include "shared/markdown/app_streamdown.h"
#include "shared/markdown/markdown_column_box.h"
#include "shared/markdown/streamdown.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Null both when there is no dialog and when one exists but is hidden, so it serves for polling as
// well as for checking that nothing opened.
QDialog *visibleSettings(QWidget &host)
{
    auto *dialog = host.findChild<QDialog *>(QStringLiteral("settingsDialog"));
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

} // namespace

TEST(AppStreamdownLinks, WithoutCallbackOneRuleForEveryLink)
{
    TempDocuments docs;
    StartedMainWindow w;
    ASSERT_TRUE(w.context);
    ASSERT_TRUE(w.screen());
    // The parent places the view inside the window, which is how a settings link finds the
    // settings to open; it also owns the view.
    auto *view = new AppStreamdown(QStringLiteral("[settings](app://ai_config)"), w.screen());
    QList<QUrl> launched;
    // Replaces the launcher with a recorder, so the links in the table are not handed to the
    // desktop.
    view->setUrlLauncher([&](const QUrl &url) { launched.append(url); });

    struct Case
    {
        const char *link;
        const char *launchedUrl; // null: nothing reaches the launcher
    };
    const Case cases[] = {
        {"https://example.org/page?q=1", "https://example.org/page?q=1"},
        {"http://example.org", "http://example.org"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"app://other", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:x", nullptr},
        {"smb://server/share", nullptr},
        {"vscode://file/etc/hosts", nullptr},
        {"http:///no-host", nullptr},
        {"not a url at all", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        launched.clear();
        // The signal a click on the link sends.
        emit view->anchorClicked(QUrl(QString::fromLatin1(c.link)));
        // Gives a launch or dialog that comes through the event loop time to happen, so that its
        // absence means something.
        QTest::qWait(20);
        if (c.launchedUrl) {
            ASSERT_EQ(launched.size(), 1);
            EXPECT_EQ(launched.front(), QUrl(QString::fromLatin1(c.launchedUrl)));
        } else {
            EXPECT_TRUE(launched.isEmpty());
        }
        EXPECT_FALSE(visibleSettings(w.host));
    }

    // app://ai_config opens the window's settings on the AI page.
    view->tapLink(QUrl(QStringLiteral("app://ai_config")));
    QDialog *dialog = nullptr;
    // The lambda stores the dialog it finds, which leaves the pointer ready for the lines after
    // the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = visibleSettings(w.host)) != nullptr; }, 3000));
    auto *screen = dialog->findChild<SettingsScreen *>();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->selectedIndex(), SettingsScreen::ai);
    // The last table entry launched nothing, so an entry here could only come from the settings
    // link.
    EXPECT_TRUE(launched.isEmpty());
    dialog->close();
}

TEST(AppStreamdownLinks, CallbackTakesEveryLinkItself)
{
    AppStreamdown view(QStringLiteral("[cite](app://cite/3)"));
    QList<QUrl> launched;
    QList<QUrl> tapped;
    view.setUrlLauncher([&](const QUrl &url) { launched.append(url); });
    view.setLinkTapCallback([&](const QUrl &url) { tapped.append(url); });
    emit view.anchorClicked(QUrl(QStringLiteral("app://cite/3")));
    view.tapLink(QUrl(QStringLiteral("https://example.org")));
    // The signal and the direct call both end in the callback, in order. With a callback set, even
    // an https link stays away from the launcher.
    EXPECT_EQ(tapped, (QList<QUrl>{QUrl(QStringLiteral("app://cite/3")), QUrl(QStringLiteral("https://example.org"))}));
    EXPECT_TRUE(launched.isEmpty());
}

TEST(AppStreamdownLinks, OutsideAWindowSettingsLinksDoNothing)
{
    // Without a parent there is no window whose settings could open, and the link must not fall
    // back to the launcher either.
    AppStreamdown view;
    QList<QUrl> launched;
    view.setUrlLauncher([&](const QUrl &url) { launched.append(url); });
    view.tapLink(QUrl(QStringLiteral("app://ai_config")));
    EXPECT_TRUE(launched.isEmpty());
}

TEST(AppStreamdownLinks, ClicksOnTheDrawnLinksFollowTheRule)
{
    TempDocuments docs;
    StartedMainWindow w;
    ASSERT_TRUE(w.screen());
    auto *view = new AppStreamdown(QStringLiteral("[web](https://example.org/x) [file](file:///etc/passwd) "
                                                  "[script](javascript:x) [other](app://other) [ai](app://ai_config)"),
                                   w.screen());
    view->setGeometry(0, 0, 600, 200);
    view->flush();
    view->show();
    QList<QUrl> launched;
    view->setUrlLauncher([&](const QUrl &url) { launched.append(url); });
    // Read the layout at each click: the view may lay itself out again in
    // between (a theme reaching it after it was shown).
    auto clickOn = [&](const QString &word) {
        // Finds the word in the first paragraph and clicks the centre of its first letter. With
        // the drawn text "web file script other ai", the word "ai" starts at 22, so the box of
        // range 22 to 23 is used. Each word must therefore occur first as its own link's label.
        const LayoutBox &root = view->streamdown().root();
        const QString id = view->streamdown().paragraphs().front()->nodeId();
        const QString text = view->streamdown().paragraphs().front()->paragraphText();
        const int at = int(text.indexOf(word));
        const QList<QRectF> rects = root.rangeRects(id, at, at + 1);
        ASSERT_FALSE(rects.isEmpty()) << word.toStdString();
        QTest::mouseClick(view, Qt::LeftButton, {}, rects.front().center().toPoint());
    };
    // The ignored links go first, while the list is still empty and no dialog has been opened, so
    // one check fits each of them.
    for (const char *ignored : {"file", "script", "other"}) {
        clickOn(QString::fromLatin1(ignored));
        QTest::qWait(20);
        EXPECT_TRUE(launched.isEmpty()) << ignored;
        EXPECT_FALSE(visibleSettings(w.host)) << ignored;
    }
    clickOn(QStringLiteral("web"));
    // Comparing the whole list also shows that one click launches the link once.
    EXPECT_EQ(launched, QList<QUrl>{QUrl(QStringLiteral("https://example.org/x"))});
    clickOn(QStringLiteral("ai"));
    QDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = visibleSettings(w.host)) != nullptr; }, 3000));
    ASSERT_TRUE(dialog->findChild<SettingsScreen *>());
    EXPECT_EQ(dialog->findChild<SettingsScreen *>()->selectedIndex(), SettingsScreen::ai);
    dialog->close();
}
