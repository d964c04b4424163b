// Controls under the mouse in each theme, opened in it and after a live
// switch: a hovered control draws a fill of its own, which must leave its
// text readable. The AI error's "Show technical details" toggle.
#include "theme_sweep/sweep_stages.h"

#include "features/reader_ai/ai_session_card.h"
#include "features/reader_ai/reader_side_panel.h"
#include "reader_ai/ai_chat_room_support.h"
#include "shared/widgets/expandable_details_widget.h"
#include "support/temp_documents.h"

#include <QImage>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// How far the text of a control stands out from its most common colour,
// read inside its edge (a hover frame of another shade would pass for text).
double hoveredTextContrast(QWidget *w)
{
    QWidget *window = w->window();
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect inside = QRect(w->mapTo(window, QPoint(0, 0)), w->size()).adjusted(2, 2, -2, -2) & image.rect();
    return sweep::inkOnFill(image, inside).ratio;
}

// The widget drawn as the mouse rests on it.
void hover(QWidget *w)
{
    w->setAttribute(Qt::WA_UnderMouse, true);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(w, &enter);
    w->update();
}

TEST(ThemeSweepHover, TechnicalDetailsToggleUnderTheMouseInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("hover/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            TempDocuments home;
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            ChatScreenWindow f;
            ReaderSidePanel *panel = sweep::openSidePanel(f);
            AIConversationSession *session = f.manager().startNewSession(
                f.book, f.chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("Explain brave"),
                QStringLiteral("brave"), std::nullopt, at(f.chapter + QStringLiteral("_0"), 6),
                at(f.chapter + QStringLiteral("_0"), 11));
            f.streams.last().fail(QStringLiteral("boom at the server"));
            ASSERT_TRUE(QTest::qWaitFor([session] { return !session->isGenerating(); }, 10000));
            sweep::settle();
            AISessionCard *card = panel->cardFor(session->id());
            ASSERT_NE(card, nullptr);
            ASSERT_NE(card->technicalDetails(), nullptr);
            card->technicalDetails()->toggle();
            if (switched)
                sweep::switchTheme(f.w.context, themeId);
            auto *toggle = card->findChild<QToolButton *>(QStringLiteral("showTechnicalDetails"));
            ASSERT_NE(toggle, nullptr);
            hover(toggle);
            sweep::stage(sweep, themeId, stage + QStringLiteral("/technical-details-toggle"));
            EXPECT_GE(hoveredTextContrast(toggle), 4.5 * 0.95) << stage.toStdString() << ": the hovered toggle's text";
        }
    }
    sweep::report(sweep);
}

} // namespace
