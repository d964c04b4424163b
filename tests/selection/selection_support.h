/*
 * Builds a two-chapter book in memory, opens it in a reader window and drives that reader with
 * synthetic input. SelectionReader::open() has to succeed before the other helpers are used, since
 * they go through the reader it sets. Tests then find a paragraph by its opening text, turn a
 * character offset into a point of the view, and send mouse or touch events there. Language
 * analysis is answered by a fake, and the reader's timers follow a fake clock that tests advance
 * by hand.
 */
#pragma once

// A reader over a small book made here, and pointer helpers that press,
// drag and release on the reading view as a user would.

#include "reader_screen/reader_screen_support.h"

#include "language/local_text_analyser_impl.h"
#include "epub/epub_v2_resolver.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/reader/presentation/screens/reading_surface_gestures.h"
#include "features/reader_chrome/reading_view.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/zip_builder.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>

#include <qcoro/qcorotask.h>

// Chapter one: a Latin paragraph, an all-blank one, Japanese with ruby,
// inline code, a picture, a Japanese paragraph without ruby and filler
// paragraphs; chapter two: two paragraphs.
inline QByteArray selectionBook()
{
    const QByteArray png = [] {
        QImage image(240, 240, QImage::Format_RGB32);
        image.fill(QColor(70, 130, 180));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    // Numbered 0 to 11, so number 11 is the chapter's last paragraph, where a drag into chapter
    // two is clamped.
    QByteArray filler;
    for (int i = 0; i < 12; ++i)
        filler += "<p>Filler paragraph number " + QByteArray::number(i) + " with several plain words in it.</p>";
    // Tests rely on exact offsets in these paragraphs. Readings do not count: in the Japanese one
    // 漢字 is 2 to 4, 読 5 to 6 and ひらがな 10 to 14. In the code paragraph foo() is 5 to 10. Changing
    // the text or the order of blocks shifts those expectations.
    const QByteArray chapterOne =
        R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>One</title></head><body>)"
        R"(<p>Hello brave   new world</p>)"
        "<p>&#160;&#160;&#160;</p>"
        R"(<p>私は<ruby>漢字<rt>かんじ</rt></ruby>を<ruby>読<rt>よ</rt></ruby>みます。<ruby>ひらがな<rt>ひらがな</rt></ruby>です。</p>)"
        R"(<p>Call <code>foo()</code> now</p>)"
        R"(<div><img src="pic.png" alt="picture"/></div>)"
        R"(<p>東京駅</p>)" +
        filler + R"(</body></html>)";
    const QByteArray chapterTwo =
        R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Two</title></head><body>)"
        R"(<p>Second chapter opens here</p><p>And ends here</p></body></html>)";
    // An EPUB container needs the mimetype entry first, so keep it at the head of the chain. The
    // spine order in the package file decides which chapter is one and which is two.
    return ZipBuilder()
        .add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">selection</dc:identifier><dc:title>Selection</dc:title><dc:language>en</dc:language></metadata><manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/><item id="pic" href="pic.png" media-type="image/png"/></manifest><spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>)")
        .add(QStringLiteral("OEBPS/c1.xhtml"), chapterOne)
        .add(QStringLiteral("OEBPS/c2.xhtml"), chapterTwo)
        .add(QStringLiteral("OEBPS/pic.png"), png)
        .build();
}

// Answers every analyser question at once: rule-based tokens, or the
// tokens a test scripts for a text; the tokenizer may be "missing".
struct FakeAnalyser
{
    bool tokenizerInstalled = true;
    // The whole segment text has to match: a script for 東京駅 is not used for 東京駅です.
    QHash<QString, QList<AnalyzedToken>> scripted; // by segment text
    // Counts calls, not segments: one call with three segments adds 1.
    int calls = 0;

    // The hooks point back to this object and read its fields when called, so a test may change
    // tokenizerInstalled or scripted after the hooks are handed out.
    TextAnalysisHooks hooks()
    {
        TextAnalysisHooks h;
        h.isJapaneseTokenizerInstalled = [this]() -> QCoro::Task<bool> { return answer(tokenizerInstalled); };
        h.analyzeSegments = [this](QList<LanguageSegment> segments) { return analyse(segments); };
        return h;
    }

    static QCoro::Task<bool> answer(bool value) { co_return value; }
    // Takes the list by value so that the coroutine's frame owns it. Results are appended one per
    // segment, in the same order, which lets the caller match them by position.
    QCoro::Task<QList<SegmentAnalysisResult>> analyse(QList<LanguageSegment> segments)
    {
        ++calls;
        QList<SegmentAnalysisResult> out;
        for (const LanguageSegment &segment : segments) {
            if (scripted.contains(segment.text))
                out.append(SegmentAnalysisResult{scripted.value(segment.text)});
            else
                out.append(LocalTextAnalyserImpl::analyzeSegmentByRules(segment));
        }
        co_return out;
    }
};

struct SelectionReader
{
    FakeClock clock;
    // Built from the clock, so it must be declared after it.
    FakeTimerSource timers{clock};
    ReaderWindow w;
    QString uuid;
    // Null until open() has run; the accessors below use it unchecked.
    EPUBReader *reader = nullptr;
    FakeAnalyser analyser;

    // writingMode "horizontal-tb" or "vertical-rl"; pagination "true"/"false".
    bool open(const char *pagination, const char *writingMode = "horizontal-tb", const char *smart = "false",
              const QString &language = QStringLiteral("en"), QSize size = QSize(900, 700))
    {
        // The book goes in first because its uuid is part of the writing mode's settings key. The
        // settings are in turn saved before the window opens, so that the reader starts with them.
        uuid = w.addBookBytes(QStringLiteral("selection.epub"), selectionBook(), BooksCompanion{.language = language});
        ReaderWindow::saveSettings({{"reader_horizontal_pagination", pagination},
                                    {"reader_smart_selection", smart},
                                    {"reader_" + uuid + "_writing_mode", writingMode}});
        reader = w.open(uuid, size);
        // Covers both a reader that was not created and one that did not settle, so a test can
        // stop at its ASSERT instead of using a null pointer.
        if (!reader || !ReaderWindow::waitSettled(reader))
            return false;
        // From here on, delays such as the auto-scroll start pass by advancing the clock, not by
        // waiting.
        EPUBReaderTestAccess::useTimers(reader, &timers);
        controller()->setTextAnalysis(analyser.hooks());
        // The page's paragraphs are laid out.
        return QTest::qWaitFor([this] { return !view()->visibleParagraphs().isEmpty(); }, 10000);
    }

    EpubSelectionController *controller() const { return reader->selectionController(); }
    ReadingSurfaceGestures *gestures() const { return reader->surfaceGestures(); }
    SelectionNotifier &selection() const { return w.context->selectionNotifier(); }
    ReadingView *view() const { return reader->readingView(); }
    QString chapter() const { return reader->resolver()->spine().value(0); }
    QString chapterTwo() const { return reader->resolver()->spine().value(1); }
    // Node ids are the chapter's path, an underscore and the paragraph's index, so node(2) ends in
    // "_2".
    QString node(int paragraph) const { return chapter() + QLatin1Char('_') + QString::number(paragraph); }
    // The first paragraph of chapter one whose text starts with `prefix`.
    QString nodeStarting(const QString &prefix) const
    {
        // The bound is well above the chapter's 18 body blocks. If nothing matches, the result is
        // an empty id, which callers can test for.
        for (int i = 0; i < 60; ++i)
            if (controller()->getParagraphText(node(i)).startsWith(prefix))
                return node(i);
        return {};
    }

    // The box of character `offset` of a paragraph, in view coordinates.
    std::optional<QRectF> charBox(const QString &nodeId, int offset) const
    {
        // Asks for a range one UTF-16 unit long. No rectangles means the character is not laid out
        // at present, so tests poll this until it has a value.
        const QList<QRectF> rects = view()->rangeRects(nodeId, offset, offset + 1);
        if (rects.isEmpty())
            return std::nullopt;
        return rects.first();
    }
    // A point inside the character, towards its start (fraction 0.25) or its
    // end (0.75) in reading direction.
    std::optional<QPointF> charPoint(const QString &nodeId, int offset, double along = 0.25) const
    {
        const auto box = charBox(nodeId, offset);
        if (!box)
            return std::nullopt;
        // Vertical text runs downwards, so the fraction is taken along the height: a box with top
        // 100 and height 20 gives y 115 for 0.75. Horizontal text uses the width in the same way.
        if (reader->verticalView())
            return QPointF(box->center().x(), box->top() + along * box->height());
        return QPointF(box->left() + along * box->width(), box->center().y());
    }

    // --- mouse, as the window delivers it: to the widget under the press,
    // which keeps the following moves and the release.
    QPointer<QWidget> grab;
    // childAt() returns null where no child lies under the point, in which case the view itself
    // gets the event.
    QWidget *targetAt(const QPointF &viewPoint) const
    {
        QWidget *child = view()->childAt(viewPoint.toPoint());
        return child ? child : view();
    }
    // While a grab is set the event goes to that widget even if the pointer has left it. The grab
    // is a QPointer, so if the widget is destroyed during a drag the target is looked up again.
    void send(QEvent::Type type, const QPointF &viewPoint, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget *target = grab ? grab.data() : targetAt(viewPoint);
        // Fractions kept (QWidget::mapToGlobal rounds in this Qt).
        const QPointF global = QPointF(view()->mapToGlobal(QPoint(0, 0))) + viewPoint;
        // Just the origins pass through mapToGlobal, so the fraction survives: a global x of
        // 130.25 over a target at 110 gives 20.25.
        const QPointF local = global - QPointF(target->mapToGlobal(QPoint(0, 0)));
        QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    // The grab is set before sending, so the press and the moves after it reach the same widget.
    void press(const QPointF &p, Qt::MouseButton button = Qt::LeftButton)
    {
        grab = targetAt(p);
        send(QEvent::MouseButtonPress, p, button, button);
    }
    // A move is caused by no button, so the held one appears in the buttons state alone, as Qt
    // reports it.
    void move(const QPointF &p, Qt::MouseButton held = Qt::LeftButton) { send(QEvent::MouseMove, p, Qt::NoButton, held); }
    // The released button is no longer among those held. The grab is cleared after sending,
    // because the release still belongs to the pressed widget.
    void release(const QPointF &p, Qt::MouseButton button = Qt::LeftButton)
    {
        send(QEvent::MouseButtonRelease, p, button, Qt::NoButton);
        grab.clear();
    }
    void click(const QPointF &p)
    {
        press(p);
        release(p);
    }
    // Follows Qt's order of press, release, double-click, release: the double-click event takes
    // the place of the second press.
    void doubleClick(const QPointF &p)
    {
        click(p);
        grab = targetAt(p);
        send(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        release(p);
    }
    // Waits past the double-click interval so a pending single tap fires.
    void settleTaps() { clock.advanceMs(QApplication::doubleClickInterval() + 10); }

    // --- touch
    std::unique_ptr<QPointingDevice> touchDevice;
    // Touches go straight to the view, with no child lookup and no grab. The device is made on
    // first use and kept, and the point id stays 0, so a sequence reads as one finger on one
    // screen.
    void touch(QEvent::Type type, const QPointF &viewPoint)
    {
        if (!touchDevice)
            touchDevice.reset(new QPointingDevice(QStringLiteral("test touch"), 1, QInputDevice::DeviceType::TouchScreen,
                                                  QPointingDevice::PointerType::Finger,
                                                  QInputDevice::Capability::Position, 1, 0));
        const QPointF global = QPointF(view()->mapToGlobal(QPoint(0, 0))) + viewPoint;
        const QEventPoint::State state = type == QEvent::TouchBegin ? QEventPoint::State::Pressed
                                         : type == QEvent::TouchEnd ? QEventPoint::State::Released
                                                                    : QEventPoint::State::Updated;
        QEventPoint point(0, state, viewPoint, global);
        QTouchEvent event(type, touchDevice.get(), Qt::NoModifier, {point});
        QApplication::sendEvent(view(), &event);
    }

    SelectionState state() const { return selection().state(); }
    // Offsets in the order the selection holds them, not sorted: a drag back over its anchor can
    // give 4 and 1. A missing end is -1. Node ids are left out, so the two numbers compare only
    // within one paragraph.
    std::pair<int, int> range() const
    {
        const SelectionState s = state();
        return {s.start ? s.start->offset : -1, s.end ? s.end->offset : -1};
    }
};

// Runs the event loop until the task finishes, so other events may be handled before it returns.
template <typename T> T waitTask(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }
