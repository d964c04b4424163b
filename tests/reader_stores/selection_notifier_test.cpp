/*
 * Checks when the selection notifier signals a change, what a clear resets and completes in the
 * guidance service, and how positions and states compare, copy and print. The fixture joins the
 * notifier to a real guidance service, so one clear can be followed through both objects. Signal
 * counts add up over a test, so each expected number depends on the calls made since its spy was
 * created.
 */
#include "reader_stores/selection_notifier.h"
#include "platform/preferences_store.h"
#include "services/guidance_service.h"
#include "support/temp_documents.h"
#include "printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The character is fixed to x, so two positions made here can differ only in node, offset and
// charIndex.
SelectionPosition at(const QString &node, int offset, std::optional<int> charIndex = std::nullopt)
{
    return SelectionPosition{node, offset, QStringLiteral("x"), charIndex};
}

// Declaration order matters: the guidance service is built on the preferences and the notifier on
// the guidance service, and destruction runs the other way round.
struct SelectionFixture : ::testing::Test
{
    TempDocuments docs;
    PreferencesStore preferences;
    GuidanceService guidance{preferences};
    SelectionNotifier selection{&guidance};
};

TEST_F(SelectionFixture, ClearNotifiesAlwaysButCompletesTheGuidanceTaskOnlyAfterAFullSelection)
{
    guidance.init();
    QSignalSpy changed(&selection, &SelectionNotifier::changed);
    // Created after init(), so that nothing init() emits is counted.
    QSignalSpy guided(&guidance, &GuidanceService::changed);

    selection.clear();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(guidance.isCompleted(GuidanceTaskId::clickOutsideCancelSelection));

    selection.updateStart(QStringLiteral("c_1"), 0, QStringLiteral("a")); // one end only
    selection.clear();
    EXPECT_FALSE(guidance.isCompleted(GuidanceTaskId::clickOutsideCancelSelection));

    selection.updateSelection(at("c_1", 0), at("c_1", 4));
    selection.clear();
    // Three clears, one updateStart and one updateSelection make five.
    EXPECT_EQ(changed.count(), 5);
    EXPECT_TRUE(guidance.isCompleted(GuidanceTaskId::clickOutsideCancelSelection));
    // The two earlier clears, with no end and with one end, left the guidance service silent.
    EXPECT_EQ(guided.count(), 1);
    EXPECT_EQ(selection.state(), SelectionState{});
}

TEST_F(SelectionFixture, ClearDropsAnchorsAndTheTapFlagEvenWhenAlreadyEmpty)
{
    selection.setAnchors(at("c_1", 2), at("c_1", 3));
    selection.setSuppressNextTap(true);
    QSignalSpy changed(&selection, &SelectionNotifier::changed);
    selection.setSuppressNextTap(false);
    // Ends on true, so that the clear below has a flag to drop.
    selection.setSuppressNextTap(true);
    EXPECT_EQ(changed.count(), 0); // flag and anchors are written silently

    selection.clear();
    EXPECT_FALSE(selection.suppressNextTap());
    EXPECT_EQ(selection.anchorStart(), std::nullopt);
    EXPECT_EQ(selection.anchorEnd(), std::nullopt);
}

TEST_F(SelectionFixture, UpdatesAlwaysNotifyAndOneEndIsNotASelection)
{
    QSignalSpy changed(&selection, &SelectionNotifier::changed);
    selection.updateEnd(QStringLiteral("c_2"), 5, std::nullopt);
    EXPECT_FALSE(selection.state().hasBothEnds());
    EXPECT_EQ(selection.state().start, std::nullopt);
    EXPECT_EQ(selection.state().end, (SelectionPosition{"c_2", 5, std::nullopt, std::nullopt}));

    selection.updateSelection(at("c_1", 0), at("c_1", 4));
    selection.updateSelection(at("c_1", 0), at("c_1", 4)); // the same state still notifies
    // One updateEnd and two updateSelection calls.
    EXPECT_EQ(changed.count(), 3);

    selection.updateStart(QStringLiteral("c_1"), 1, QStringLiteral("b"));
    EXPECT_EQ(selection.state().start, (SelectionPosition{"c_1", 1, QStringLiteral("b"), std::nullopt}));
    EXPECT_EQ(selection.state().end, at("c_1", 4));

    // Here nullopt empties an end, while in copyWith it means keep the end.
    selection.updateSelection(std::nullopt, std::nullopt);
    EXPECT_EQ(selection.state(), SelectionState{});
    EXPECT_EQ(changed.count(), 5);
}

TEST(SelectionPositionTest, EqualityHashAndText)
{
    const SelectionPosition hit = at("c_1", 3, 3);
    const SelectionPosition built = at("c_1", 3);
    EXPECT_NE(hit, built); // charIndex counts
    EXPECT_EQ(hit, at("c_1", 3, 3));
    // Equal positions must hash equally, or lookups in hashed containers would miss them.
    EXPECT_EQ(qHash(hit), qHash(at("c_1", 3, 3)));
    EXPECT_EQ(built.toString(), "SelectionPosition(nodeId: c_1, offset: 3, char: x, charIndex: null)");
    EXPECT_EQ(hit.toString(), "SelectionPosition(nodeId: c_1, offset: 3, char: x, charIndex: 3)");
}

TEST(SelectionStateTest, CopyWithKeepsWhatIsLeftOut)
{
    const SelectionState state{at("c_1", 0), at("c_1", 4)};
    EXPECT_EQ(state.copyWith(std::nullopt, at("c_1", 6)), (SelectionState{at("c_1", 0), at("c_1", 6)}));
    EXPECT_EQ(state.copyWith(at("c_0", 1), std::nullopt), (SelectionState{at("c_0", 1), at("c_1", 4)}));
    // copyWith cannot empty an end.
    EXPECT_EQ(state.copyWith(std::nullopt, std::nullopt), state);
}

} // namespace
