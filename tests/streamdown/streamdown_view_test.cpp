// The drawing of markdown answers: blocks, inline styles, streaming updates,
// selection, the code blocks' copy button and pictures.

#include "core/network/network_http_client.h"
#include "core/theme/app_theme.h"
#include "layout/paragraph_box.h"
#include "layout/table_box.h"
#include "shared/markdown/markdown_code_block_box.h"
#include "shared/markdown/markdown_column_box.h"
#include "shared/markdown/markdown_list_item_box.h"
#include "shared/markdown/markdown_math_box.h"
#include "shared/markdown/markdown_picture_box.h"
#include "shared/markdown/markdown_rule_box.h"
#include "shared/markdown/streamdown.h"
#include "shared/markdown/streamdown_view.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/fake_timer_source.h"
#include "support/widget_snapshot.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Fixes theme, family and pixel size, so that two drawings can differ only by their text and by
// how it was fed.
StreamdownStyle lightStyle()
{
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(15);
    return StreamdownStyle::fromTheme(AppTheme::light(), font);
}

// One fresh drawing of a text at 600 px.
struct Drawn
{
    Streamdown streamdown{lightStyle(), true};
    explicit Drawn(const QString &text)
    {
        streamdown.setText(text);
        // The tests read sizes and positions right after construction, so the layout has to run
        // here.
        streamdown.layout(600);
    }
    // Texts in the order in which paragraphs() lists them. Table cells count as paragraphs too,
    // list markers do not.
    QStringList texts() const
    {
        QStringList out;
        for (ParagraphBox *p : streamdown.paragraphs())
            out << Streamdown::plainText(*p);
        return out;
    }
};

// Depth-first search that tests the box itself before its children, so the match earliest in tree
// order wins; of two nested matches that is the outer one. Gives nullptr when no box is a T. The
// box stays owned by its tree.
template <typename T>
T *firstBox(LayoutBox *box)
{
    if (auto *found = dynamic_cast<T *>(box))
        return found;
    for (const auto &child : box->children()) {
        if (T *found = firstBox<T>(child.get()))
            return found;
    }
    return nullptr;
}

// The item must be in range, so callers check the number of children first. A child that is no
// list item gives a text equal to no marker, which makes a wrong box a readable failure instead of
// a null access.
QString markerOf(LayoutBox *list, int item)
{
    auto *row = dynamic_cast<MarkdownListItemBox *>(list->children()[size_t(item)].get());
    return row ? row->marker()->paragraphText() : QStringLiteral("<no item>");
}

// Block geometry and texts, for comparing two drawings.
QList<QRectF> blockRects(const Streamdown &s)
{
    QList<QRectF> out;
    // Nested boxes count only through the size they give their top-level block.
    for (int i = 0; i < s.blockCount(); ++i)
        out << QRectF(s.block(i)->position(), s.block(i)->size());
    return out;
}

QByteArray pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is filled before it is saved.
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes straight into bytes, which is declared first and so outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(StreamdownDrawing, EmptyTextDrawsNothing)
{
    // The braces are needed: with parentheses, Drawn d(QString()) would declare a function.
    Drawn d{QString()};
    EXPECT_EQ(d.streamdown.blockCount(), 0);
    EXPECT_EQ(d.streamdown.height(), 0);
}

TEST(StreamdownDrawing, OpenFenceIsACodeBlockWithHeaderAndButton)
{
    // The fence never closes, as in the middle of an answer, and must draw as a code block all the
    // same.
    Drawn d(QStringLiteral("Before\n\n```python\ndef f():\n    return 1"));
    ASSERT_EQ(d.streamdown.blockCount(), 2);
    auto *code = dynamic_cast<MarkdownCodeBlockBox *>(d.streamdown.block(1));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->language(), QStringLiteral("python"));
    // The fence line is not copied and no newline is added at the end, while the second line keeps
    // its indentation.
    EXPECT_EQ(code->copyText(), QStringLiteral("def f():\n    return 1"));
    EXPECT_EQ(Streamdown::plainText(*code->textBox()), code->copyText());
    // The button sits in the header, above the code.
    const QRectF button = code->copyButtonRect();
    EXPECT_FALSE(button.isEmpty());
    // Text position plus content top gives the top of the code in the same coordinates as the
    // button. The two may touch but not overlap.
    EXPECT_LE(button.bottom(), code->textBox()->position().y() + code->contentRect().top());
}

TEST(StreamdownDrawing, TableRowsAndPendingRows)
{
    {
        // No separator yet: a paragraph with the row's text as written.
        Drawn d(QStringLiteral("a | b"));
        ASSERT_EQ(d.streamdown.blockCount(), 1);
        EXPECT_EQ(d.streamdown.block(0)->kind(), LayoutBox::Kind::paragraph);
        EXPECT_EQ(d.texts(), QStringList{QStringLiteral("a | b")});
    }
    {
        // The header row has no outer pipes and still opens a table once the separator follows.
        Drawn d(QStringLiteral("a | b\n|---|:-:|\n| 1 |\n| 1 | 2 | 3 |\n"));
        ASSERT_EQ(d.streamdown.blockCount(), 1);
        auto *table = dynamic_cast<TableBox *>(d.streamdown.block(0));
        ASSERT_TRUE(table);
        EXPECT_EQ(table->columnCount(), 2);
        // The header counts as a row: one header and two body rows.
        EXPECT_EQ(table->rowCount(), 3);
        // Short rows get empty cells, long ones lose the extra cells.
        EXPECT_EQ(d.texts(), (QStringList{"a", "b", "1", "", "1", "2"}));
        // The second column is centred.
        QList<ParagraphBox *> cells = d.streamdown.paragraphs();
        // Cells run row by row, so index 1 is the header cell b in the second column. Index 0 is
        // a, whose separator names no side and falls back to left.
        EXPECT_EQ(cells[1]->textAlignment(), Qt::AlignHCenter);
        EXPECT_EQ(cells[0]->textAlignment(), Qt::AlignLeft);
    }
}

TEST(StreamdownDrawing, ListMarkers)
{
    struct Case
    {
        const char *text;
        QStringList markers;
    };
    // A checkbox takes the place of the number, but the item still counts: after two task items
    // the plain one shows 3. and not 1. A bullet list can mix bullets and checkboxes.
    const Case cases[] = {
        {"3. three\n4. four\n", {"3.", "4."}},
        {"1. [ ] open task\n2. [x] done task\n3. plain\n", {"☐", "☑", "3."}},
        {"- a\n- [x] b\n", {"•", "☑"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Drawn d(QString::fromUtf8(c.text));
        ASSERT_EQ(d.streamdown.blockCount(), 1);
        LayoutBox *list = d.streamdown.block(0);
        // Has to be fatal, because the loop below indexes the children by the number of markers.
        ASSERT_EQ(int(list->children().size()), c.markers.size());
        for (int i = 0; i < c.markers.size(); ++i)
            EXPECT_EQ(markerOf(list, i), c.markers[i]);
    }
    // Markers are not part of the selectable text.
    Drawn d(QStringLiteral("1. one\n2. two\n"));
    EXPECT_EQ(d.texts(), (QStringList{"one", "two"}));
}

TEST(StreamdownDrawing, UnclosedToggleReachesTheEndOfItsBlockOnly)
{
    Drawn d(QStringLiteral("plain **bold to the end ~~and struck\n\nnext block"));
    const QList<ParagraphBox *> p = d.streamdown.paragraphs();
    ASSERT_EQ(p.size(), 2);
    // The opening markers are gone from the text even though no closing ones ever come.
    EXPECT_EQ(p[0]->paragraphText(), QStringLiteral("plain bold to the end and struck"));
    EXPECT_NE(p[0]->formatAt(0).fontWeight(), QFont::Bold);
    // Bold starts at position 6, after the word plain and a space, so 8 lies inside it and still
    // before the struck words. At the last character both styles apply at once.
    EXPECT_EQ(p[0]->formatAt(8).fontWeight(), QFont::Bold);
    EXPECT_FALSE(p[0]->formatAt(8).fontStrikeOut());
    EXPECT_TRUE(p[0]->formatAt(p[0]->documentLength() - 1).fontStrikeOut());
    // The open styles must not leak into the next block, which starts plain.
    EXPECT_NE(p[1]->formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_FALSE(p[1]->formatAt(0).fontStrikeOut());
}

TEST(StreamdownDrawing, QuoteDrawsEveryKindOfBlock)
{
    // A list, a rule and a fence opened on a quote line used to vanish
    // inside a quote, the fence taking the rest of the answer along.
    Drawn d(QStringLiteral("> Said:\n> - one\n> - two\n>\n> ---\n>\n> ```js\n> let x = 1;\nafter the fence"));
    // The last line has no quote marker and still belongs to the open fence, so the whole text
    // ends up in one top-level block.
    ASSERT_EQ(d.streamdown.blockCount(), 1);
    LayoutBox *quote = d.streamdown.block(0);
    EXPECT_TRUE(quote->decoration.leftBorder);
    EXPECT_TRUE(firstBox<MarkdownListItemBox>(quote));
    EXPECT_TRUE(firstBox<MarkdownRuleBox>(quote));
    auto *code = firstBox<MarkdownCodeBlockBox>(quote);
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->copyText().contains(QStringLiteral("let x = 1;")));
    EXPECT_TRUE(code->copyText().endsWith(QStringLiteral("after the fence")));
    EXPECT_TRUE(d.texts().contains(QStringLiteral("one")));
    EXPECT_TRUE(d.texts().contains(QStringLiteral("two")));
    // Inside the quote's 3 px border and 12 px padding.
    EXPECT_EQ(quote->contentRect().left(), 15);
    // A rough lower bound, so that child boxes laid out without any height would show up here.
    EXPECT_GT(quote->size().height(), 100);
}

TEST(StreamdownDrawing, MathAndItsErrors)
{
    Drawn d(QStringLiteral("Euler: $e^{i\\pi}+1=0$ and broken $\\frac{1}{$ end\n\n$$\\int_0^1 x\\,dx$$"));
    // The first math box in tree order belongs to the opening paragraph and is therefore inline;
    // the formula in double dollars comes later.
    auto *inlineMath = firstBox<MarkdownMathBox>(&d.streamdown.root());
    ASSERT_TRUE(inlineMath);
    EXPECT_FALSE(inlineMath->isDisplay());
    EXPECT_GT(inlineMath->size().width(), 10);
    const QStringList texts = d.texts();
    ASSERT_GE(texts.size(), 1);
    // A formula the typesetter rejects shows its source.
    EXPECT_TRUE(texts[0].contains(QStringLiteral("$\\frac{1}{$"))) << texts[0].toStdString();
}

TEST(StreamdownStreaming, ClosedBlocksKeepTheirBoxesAndTheEndEqualsAFreshDrawing)
{
    QString answer;
    // Four rounds of five kinds of block. Each part ends in a blank line and so becomes one block,
    // which gives 20 in the finished answer.
    for (int i = 0; i < 20; ++i) {
        switch (i % 5) {
        case 0:
            answer += QStringLiteral("## Part %1\n\n").arg(i);
            break;
        case 1:
            answer += QStringLiteral("Some **bold** and *italic* text with `code` and a [link](https://example.org/%1).\n\n").arg(i);
            break;
        case 2:
            answer += QStringLiteral("- item a\n- item b\n- [x] done\n\n");
            break;
        case 3:
            answer += QStringLiteral("```cpp\nint main() {\n  return %1;\n}\n```\n\n").arg(i);
            break;
        case 4:
            answer += QStringLiteral("| h1 | h2 |\n|---|---|\n| %1 | x |\n\n").arg(i);
            break;
        }
    }
    Streamdown streamed(lightStyle(), true);
    // The box of each closed block the first time it was seen closed.
    std::map<int, const LayoutBox *> closedBoxes;
    const int chunks = 2000;
    // At least one character. This answer is shorter than 2000 characters, so the division gives 0
    // and the step is 1: every prefix is drawn, including those that end in the middle of a
    // marker.
    const int step = std::max<int>(1, int(answer.size()) / chunks + 1);
    int updates = 0;
    // Running up to size plus step, with the length capped, lets the last pass see the full text
    // for any step. With 10 characters and a step of 3 the lengths would be 3, 6, 9 and 10.
    for (int at = step; at < answer.size() + step; at += step) {
        // The whole text so far is passed each time, not just the new piece, so it is up to the
        // Streamdown to find out which boxes it can keep.
        streamed.setText(answer.left(std::min<int>(at, int(answer.size()))));
        streamed.layout(600);
        ++updates;
        // Blocks with two after them are closed (the last two may still
        // change: a pending table row and the separator's first characters
        // are paragraphs until the separator ends).
        for (int b = 0; b + 2 < streamed.blockCount(); ++b) {
            const LayoutBox *box = streamed.block(b);
            // emplace leaves an existing entry alone, so the map keeps the box seen first and each
            // later update is compared with that one.
            auto [it, fresh] = closedBoxes.emplace(b, box);
            if (!fresh) {
                // The message shows up to 20 characters before this step and the ones it added, to
                // tell at which piece of syntax the box was replaced.
                ASSERT_EQ(it->second, box) << "block " << b << " rebuilt at " << at << " after \""
                                           << answer.mid(at - step - 20, 20 + step).toStdString() << "\"";
            }
        }
    }
    EXPECT_GT(updates, 100);
    // 20 blocks without the last two, which never count as closed, leave 18. Fewer would mean that
    // the comparison above missed some.
    EXPECT_GE(closedBoxes.size(), 18u);

    // Reusing boxes must leave no trace: block count, exact rects and texts all have to match a
    // drawing made from the full text in one go.
    Drawn fresh(answer);
    EXPECT_EQ(streamed.blockCount(), fresh.streamdown.blockCount());
    EXPECT_EQ(blockRects(streamed), blockRects(fresh.streamdown));
    QStringList streamedTexts;
    for (ParagraphBox *p : streamed.paragraphs())
        streamedTexts << Streamdown::plainText(*p);
    EXPECT_EQ(streamedTexts, fresh.texts());
}

TEST(StreamdownStreaming, UpdatesComeAtMostEvery16ms)
{
    FakeClock clock;
    FakeTimerSource timers(clock);
    StreamdownView view;
    // Set before the first text, so that the delay between updates is measured by the fake clock
    // and not in real time.
    view.setTimerSource(&timers);
    view.resize(500, 100);
    view.setText(QStringLiteral("one"));
    // The first text has no earlier drawing to wait for and appears at once.
    EXPECT_EQ(view.streamdown().text(), QStringLiteral("one"));
    view.setText(QStringLiteral("one two"));
    view.setText(QStringLiteral("one two three"));
    // Still the first text: the others came within 16 ms.
    EXPECT_EQ(view.streamdown().text(), QStringLiteral("one"));
    // Reaches exactly 16 ms after the first drawing. The waiting text is drawn within this call,
    // without an event loop.
    clock.advanceMs(16);
    // The last text is drawn, the one in between skipped.
    EXPECT_EQ(view.streamdown().text(), QStringLiteral("one two three"));
    clock.advanceMs(100);
    // The pause was longer than 16 ms, so this text is drawn without moving the clock again.
    view.setText(QStringLiteral("later"));
    EXPECT_EQ(view.streamdown().text(), QStringLiteral("later"));
}

TEST(StreamdownSelection, ThreeBlocksCopyTheirTextAndNoSelectionLeavesTheClipboard)
{
    StreamdownView view;
    view.resize(600, 400);
    view.setText(QStringLiteral("# Title\n\nFirst paragraph.\n\n- an item\n\nLast one."));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A known text lets the next check tell an untouched clipboard from an emptied one.
    clipboard->setText(QStringLiteral("before"));

    // Ctrl+C without a selection leaves the clipboard alone.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

    // Drag from the title's start to inside the list item.
    const LayoutBox &root = view.streamdown().root();
    const QList<ParagraphBox *> p = view.streamdown().paragraphs();
    // Title, paragraph, list item and last paragraph; index 2 below is the list item.
    ASSERT_EQ(p.size(), 4);
    const QRectF title = *root.nodeRect(p[0]->nodeId());
    // Characters 0 to 2 of the item, which is the word an.
    const QList<QRectF> item = root.rangeRects(p[2]->nodeId(), 0, 2);
    ASSERT_FALSE(item.isEmpty());
    QSignalSpy changed(&view, &StreamdownView::selectionChanged);
    // One pixel inside the left edge, so that the selection starts before the T.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(int(title.left()) + 1, int(title.center().y())));
    // Built by hand so that the left button counts as held during the move, as in a real drag. The
    // point is the right edge of the n, which puts the end of the selection after an.
    QMouseEvent move(QEvent::MouseMove, QPointF(item.back().right(), item.back().center().y()),
                     view.mapToGlobal(QPointF(item.back().right(), item.back().center().y())), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    // Lets go in the middle of an, further left than the move went. The expected text still holds
    // both letters, so the move sets the end of the selection and the release does not.
    QTest::mouseRelease(&view, Qt::LeftButton, {}, item.back().center().toPoint());
    EXPECT_GT(changed.count(), 0);
    // Blocks are joined by a single newline, whatever blank lines stand between them in the
    // source, and the bullet is left out.
    EXPECT_EQ(view.selectedText(), QStringLiteral("Title\nFirst paragraph.\nan"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("Title\nFirst paragraph.\nan"));

    // Ctrl+A takes everything; no markers.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), QStringLiteral("Title\nFirst paragraph.\nan item\nLast one."));
}

TEST(StreamdownSelection, DoubleClickSelectsAWord)
{
    StreamdownView view;
    view.resize(600, 200);
    view.setText(QStringLiteral("alpha beta gamma"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const LayoutBox &root = view.streamdown().root();
    const QString id = view.streamdown().paragraphs().front()->nodeId();
    // The word alpha and a space take up 0 to 5, so 7 to 8 is the e of beta, well inside the word.
    const QRectF beta = root.rangeRects(id, 7, 8).front();
    QTest::mouseDClick(&view, Qt::LeftButton, {}, beta.center().toPoint());
    EXPECT_EQ(view.selectedText(), QStringLiteral("beta"));
}

TEST(StreamdownCopyButton, CopiedForTwoSecondsRestartedByASecondTap)
{
    FakeClock clock;
    FakeTimerSource timers(clock);
    StreamdownView view;
    view.setTimerSource(&timers);
    view.resize(500, 300);
    view.setText(QStringLiteral("```sh\necho hi\n```\n"));
    // Makes sure the text is drawn before its first block is looked up.
    view.flush();
    auto *code = dynamic_cast<MarkdownCodeBlockBox *>(view.streamdown().block(0));
    ASSERT_TRUE(code);
    // A real click on the button.
    const QPointF button = code->copyButtonRect().center() + code->position();
    // The button's rect is relative to the code block, which is why the block's position was added
    // to get a point in the view.
    QTest::mouseClick(&view, Qt::LeftButton, {}, button.toPoint());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("echo hi"));
    EXPECT_TRUE(code->isCopied());
    // The taps fall at 0 and 1500 ms. At 3000 ms the first tap's two seconds are over but the
    // second's are not; at 3600 ms, 2.1 s after the second tap, the copied state has ended.
    clock.advanceMs(1500);
    EXPECT_TRUE(code->isCopied());
    QTest::mouseClick(&view, Qt::LeftButton, {}, button.toPoint());
    clock.advanceMs(1500);
    EXPECT_TRUE(code->isCopied()); // 3 s after the first tap, 1.5 after the second
    clock.advanceMs(600);
    EXPECT_FALSE(code->isCopied());
}

TEST(StreamdownLinks, ATapReachesTheViewOnlyForAnAddressThatParses)
{
    StreamdownView view;
    view.resize(600, 200);
    // The second address opens a square bracket in its host and never closes it, so it does not
    // parse as a URL. Its text is still drawn and can be clicked.
    view.setText(QStringLiteral("[good](https://example.org/a) and [bad](http://[oops/x)"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy tapped(&view, &StreamdownView::anchorClicked);
    const LayoutBox &root = view.streamdown().root();
    const QString id = view.streamdown().paragraphs().front()->nodeId();
    // Characters 1 to 2 are the first o of good.
    QTest::mouseClick(&view, Qt::LeftButton, {}, root.rangeRects(id, 1, 2).front().center().toPoint());
    // Fatal, because the next line takes the first signal without looking whether there is one.
    ASSERT_EQ(tapped.count(), 1);
    EXPECT_EQ(tapped.front().front().toUrl(), QUrl(QStringLiteral("https://example.org/a")));
    // The text before bad is 9 characters long, so its b is at 9 and this points at the a.
    const int bad = int(QStringLiteral("good and ").size()) + 1;
    QTest::mouseClick(&view, Qt::LeftButton, {}, root.rangeRects(id, bad, bad + 1).front().center().toPoint());
    EXPECT_EQ(tapped.count(), 1);
}

TEST(StreamdownPictures, PlaceholderLoadedFailedTooLargeAndNotHttp)
{
    FakeHttpServer server;
    FakeResponse okPicture;
    okPicture.contentType = "image/png";
    // Real PNG data, because this picture has to decode to reach the loaded state.
    okPicture.body = pngBytes(40, 20);
    FakeResponse hugePicture = okPicture;
    hugePicture.body = QByteArray(11 * 1024 * 1024, 'x');
    server.on(QStringLiteral("GET"), QStringLiteral("/ok.png"), okPicture);
    server.on(QStringLiteral("GET"), QStringLiteral("/missing.png"), FakeResponse::text(404, "no"));
    server.on(QStringLiteral("GET"), QStringLiteral("/huge.png"), hugePicture);
    StreamdownView view;
    // Set before the text, so that a client is there when the pictures are created.
    view.setPictureClient(std::make_shared<NetworkHttpClient>());
    view.resize(600, 300);
    const QString base = server.baseUrl().toString();
    // arg replaces every %1, so the one base address fills all three places.
    view.setText(QStringLiteral("![ok](%1/ok.png) ![](%1/missing.png) ![big](%1/huge.png) ![local](file:///etc/hosts)")
                     .arg(base));
    const QList<MarkdownPictureBox *> pictures = view.streamdown().pictures();
    ASSERT_EQ(pictures.size(), 4);
    // Until they arrive: the alt text, or "..." without one.
    EXPECT_EQ(pictures[0]->state(), MarkdownPictureBox::State::loading);
    EXPECT_EQ(pictures[0]->shownText(), QStringLiteral("ok"));
    EXPECT_EQ(pictures[1]->shownText(), QStringLiteral("..."));
    // Not http: never fetched.
    EXPECT_EQ(pictures[3]->state(), MarkdownPictureBox::State::failed);
    EXPECT_EQ(pictures[3]->shownText(), QStringLiteral("[local]"));

    const qreal before = view.streamdown().height();
    // Runs the event loop for up to 10 s. The pictures are asked for anew at each poll and once
    // more afterwards, so no pointer from before the wait is relied on.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (MarkdownPictureBox *p : view.streamdown().pictures())
                if (p->state() == MarkdownPictureBox::State::loading)
                    return false;
            return true;
        },
        10000));
    const QList<MarkdownPictureBox *> done = view.streamdown().pictures();
    EXPECT_EQ(done[0]->state(), MarkdownPictureBox::State::loaded);
    EXPECT_EQ(done[1]->state(), MarkdownPictureBox::State::failed);
    // The brackets stay even around an empty alt text, so a failed picture never becomes
    // invisible.
    EXPECT_EQ(done[1]->shownText(), QStringLiteral("[]"));
    EXPECT_EQ(done[2]->state(), MarkdownPictureBox::State::failed);
    EXPECT_EQ(done[2]->shownText(), QStringLiteral("[big]"));
    // One request each for ok, missing and huge; the file address never reaches the server.
    EXPECT_EQ(server.requestCount(), 3);
    EXPECT_GT(view.streamdown().height(), 0);
    Q_UNUSED(before);
}

TEST(StreamdownSnapshots, EveryBlockKindLightAndDark)
{
    const QString answer = QStringLiteral(
        "# 回答 Answer\n\n"
        "Plain, **bold**, *italic*, ~~struck~~, `code`, a [link](https://example.org) and <https://example.org/auto>.\n"
        "日本語の文章と中文的句子も一緒に。\n\n"
        "Inline math $a^2+b^2=c^2$ and display:\n\n$$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$\n\n"
        "1. first\n2. [x] done task\n3. [ ] open task\n\n- bullet\n- 二つ目\n\n"
        "---\n\n"
        "| Left | Centre | Right | A very wide column header that makes the table scroll | More | And more |\n"
        "|:--|:-:|--:|---|---|---|\n| a | b | c | long cell text that keeps going and going | x | a second long "
        "cell that pushes the table past the width |\n| 1 | 2 |\n\n"
        "```cpp\n#include <vector>\nint main() { std::vector<int> v{1, 2, 3}; return int(v.size()); } // a long line that scrolls\n```\n\n"
        "> A quote holding a list and code:\n> - quoted item\n>\n> ```py\n> print('in a quote')\n");
    for (const char *themeName : {"light", "dark"}) {
        QWidget frame;
        const AppThemeData theme = QString::fromLatin1(themeName) == QLatin1String("dark") ? AppTheme::dark()
                                                                                           : AppTheme::light();
        // The theme goes onto the frame before the views are created inside it, so they start out
        // with its colours.
        AppTheme::apply(&frame, theme);
        frame.setAutoFillBackground(true);
        // Owned by the frame, which deletes both views at the end of each pass.
        auto *view = new StreamdownView(&frame);
        view->setMath(true);
        view->setText(answer);
        // The height asked for below depends on the text, so any waiting update is drawn first.
        view->flush();
        view->setGeometry(12, 12, 560, view->heightForWidth(560));
        // The view's 560 px and a margin of 12 px on both sides make 584; the height gets the same
        // 24 px.
        frame.resize(584, view->height() + 24);
        // Scroll the wide table.
        if (auto *table = firstBox<TableBox>(&view->streamdown().root()))
            table->setHorizontalOffset(80);
        // Checks only that a snapshot came out; its pixels are not compared with anything here.
        EXPECT_FALSE(saveWidgetSnapshot(&frame, QStringLiteral("streamdown_answer_%1").arg(themeName)).isEmpty());

        // Mid-stream: an open fence and a pending table row.
        auto *mid = new StreamdownView(&frame);
        // The bold is never closed, the table row has no separator and the fence stays open, so
        // each block is caught unfinished.
        mid->setText(QStringLiteral("Streaming **bold without end\n\n| a | b |\n\n```js\nconst x = 1;"));
        mid->flush();
        mid->setGeometry(12, 12, 560, mid->heightForWidth(560));
        // Both views sit at the same spot in the frame, so the first is hidden before the second
        // snapshot.
        view->hide();
        frame.resize(584, mid->height() + 24);
        EXPECT_FALSE(saveWidgetSnapshot(&frame, QStringLiteral("streamdown_midstream_%1").arg(themeName)).isEmpty());
    }
}

TEST(StreamdownScrolling, SidewaysWheelScrollsAWideTableOtherWheelsPassOn)
{
    QWidget host;
    host.resize(400, 600);
    auto *view = new StreamdownView(&host);
    view->setGeometry(0, 0, 300, 500);
    view->setText(QStringLiteral("Text above.\n\n| a very long header one | a very long header two | three | four |\n"
                                 "|---|---|---|---|\n| x | y | z | w |\n"));
    view->flush();
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto *table = dynamic_cast<TableBox *>(view->streamdown().block(1));
    ASSERT_TRUE(table);
    // A precondition: if the table fitted into its width, no wheel could move it and the scrolling
    // cases could not pass.
    ASSERT_GT(table->gridWidth(), table->contentRect().width());
    // The content rect is relative to the table, so the table's position is added to get a point
    // in the view.
    const QPointF overTable = table->position() + table->contentRect().center();
    const QPointF overText = view->streamdown().block(0)->position() + QPointF(5, 5);
    auto wheel = [&](const QPointF &at, QPoint delta, Qt::KeyboardModifiers modifiers) {
        // The pixel delta stays empty and delta is passed as the angle, as a plain mouse wheel
        // reports it; 120 is one notch.
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(view, &event);
        // Qt hands a wheel event that was not accepted on to the parent widget, which is what lets
        // a page around the view scroll.
        return event.isAccepted();
    };
    struct Case
    {
        const char *name;
        QPointF at;
        QPoint delta;
        Qt::KeyboardModifiers modifiers;
        bool scrolls;
    };
    // A delta of -120 along x, or along y with Shift held, moves the table to a larger offset. The
    // same y delta without Shift must leave the table where it is.
    const Case cases[] = {
        {"vertical wheel over the table passes on", overTable, QPoint(0, -120), Qt::NoModifier, false},
        {"horizontal wheel over the table", overTable, QPoint(-120, 0), Qt::NoModifier, true},
        {"shift wheel over the table", overTable, QPoint(0, -120), Qt::ShiftModifier, true},
        {"horizontal wheel over text passes on", overText, QPoint(-120, 0), Qt::NoModifier, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case, because the offset carries over: the Shift case starts where
        // the horizontal one stopped and has to get further still.
        const qreal before = table->horizontalOffset();
        EXPECT_EQ(wheel(c.at, c.delta, c.modifiers), c.scrolls);
        EXPECT_EQ(table->horizontalOffset() > before, c.scrolls);
    }
}
