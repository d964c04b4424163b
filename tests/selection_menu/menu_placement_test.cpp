#include "features/lookup/menu_anchor_info.h"
#include "features/reader_chrome/mobile_note_dialog.h"
#include "features/lookup/selection_menu_layout_delegate.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct PlacementCase
{
    const char *name;
    QSizeF area;
    QSizeF menu;
    MenuAnchorInfo anchor;
    QPointF expected;
};

MenuAnchorInfo rectAnchor(QRectF rect, std::optional<double> leftEdge = std::nullopt)
{
    return MenuAnchorInfo{QPointF(), 0.0, rect, leftEdge};
}

} // namespace

TEST(SelectionMenuLayoutDelegate, PlacesTheMenuAsTheTableSays)
{
    const QList<PlacementCase> cases = {
        // Room below: 8 under the selection, centred on it.
        {"room below", {800, 600}, {200, 100}, rectAnchor(QRectF(300, 100, 200, 40)), {300, 148}},
        // Near the bottom with room above: 8 over the selection's top.
        {"only above", {800, 600}, {200, 100}, rectAnchor(QRectF(300, 500, 200, 40)), {300, 392}},
        // Neither fits, more room above: above, then clamped to 12.
        {"neither, more above", {800, 300}, {200, 150}, rectAnchor(QRectF(300, 100, 200, 120)), {300, 12}},
        // Neither fits, equal room: below, clamped to the bottom bound.
        {"neither, equal", {800, 300}, {200, 150}, rectAnchor(QRectF(300, 100, 200, 100)), {300, 138}},
        // Wider than the area less both margins: x = 12 whatever the left edge.
        {"too wide", {300, 600}, {290, 100}, rectAnchor(QRectF(100, 100, 50, 20), 150.0), {12, 128}},
        // Centre 110 in 1000 with the content's left edge at 100: x = 100.
        {"left edge", {1000, 600}, {200, 100}, rectAnchor(QRectF(60, 100, 100, 20), 100.0), {100, 128}},
        // No rectangle, anchor near the bottom: 8 above the anchor (past
        // the top), the clamp brings it back to 12.
        {"anchor near bottom", {800, 200}, {200, 190}, MenuAnchorInfo{QPointF(400, 150), 0, std::nullopt, std::nullopt},
         {300, 12}},
        {"anchor with room", {800, 600}, {200, 100}, MenuAnchorInfo{QPointF(400, 150), 0, std::nullopt, std::nullopt},
         {300, 158}},
        // A zero-size rectangle at the pointer (the menu's fallback).
        {"zero-size rect", {800, 600}, {200, 100}, rectAnchor(QRectF(400, 150, 0, 0)), {300, 158}},
    };
    for (const PlacementCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF at = SelectionMenuLayoutDelegate(c.anchor).getPositionForChild(c.area, c.menu);
        EXPECT_DOUBLE_EQ(at.x(), c.expected.x());
        EXPECT_DOUBLE_EQ(at.y(), c.expected.y());
    }
}

TEST(SelectionMenuLayoutDelegate, RelayoutsExactlyWhenTheAnchorChangedByValue)
{
    const MenuAnchorInfo base{QPointF(10, 20), 0.0, QRectF(1, 2, 3, 4), 100.0};
    MenuAnchorInfo same = base;
    MenuAnchorInfo line = base;
    line.lineHeight = 18.0;
    MenuAnchorInfo noEdge = base;
    noEdge.contentLeftEdge.reset();
    MenuAnchorInfo noRect = base;
    noRect.selectionRect.reset();

    EXPECT_FALSE(SelectionMenuLayoutDelegate(same).shouldRelayout(SelectionMenuLayoutDelegate(base)));
    EXPECT_EQ(qHash(same), qHash(base));
    EXPECT_TRUE(SelectionMenuLayoutDelegate(line).shouldRelayout(SelectionMenuLayoutDelegate(base)));
    EXPECT_TRUE(SelectionMenuLayoutDelegate(noEdge).shouldRelayout(SelectionMenuLayoutDelegate(base)));
    EXPECT_TRUE(SelectionMenuLayoutDelegate(noRect).shouldRelayout(SelectionMenuLayoutDelegate(base)));
    // Nulls compare equal.
    MenuAnchorInfo nulls{QPointF(), 0, std::nullopt, std::nullopt};
    EXPECT_EQ(nulls, (MenuAnchorInfo{QPointF(), 0, std::nullopt, std::nullopt}));
}

TEST(MobileNoteDialog, HeightFollowsTheScreenAndTheKeyboard)
{
    EXPECT_DOUBLE_EQ(MobileNoteDialog::contentHeight(1000, 0), 700);      // 70 %
    EXPECT_DOUBLE_EQ(MobileNoteDialog::contentHeight(1000, 400), 568);    // keyboard up
    EXPECT_DOUBLE_EQ(MobileNoteDialog::contentHeight(1000, 900), 160);    // never below 160 …
    EXPECT_DOUBLE_EQ(MobileNoteDialog::contentHeight(200, 0), 140);       // … unless 70 % is smaller
    EXPECT_DOUBLE_EQ(MobileNoteDialog::contentWidth(1000), 480);
    EXPECT_DOUBLE_EQ(MobileNoteDialog::contentWidth(400), 376);
}

TEST(MobileNoteDialog, SaveTrimsAndCancelSavesNothing)
{
    QWidget host;
    host.resize(400, 800);
    std::optional<QString> saved;
    {
        MobileNoteDialog dialog(QStringLiteral("old"), [&](const QString &note) { saved = note; }, &host);
        EXPECT_EQ(dialog.noteField()->toPlainText(), QStringLiteral("old"));
        dialog.noteField()->setPlainText(QStringLiteral("   "));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.saveButton()->click();
        EXPECT_EQ(saved, QString());
        EXPECT_EQ(accepted.count(), 1);
    }
    saved.reset();
    {
        MobileNoteDialog dialog(std::nullopt, [&](const QString &note) { saved = note; }, &host);
        EXPECT_TRUE(dialog.noteField()->toPlainText().isEmpty());
        dialog.noteField()->setPlainText(QStringLiteral("  kept?  "));
        dialog.cancelButton()->click();
        EXPECT_FALSE(saved.has_value());
        dialog.noteField()->setPlainText(QStringLiteral("  note\n "));
        dialog.save();
        EXPECT_EQ(saved, QStringLiteral("note"));
    }
}
