/*
 * Drives a live chat input box with synthetic key events, focus changes, clicks and hint changes,
 * then checks what was sent, what text remains and how the box looks. A settings object is created
 * first and handed to the boxes, so boxes built from one object share their preferences. Timed
 * effects are tested by pausing the focus pulse and setting its time by hand; the decoration
 * formula is also checked as plain numbers, without a widget. The snapshot test saves pictures of
 * several states and checks that the save returned something.
 */
#include "shared/widgets/ai_chat_input_box.h"

#include "ai_chat_widgets_fixture.h"
#include "core/theme/app_theme.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

const AppLocalizations &englishTexts()
{
    // Expected tooltips and hints are looked up here instead of being typed into the tests, so a
    // reworded English text does not break them.
    return lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
}

// Delivery is synchronous: event filters on the target and its own handler have run by the time
// this returns, so a test can check the result on the next line.
void sendKey(QWidget *to, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             bool autoRepeat = false)
{
    // Return and Enter carry a carriage return as text, as a real keyboard event does. Other keys
    // carry no text, so a letter sent this way reaches the editor but types nothing.
    QKeyEvent event(type, key, modifiers, key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString(),
                    autoRepeat);
    QApplication::sendEvent(to, &event);
}

// Sends a complete stroke. Two calls in a row are therefore two separate strokes, not one held
// key, which needs sendKey with autoRepeat set.
void pressEnter(QWidget *to, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int key = Qt::Key_Return)
{
    sendKey(to, QEvent::KeyPress, key, modifiers);
    sendKey(to, QEvent::KeyRelease, key, modifiers);
}

// One keyboard case: the starting text and selection, the keys to play, and the state expected
// afterwards.
struct InputBoxKeyRow
{
    const char *name;
    QString text;
    // The anchor of the selection; selectionEnd becomes the caret. Equal values mean a bare caret
    // with nothing selected.
    int selectionStart;
    int selectionEnd;
    bool enabled;
    bool withCallback;
    std::function<void(QPlainTextEdit *)> act;
    // Texts the submit callback received, in order. An empty list means that nothing may be sent.
    QStringList expectedSends;
    QString expectedText;
    int expectedCaret; // -1: not checked
};

TEST(AIChatInputBox, EnterRules)
{
    // The caret numbers can be traced by hand. In "abcdef" a selection from 1 to 4 covers "bcd";
    // Shift+Enter replaces it with one break, giving "a\nef" with the caret at 2, just after the
    // break.
    const InputBoxKeyRow rows[] = {
        {"enter sends once with the whole text", QStringLiteral("hello\nworld"), 2, 2, true, true,
         [](QPlainTextEdit *e) { pressEnter(e); }, {QStringLiteral("hello\nworld")}, QStringLiteral("hello\nworld"), 2},
        {"enter held sends once", QStringLiteral("q"), 1, 1, true, true,
         [](QPlainTextEdit *e) {
             // A held key arrives as one real press, then repeats flagged autoRepeat, then one
             // release. Five presses reach the box here, yet "q" may be sent once only.
             sendKey(e, QEvent::KeyPress, Qt::Key_Return);
             for (int i = 0; i < 4; ++i)
                 sendKey(e, QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, true);
             sendKey(e, QEvent::KeyRelease, Qt::Key_Return);
         },
         {QStringLiteral("q")}, QStringLiteral("q"), 1},
        {"keypad enter sends", QStringLiteral("k"), 1, 1, true, true,
         [](QPlainTextEdit *e) { pressEnter(e, Qt::KeypadModifier, Qt::Key_Enter); }, {QStringLiteral("k")},
         QStringLiteral("k"), -1},
        {"enter during a composition commits it and sends nothing", QStringLiteral("ab"), 2, 2, true, true,
         [](QPlainTextEdit *e) {
             // The preedit text belongs to an unfinished composition and is not yet part of the
             // document. Enter has to turn it into real text, "ab" plus the three characters,
             // without sending it and without adding a break.
             QInputMethodEvent preedit(QStringLiteral("にほん"), {});
             QApplication::sendEvent(e, &preedit);
             pressEnter(e);
         },
         {}, QStringLiteral("abにほん"), -1},
        {"shift enter replaces the selection with one break", QStringLiteral("abcdef"), 1, 4, true, true,
         [](QPlainTextEdit *e) { pressEnter(e, Qt::ShiftModifier); }, {}, QStringLiteral("a\nef"), 2},
        {"shift enter held inserts a break per repeat", QStringLiteral("ab"), 1, 1, true, true,
         [](QPlainTextEdit *e) {
             // Unlike plain Enter, repeats count here: three presses insert three breaks, which
             // moves the caret from 1 to 4.
             sendKey(e, QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
             sendKey(e, QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, true);
             sendKey(e, QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, true);
             sendKey(e, QEvent::KeyRelease, Qt::Key_Return, Qt::ShiftModifier);
         },
         {}, QStringLiteral("a\n\n\nb"), 4},
        {"a disabled box neither sends nor inserts", QStringLiteral("x"), 1, 1, false, true,
         [](QPlainTextEdit *e) {
             // Both forms are tried because they would do different damage: plain Enter could
             // send, Shift+Enter could change the text.
             pressEnter(e);
             pressEnter(e, Qt::ShiftModifier);
         },
         {}, QStringLiteral("x"), -1},
        {"no callback swallows enter", QStringLiteral("x"), 1, 1, true, false,
         [](QPlainTextEdit *e) { pressEnter(e); }, {}, QStringLiteral("x"), 1},
    };
    for (const InputBoxKeyRow &row : rows) {
        SCOPED_TRACE(row.name);
        ChatWidgetsSettings env;
        AIChatInputBox box(env.settings);
        // Pins the desktop key rules, so the rows give the same result on whatever platform runs
        // them.
        box.setMobileOverride(false);
        box.setText(row.text);
        QTextCursor cursor = box.editor()->textCursor();
        cursor.setPosition(row.selectionStart);
        // KeepAnchor leaves the anchor at selectionStart and moves only the caret. Without it the
        // second call would drop the selection, and the replacement row would test a plain
        // insertion.
        cursor.setPosition(row.selectionEnd, QTextCursor::KeepAnchor);
        box.editor()->setTextCursor(cursor);
        QStringList sends;
        // With no callback set, Enter must still be swallowed: the last row expects "x" unchanged,
        // not "x" with a break.
        if (row.withCallback)
            box.setSubmitCallback([&sends](const QString &text) { sends << text; });
        // Disabled last, after the text and caret are in place, so that the disabled row differs
        // from the others only in how it treats the keys.
        box.setInputEnabled(row.enabled);
        row.act(box.editor());
        EXPECT_EQ(sends, row.expectedSends);
        EXPECT_EQ(box.text(), row.expectedText);
        if (row.expectedCaret >= 0) {
            EXPECT_EQ(box.editor()->textCursor().position(), row.expectedCaret);
            EXPECT_FALSE(box.editor()->textCursor().hasSelection());
        }
    }
}

// Counts the key events that get as far as this filter. It returns false, so it never holds an
// event back from the editor.
class KeyReleaseSpy : public QObject
{
public:
    int releases = 0;
    int presses = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyRelease)
            ++releases;
        if (event->type() == QEvent::KeyPress)
            ++presses;
        return false;
    }
};

TEST(AIChatInputBox, ReleaseOfEnterNeverReachesTheEditor)
{
    ChatWidgetsSettings env;
    AIChatInputBox box(env.settings);
    box.setSubmitCallback([](const QString &) {});
    // Filters run last-installed first: put the spy behind the box's filter.
    KeyReleaseSpy spy;
    // Installing the spy alone would put it ahead of the box, where it would count keys that the
    // box goes on to swallow. Taking the box's filter off and adding it again last restores its
    // place in front.
    box.editor()->removeEventFilter(&box);
    box.editor()->installEventFilter(&spy);
    box.editor()->installEventFilter(&box);
    pressEnter(box.editor());
    pressEnter(box.editor(), Qt::ShiftModifier);
    pressEnter(box.editor(), Qt::KeypadModifier, Qt::Key_Enter);
    EXPECT_EQ(spy.releases, 0);
    EXPECT_EQ(spy.presses, 0);
    // The control case: the zero counts above would prove nothing if the spy were not on the path
    // at all. An ordinary key has to be counted once each way.
    sendKey(box.editor(), QEvent::KeyPress, Qt::Key_A);
    sendKey(box.editor(), QEvent::KeyRelease, Qt::Key_A);
    EXPECT_EQ(spy.presses, 1) << "other keys pass";
    EXPECT_EQ(spy.releases, 1);
}

// Inputs and expected results of one call to focusDecoration. The pulse is a fraction from 0 to 1,
// and NaN in scale or fillAlpha means that the value is not checked.
struct DecorationRow
{
    const char *name;
    double pulse;
    bool focused;
    bool desktop;
    double ring;
    double glow;
    double rotation;
    double scale;
    double fillAlpha;
    double borderMix;
};

TEST(AIChatInputBox, FocusDecorationByNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The glow jumps instead of fading in: at exactly 0 there is none, but 1 ms into an 800 ms
    // pulse (1/800 = 0.00125) it is already about 0.28. Rotation runs from -0.18 to 0.44 over the
    // pulse and stays there after focus is lost. On mobile even a focused box halfway through the
    // pulse gets the resting values.
    const DecorationRow rows[] = {
        {"unfocused at rest", 0.0, false, true, 0.0, 0.0, -0.18, 1.0, 0.15, 0.0},
        {"pulse exactly at 0: ring, no glow", 0.0, true, true, 0.95, 0.0, -0.18, 1.008, 0.15, 1.0},
        {"just after focus", 1.0 / 800, true, true, 0.95, 0.28, -0.18, nan, nan, 1.0},
        {"focused after 800 ms", 1.0, true, true, 0.95, 0.0, 0.44, 1.008, 0.15, 1.0},
        {"focus lost after the pulse", 1.0, false, true, 0.0, 0.0, 0.44, 1.0, 0.15, 0.0},
        {"mobile", 0.5, true, false, 0.0, 0.0, -0.18, 1.0, 0.15, 0.0},
    };
    for (const DecorationRow &row : rows) {
        SCOPED_TRACE(row.name);
        const auto d = AIChatInputBox::focusDecoration(row.pulse, row.focused, row.desktop);
        EXPECT_NEAR(d.ringOpacity, row.ring, 0.005);
        EXPECT_NEAR(d.glowOpacity, row.glow, 0.005);
        EXPECT_NEAR(d.rotation, row.rotation, 0.005);
        // A comparison with NaN is false, so EXPECT_NEAR would fail on an unchecked value; such
        // values have to be skipped explicitly.
        if (!std::isnan(row.scale)) {
            EXPECT_NEAR(d.scale, row.scale, 1e-9);
        }
        if (!std::isnan(row.fillAlpha)) {
            EXPECT_NEAR(d.fillAlpha, row.fillAlpha, 1e-9);
        }
        EXPECT_EQ(d.borderMix, row.borderMix);
    }
    // Focus lost during the pulse: the ring follows the pulse down.
    const auto early = AIChatInputBox::focusDecoration(0.2, false, true);
    const auto later = AIChatInputBox::focusDecoration(0.5, false, true);
    // The ring fades by the eased pulse, not by the raw fraction. The same formula at 0.5 gives
    // about 0.95 * (1 - 0.8785) = 0.115, so the ring is faint by then but not gone.
    EXPECT_NEAR(early.ringOpacity, 0.95 * (1 - AIChatInputBox::easeOutCubic(0.2)), 1e-9);
    EXPECT_GT(early.ringOpacity, later.ringOpacity);
    EXPECT_GT(later.ringOpacity, 0.0);
    // The envelope peaks at 18 % of the pulse.
    EXPECT_NEAR(AIChatInputBox::focusDecoration(0.18, true, true).scale, 1.014, 1e-6);
    // The fill rises and falls with the same envelope as the scale: 0.15 at rest, 0.22 at the
    // peak.
    EXPECT_NEAR(AIChatInputBox::focusDecoration(0.18, true, true).fillAlpha, 0.22, 1e-6);
    // The curve is the cubic (0.215, 0.61, 0.355, 1): half way it is past 0.85.
    EXPECT_NEAR(AIChatInputBox::easeOutCubic(0.5), 0.8785, 0.005);
}

TEST(AIChatInputBox, FocusPlaysThePulseAndLosingItFollowsThePulse)
{
    ChatWidgetsSettings env;
    QWidget window;
    window.resize(480, 200);
    auto *box = new AIChatInputBox(env.settings, &window);
    box->setGeometry(0, 0, 480, 140);
    auto *other = new QLabel(&window);
    // A label does not take focus by default. With this policy it can hold the focus before the
    // box gets it and take it back later.
    other->setFocusPolicy(Qt::StrongFocus);
    window.show();
    // Widgets receive focus only inside the active window. Without this the setFocus calls would
    // just be remembered and the pulse would not start.
    QApplication::setActiveWindow(&window);
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(box->currentDecoration().ringOpacity, 0.0);

    box->editor()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(box->focusPulse()->state(), QAbstractAnimation::Running);
    // Paused only after it was seen running. From here the test sets the time itself, so the
    // values below do not depend on the speed of the machine.
    box->focusPulse()->pause();
    // 1 ms rather than 0, because at exactly 0 there is no glow to check.
    box->focusPulse()->setCurrentTime(1);
    EXPECT_NEAR(box->currentDecoration().glowOpacity, 0.28, 0.005);
    // Still inside the pulse, so losing focus now must leave a partly faded ring: strictly above 0
    // and strictly below the full 0.95.
    box->focusPulse()->setCurrentTime(400);
    other->setFocus();
    QCoreApplication::processEvents();
    const double duringPulse = box->currentDecoration().ringOpacity;
    EXPECT_GT(duringPulse, 0.0);
    EXPECT_LT(duringPulse, 0.95);
    box->focusPulse()->setCurrentTime(AIChatInputBox::kPulseMs);
    EXPECT_EQ(box->currentDecoration().ringOpacity, 0.0) << "no ring once the pulse is over";
}

TEST(AIChatInputBox, HintSwitchesAndTheirTooltips)
{
    ChatWidgetsSettings env;
    const AppLocalizations &texts = englishTexts();
    AIChatInputBox desktop(env.settings);
    desktop.setMobileOverride(false);
    desktop.setHintText(QStringLiteral("Ask"));
    EXPECT_EQ(desktop.editor()->placeholderText(), QStringLiteral("Ask (") + texts.shiftEnterToSwitchLine() + QStringLiteral(")"));
    // Switching the mode must rebuild the hint by itself, since setHintText is not called again.
    // The key hint in brackets belongs to the desktop form only.
    desktop.setMobileOverride(true);
    EXPECT_EQ(desktop.editor()->placeholderText(), QStringLiteral("Ask"));

    AIChatInputBox first(env.settings);
    AIChatInputBox second(env.settings);
    first.setContextSwitchShown(true);
    second.setContextSwitchShown(true);
    // Set after the boxes exist, so the tooltips checked below also show that a box follows later
    // changes. waitFor blocks until the coroutine has finished.
    QCoro::waitFor(env.settings.setContextAware(true));
    QCoro::waitFor(env.settings.setBriefAiResponses(false, false));
    auto *context1 = first.findChild<QToolButton *>(QStringLiteral("_ContextToggle"));
    auto *context2 = second.findChild<QToolButton *>(QStringLiteral("_ContextToggle"));
    auto *brief1 = first.findChild<QToolButton *>(QStringLiteral("_BriefModeToggle"));
    auto *brief2 = second.findChild<QToolButton *>(QStringLiteral("_BriefModeToggle"));
    // findChild returns null when no child has that name and type. ASSERT ends the test here
    // instead of letting the next lines dereference null.
    ASSERT_TRUE(context1 && context2 && brief1 && brief2);
    EXPECT_EQ(context2->toolTip(), texts.aiContextOn());
    EXPECT_EQ(brief2->toolTip(), texts.aiBriefModeOff());

    context1->click();
    brief1->click();
    EXPECT_EQ(context2->toolTip(), texts.aiContextOff()) << "the second box follows at once";
    EXPECT_EQ(brief2->toolTip(), texts.aiBriefModeOn());
    // A second manager on the same store has nothing in memory from the first, so the values it
    // loads must have been written by the clicks.
    GeneralSettingsManager reread(env.store, env.link);
    QCoro::waitFor(reread.load());
    EXPECT_FALSE(reread.contextAware()) << "the tap wrote the preference";
    EXPECT_TRUE(reread.briefAiResponses());

    // The context switch shows only where asked; the immersive one only with a callback.
    AIChatInputBox plain(env.settings);
    // Children of a hidden window report isVisible() as false. Without show() the two checks for
    // hidden switches would pass whatever the box did.
    plain.show();
    EXPECT_FALSE(plain.findChild<QToolButton *>(QStringLiteral("_ContextToggle"))->isVisible());
    auto *immersive = plain.findChild<QToolButton *>(QStringLiteral("_ImmersiveModeToggle"));
    EXPECT_FALSE(immersive->isVisible());
    int toggles = 0;
    plain.setImmersiveToggle([&toggles] { ++toggles; });
    EXPECT_TRUE(immersive->isVisible());
    EXPECT_EQ(immersive->toolTip(), texts.aiImmersiveModeOff());
    // The on state and the language are set from outside, and each updates the tooltip at once.
    // The click is expected to run the callback once.
    plain.setImmersiveOn(true);
    EXPECT_EQ(immersive->toolTip(), texts.aiImmersiveModeOn());
    plain.setImmersiveLanguage(QStringLiteral("日本語"));
    EXPECT_EQ(immersive->toolTip(), texts.aiImmersiveModeOnWithLang(QStringLiteral("日本語")));
    immersive->click();
    EXPECT_EQ(toggles, 1);
}

// The editor repaints itself only when its hint starts or stops showing:
// an answer that ended left "AI is replying..." on screen.
TEST(AIChatInputBox, AChangedHintOnScreenIsRepainted)
{
    // Only a paint over the hint counts: the blinking cursor of a focused
    // editor repaints its own thin strip and leaves the hint as it was.
    struct PaintCounter : QObject
    {
        int paints = 0;
        // Has to be set before the filter is installed; while it is 0, a paint of any width would
        // count.
        int hintWidth = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // The type is tested first because the cast is valid only for paint events.
            if (event->type() == QEvent::Paint && static_cast<QPaintEvent *>(event)->rect().width() >= hintWidth)
                ++paints;
            return false;
        }
    };
    ChatWidgetsSettings env;
    AIChatInputBox box(env.settings);
    box.setMobileOverride(true);
    box.setHintText(QStringLiteral("AI is replying..."));
    box.resize(360, 80);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QCoreApplication::processEvents();
    box.editor()->setFocus();
    PaintCounter counter;
    counter.hintWidth = box.editor()->fontMetrics().horizontalAdvance(QStringLiteral("AI is replying..."));
    // The editor is a scroll area and draws its text and hint on the viewport, so the paint events
    // go there and not to the editor itself.
    box.editor()->viewport()->installEventFilter(&counter);
    box.setHintText(QStringLiteral("AI is replying..."));
    QCoreApplication::processEvents();
    // Paints left over from showing, focusing and setting the same hint again go into this
    // baseline. Only growth beyond it counts as a repaint for the new hint.
    const int unchanged = counter.paints;
    box.setHintText(QStringLiteral("Reply to this conversation..."));
    // Repaints are delivered through the event loop, so the count may rise a little later. This
    // returns as soon as it does and gives up after two seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > unchanged; }, 2000));
    EXPECT_EQ(box.editor()->placeholderText(), QStringLiteral("Reply to this conversation..."));
}

TEST(AIChatInputBox, HeightFollowsTheLineRange)
{
    ChatWidgetsSettings env;
    AIChatInputBox box(env.settings);
    box.resize(400, 200);
    box.setLineRange(1, 3);
    // The height includes margins that the test does not know. Comparing differences cancels them
    // out: two lines are one line spacing taller than one, and five lines, capped at three, are
    // two spacings taller.
    const int one = box.editor()->height();
    box.setText(QStringLiteral("a\nb"));
    const int two = box.editor()->height();
    box.setText(QStringLiteral("a\nb\nc\nd\ne"));
    const int capped = box.editor()->height();
    const int line = box.editor()->fontMetrics().lineSpacing();
    EXPECT_EQ(two - one, line);
    EXPECT_EQ(capped - one, 2 * line);
}

TEST(AIChatInputBox, Snapshots)
{
    ChatWidgetsSettings env;
    for (const auto &[themeName, theme] : {std::pair{"light", AppTheme::light()}, std::pair{"dark", AppTheme::dark()}}) {
        QWidget host;
        AppTheme::apply(&host, theme);
        host.setAutoFillBackground(true);
        auto *other = new QToolButton(&host);
        other->setFocusPolicy(Qt::StrongFocus);
        // One pixel in size: it is there to hold the focus for the unfocused picture, not to be
        // seen.
        other->setGeometry(0, 0, 1, 1);
        auto *box = new AIChatInputBox(env.settings, &host);
        box->setMobileOverride(false);
        box->setHintText(QStringLiteral("Ask about the selection…"));
        box->setContextSwitchShown(true);
        auto *picker = new QToolButton;
        picker->setText(QStringLiteral("gpt-4o-mini ▾"));
        picker->setAutoRaise(true);
        box->setAccessory(picker);
        auto *send = new QToolButton;
        send->setText(QStringLiteral("➤"));
        box->setAction(send);
        // Read after the hint, switch, accessory and action are in place, so the height is that of
        // the finished box.
        host.resize(460, box->sizeHint().height());
        box->setGeometry(0, 0, 460, box->sizeHint().height());
        host.show();
        QApplication::setActiveWindow(&host);
        other->setFocus();
        QCoreApplication::processEvents();
        const QString prefix = QStringLiteral("ai_chat_input_box_") + QString::fromLatin1(themeName);
        EXPECT_FALSE(saveWidgetSnapshot(&host, prefix + QStringLiteral("_unfocused")).isEmpty());
        box->editor()->setFocus();
        QCoreApplication::processEvents();
        box->focusPulse()->pause();
        // On an 800 ms pulse this is just under 14 %, shortly before the peak at 18 %, so the
        // picture catches the effect on its way up.
        box->focusPulse()->setCurrentTime(110);
        // Pausing the pulse does not stop the grow animation, which runs on its own clock. This
        // waits for its full length plus a small margin.
        QTest::qWait(AIChatInputBox::kScaleMs + 40);
        EXPECT_FALSE(saveWidgetSnapshot(&host, prefix + QStringLiteral("_mid_pulse")).isEmpty());
        box->setText(QStringLiteral("What does this sentence mean?"));
        box->focusPulse()->setCurrentTime(AIChatInputBox::kPulseMs);
        // The grow animation runs on real time, which a loaded machine hands
        // out late: wait for it to end rather than for its length.
        EXPECT_TRUE(waitFor([&] { return std::abs(box->paintedScale() - 1.008) < 1e-6; })) << box->paintedScale();
        EXPECT_FALSE(saveWidgetSnapshot(&host, prefix + QStringLiteral("_focused")).isEmpty());
    }
    auto *mobileHost = new QWidget;
    // Deletes the host, and the box as its child, at the end of the test. It is declared after
    // env, so both are gone before the settings that the box uses.
    std::unique_ptr<QWidget> owner(mobileHost);
    AppTheme::apply(mobileHost, AppTheme::light());
    mobileHost->setAutoFillBackground(true);
    mobileHost->resize(360, 110);
    auto *box = new AIChatInputBox(env.settings, mobileHost);
    box->setMobileOverride(true);
    box->setHintText(QStringLiteral("Ask…"));
    box->setGeometry(0, 0, 360, box->sizeHint().height());
    mobileHost->show();
    box->editor()->setFocus();
    QCoreApplication::processEvents();
    // The editor was given focus, yet on mobile there must be neither ring nor growth, so the
    // values are compared exactly.
    EXPECT_EQ(box->currentDecoration().ringOpacity, 0.0);
    EXPECT_EQ(box->paintedScale(), 1.0);
    EXPECT_FALSE(saveWidgetSnapshot(mobileHost, QStringLiteral("ai_chat_input_box_mobile")).isEmpty());
}

} // namespace
