/*
 * Checks how a book's language is judged and what the reader does with it. The first group calls
 * the language rules directly, with tables of values and small EPUBs built in memory; the second
 * opens books in a real reader window. There a language that is missing is asked for in a dialog,
 * saved to the book's row, and then decides smart selection, the tokenizer and the writing-mode
 * choice. Screen tests wait for the reader to settle before looking at it, and read the database
 * through their own connection to see what was really stored.
 */
#include "chapters_book.h"
#include "reader_screen_support.h"
#include "shared/widgets/copyable_snack_bar.h"

#include "core/database/app_database.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/reader_language_rules.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "language/dictionary/dictionary_manager.h"
#include "reader_stores/reader_settings_manager.h"
#include "features/reader_chrome/epub_reader_floating_toolbar.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/reader_magnet_switch.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "support/widget_snapshot.h"
#include "support/zip_builder.h"

#include <QApplication>
#include <QPushButton>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include "support/fixture_books.h"

namespace {

using Lang = std::optional<QString>;
// Typed as Lang, so it can stand in the tables and be compared with optional results directly.
const Lang kNone = std::nullopt;

// An EPUB whose chapters each hold the given paragraphs.
std::unique_ptr<EpubV2Resolver> bookOf(const QList<QStringList> &chapters)
{
    QString manifest, spine;
    ZipBuilder zip;
    // The EPUB container format wants this entry first in the archive.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true);
    zip.add(QStringLiteral("META-INF/container.xml"),
            R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
            R"(<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>)"
            R"(</rootfiles></container>)");
    for (int i = 0; i < chapters.size(); ++i) {
        // Chapter 0 becomes id c0 and file OEBPS/c0.xhtml. The manifest names it c0.xhtml only,
        // since hrefs are relative to the folder of content.opf.
        const QString id = QStringLiteral("c%1").arg(i);
        manifest += QStringLiteral("<item id=\"%1\" href=\"%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(id);
        spine += QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
        QString body;
        for (const QString &p : chapters[i])
            body += QStringLiteral("<p>") + p.toHtmlEscaped() + QStringLiteral("</p>");
        // A chapter with an empty list still gets its file and its place in the spine, with an
        // empty body; the tests use that for chapters without text.
        zip.add(QStringLiteral("OEBPS/%1.xhtml").arg(id),
                (QStringLiteral("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t"
                                "</title></head><body>") +
                 body + QStringLiteral("</body></html>"))
                    .toUtf8());
    }
    // Written after the loop because the manifest and spine are complete only then.
    zip.add(QStringLiteral("OEBPS/content.opf"),
            (QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                            "<metadata><dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\">T</dc:title></metadata>"
                            "<manifest>") +
             manifest + QStringLiteral("</manifest><spine>") + spine + QStringLiteral("</spine></package>"))
                .toUtf8());
    auto resolver = std::make_unique<EpubV2Resolver>();
    // Blocks until the load has finished, so callers get a resolver they can query at once.
    QCoro::waitFor(resolver->load(zip.build()));
    return resolver;
}

// Units are joined by single spaces with none at the end, so a one-word unit repeated 1500 times
// counts as exactly 1500 words. QString::repeated would run them together.
QString repeated(const QString &unit, int times)
{
    QStringList parts;
    for (int i = 0; i < times; ++i)
        parts.append(unit);
    return parts.join(QLatin1Char(' '));
}

// Fourteen words with spaces, against a Japanese text with none: a count based on white space sees
// the whole Japanese passage as one word.
const QString kEnglish = QStringLiteral("The old sailor walked along the harbour and told the children about the sea.");
const QString kJapanese = QStringLiteral("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。");

TEST(BookLanguageRules, ConcreteValues)
{
    // Placeholders are recognised whatever their case and surrounding blanks, and a missing value
    // counts as one. A language name is as concrete as a code.
    const std::pair<Lang, bool> cases[] = {
        {QStringLiteral(" UND "), false}, {QStringLiteral("Unknown"), false}, {QStringLiteral("n/a"), false},
        {QStringLiteral("  "), false},    {kNone, false},                     {QStringLiteral("en"), true},
        {QStringLiteral("Japanese"), true}};
    for (const auto &[value, concrete] : cases)
        EXPECT_EQ(ReaderLanguageRules::isConcreteLanguageValue(value), concrete) << value.value_or("<null>").toStdString();
}

TEST(BookLanguageRules, LanguageTests)
{
    struct Case
    {
        // The language the rules object is built with; value below is the argument of each query,
        // and takes precedence when it is concrete.
        Lang book;
        Lang value;
        // The answers are independent of each other: zh-Hant-TW is traditional without counting as
        // Chinese, and ja_jp is not Japanese although JA-JP is. In this table smart selection is
        // refused just for the row without any language and for the traditional ones.
        bool japanese, chinese, traditional, smart;
    };
    const Case cases[] = {
        // A placeholder stands for the book's language.
        {kNone, QStringLiteral("und"), false, false, false, false},
        {QStringLiteral("ja"), QStringLiteral("und"), true, false, false, true},
        {QStringLiteral("zh-TW"), kNone, false, true, true, false},
        {kNone, QStringLiteral("zh_TW"), false, true, true, false},
        {kNone, QStringLiteral("zh-Hant-TW"), false, false, true, false},
        {kNone, QStringLiteral("Traditional Chinese"), false, true, true, false},
        {kNone, QStringLiteral("zh-CN"), false, true, false, true},
        {kNone, QStringLiteral("zh"), false, true, false, true},
        {kNone, QStringLiteral("中文"), false, true, false, true},
        {kNone, QStringLiteral("ja_jp"), false, false, false, true},
        {kNone, QStringLiteral(" JA-JP "), true, false, false, true},
        {kNone, QStringLiteral("Japanese (modern)"), true, false, false, true},
        {kNone, QStringLiteral("日本語"), true, false, false, true},
        {kNone, QStringLiteral("en"), false, false, false, true},
    };
    for (const Case &c : cases) {
        const ReaderLanguageRules rules(c.book);
        // Names the row in a failure message, since all rows share the same four expectations.
        const std::string label = c.book.value_or("<null>").toStdString() + " / " + c.value.value_or("<null>").toStdString();
        EXPECT_EQ(rules.isJapaneseLanguage(c.value), c.japanese) << label;
        EXPECT_EQ(rules.isChineseLanguage(c.value), c.chinese) << label;
        EXPECT_EQ(rules.isTraditionalChineseLanguage(c.value), c.traditional) << label;
        EXPECT_EQ(rules.supportsSmartSelection(c.value), c.smart) << label;
    }
}

TEST(BookLanguageRules, RightToLeftLanguages)
{
    // Each row is the book's language, the queried value and the expected answer. Codes match with
    // a region after either separator (ar-EG, fa_IR), and unknown codes or names count as left to
    // right.
    const std::tuple<Lang, Lang, bool> cases[] = {
        {kNone, QStringLiteral("ar"), true},    {kNone, QStringLiteral("ar-EG"), true},
        {kNone, QStringLiteral("he"), true},    {kNone, QStringLiteral("fa_IR"), true},
        {kNone, QStringLiteral(" UR "), true},  {QStringLiteral("ar"), QStringLiteral("und"), true},
        {kNone, QStringLiteral("ja"), false},   {kNone, QStringLiteral("zh-TW"), false},
        {kNone, QStringLiteral("en"), false},   {kNone, QStringLiteral("xx"), false},
        {kNone, QStringLiteral("und"), false},  {QStringLiteral("ja"), kNone, false},
        // Names, as some books' metadata and older rows hold them.
        {QStringLiteral("Arabic"), kNone, true}, {kNone, QStringLiteral(" arabic "), true},
        {kNone, QStringLiteral("HEBREW"), true}, {kNone, QStringLiteral("Persian"), true},
        {kNone, QStringLiteral("ara"), true},    {kNone, QString::fromUtf8("العربية"), true},
        {kNone, QString::fromUtf8("עברית"), true}, {kNone, QStringLiteral("English"), false},
        {kNone, QStringLiteral("Japanese"), false}, {kNone, QStringLiteral("Klingonese"), false},
    };
    for (const auto &[book, value, rtl] : cases)
        EXPECT_EQ(ReaderLanguageRules(book).isRightToLeftLanguage(value), rtl)
            << book.value_or("<null>").toStdString() << " / " << value.value_or("<null>").toStdString();
}

TEST(BookLanguageRules, SmartSelectionLanguageAndPermission)
{
    // The override, then the row's value, then the reader code of the book.
    EXPECT_EQ(ReaderLanguageRules(QStringLiteral(" fr ")).effectiveSmartSelectionLanguage(QStringLiteral(" ja ")),
              QStringLiteral("ja"));
    // The placeholder is passed over and the book's own language is used, trimmed from " fr " to
    // "fr".
    EXPECT_EQ(ReaderLanguageRules(QStringLiteral(" fr ")).effectiveSmartSelectionLanguage(QStringLiteral("und")),
              QStringLiteral("fr"));
    // With neither an override nor a book language the answer is empty; no default language is
    // invented.
    EXPECT_EQ(ReaderLanguageRules(kNone).effectiveSmartSelectionLanguage(), kNone);

    // A book without a usable language never allows it, whatever the setting.
    for (const Lang &language : {kNone, Lang(QStringLiteral("")), Lang(QStringLiteral("und")),
                                 Lang(QStringLiteral("Unknown"))})
        for (bool enabled : {true, false})
            EXPECT_FALSE(ReaderLanguageRules(language).isSmartSelectionAllowed(enabled));
    EXPECT_TRUE(ReaderLanguageRules(QStringLiteral("en")).isSmartSelectionAllowed(true));
    EXPECT_FALSE(ReaderLanguageRules(QStringLiteral("en")).isSmartSelectionAllowed(false));
    // A concrete language is not enough: traditional Chinese stays refused even with the setting
    // on.
    EXPECT_FALSE(ReaderLanguageRules(QStringLiteral("zh_Hant")).isSmartSelectionAllowed(true));

    // The three-letter code is understood too. The next line shows that the override outranks the
    // book: asked for English, a Japanese book needs no tokenizer.
    EXPECT_TRUE(ReaderLanguageRules(QStringLiteral("jpn")).requiresJapaneseTokenizerForSmartSelection());
    EXPECT_FALSE(ReaderLanguageRules(QStringLiteral("jpn")).requiresJapaneseTokenizerForSmartSelection(QStringLiteral("en")));
    EXPECT_FALSE(ReaderLanguageRules(kNone).requiresJapaneseTokenizerForSmartSelection());
}

TEST(BookLanguageRules, TextLimits)
{
    // 5004 characters, 5000 once trimmed. The order matters: trimming first leaves 4000 letters
    // after the cut, while cutting first would keep the two leading blanks and only 3998 letters.
    const QString long5000 = QStringLiteral("  ") + QString(4999, QLatin1Char('a')) + QStringLiteral("b  ");
    const QString cut = ReaderLanguageRules::limitTextByCharacters(long5000);
    EXPECT_EQ(cut.size(), 4000);
    EXPECT_EQ(cut, QString(4000, QLatin1Char('a')));
    EXPECT_EQ(ReaderLanguageRules::limitTextByCharacters(QStringLiteral("  short \n")), QStringLiteral("short"));

    // Tabs, line breaks and repeated blanks all separate words, and the words come back joined by
    // single spaces.
    EXPECT_EQ(ReaderLanguageRules::firstWords(QStringLiteral("  a\t\tb\n c  ")), QStringLiteral("a b c"));
    const QString words = ReaderLanguageRules::firstWords(repeated(QStringLiteral("w"), 1500));
    EXPECT_EQ(ReaderLanguageRules::countWords(words), 1000);
}

TEST(BookLanguageRules, BookGuessTakesTheFirstChapterWithAThousandWords)
{
    // A short English chapter, then a Japanese one of 1,200 spaced words.
    const auto resolver = bookOf({{kEnglish}, {repeated(QStringLiteral("吾輩は 猫である。"), 600)}});
    // The first chapter has 14 words and is passed over; the second has 2 x 600 and reaches the
    // thousand.
    EXPECT_EQ(ReaderLanguageRules::detectBookLanguageCode(resolver.get()), QStringLiteral("ja"));
    // Under 1,000 words everywhere: the first chapter with text decides.
    const auto shortOnes = bookOf({{}, {kEnglish}, {kJapanese}});
    // The empty chapter is skipped and the English one wins by position, although a Japanese
    // chapter follows.
    EXPECT_EQ(ReaderLanguageRules::detectBookLanguageCode(shortOnes.get()), QStringLiteral("en"));
    // Blank paragraphs count as no text. The temporary resolver lives until the end of the full
    // expression, so the raw pointer stays valid during the call.
    EXPECT_EQ(ReaderLanguageRules::detectBookLanguageCode(bookOf({{}, {QStringLiteral("  ")}}).get()), kNone);
    EXPECT_EQ(ReaderLanguageRules::detectBookLanguageCode(nullptr), kNone);
}

TEST(BookLanguageRules, JapaneseBookWithoutSpacesIsDecidedByItsFirstChapter)
{
    // The 40 copies are joined without blanks and so make a single word, and the English chapter
    // has 30 x 14 = 420. Neither reaches 1000, so the first chapter with text decides; picking the
    // chapter with more words would wrongly give English.
    const auto resolver = bookOf({{repeated(kJapanese, 1).repeated(40)}, {repeated(kEnglish, 30)}});
    EXPECT_EQ(ReaderLanguageRules::detectBookLanguageCode(resolver.get()), QStringLiteral("ja"));
}

TEST(BookLanguageRules, ReadingSampleContinuesIntoTheNextChapters)
{
    const QString p1 = QStringLiteral("First paragraph of the first chapter.");
    const QString last = QStringLiteral("The last words here.");
    const QString c2 = QStringLiteral("Chapter two brings a longer paragraph with enough letters to count.");
    const QString c3a = QStringLiteral(
        "Chapter three opens with this sentence and keeps going for quite a while, long enough to pass the limit.");
    const QString c3b = QStringLiteral("This paragraph should never be reached.");
    const auto resolver = bookOf({{p1, last}, {QStringLiteral(" "), c2}, {c3a, c3b}});
    const QStringList spine = resolver->spine();
    // The paragraph's index is looked up by its text, because the numbering belongs to the
    // resolver and need not start at zero or be dense.
    int lastIndex = 0;
    for (const auto &[index, text] : resolver->getChapterParagraphPlainTexts(spine[0]))
        if (text.contains(QStringLiteral("last words")))
            lastIndex = index;

    // Starts at the last paragraph of chapter one, so p1 is left out. The blank paragraph adds
    // nothing, not even a second space, and the sample ends with the paragraph that passes the
    // limit, so c3b is never added.
    const auto sample = ReaderLanguageRules::readingSample(resolver.get(), spine[0], lastIndex);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->toStdString(), (last + QLatin1Char(' ') + c2 + QLatin1Char(' ') + c3a).toStdString());

    // A chapter outside the spine starts at the beginning of the book.
    const auto fromStart = ReaderLanguageRules::readingSample(resolver.get(), QStringLiteral("nowhere.xhtml"), 7);
    ASSERT_TRUE(fromStart);
    // The index 7 belongs to the unknown chapter and is dropped with it; otherwise the sample
    // would not begin with the first paragraph.
    EXPECT_TRUE(fromStart->startsWith(p1));
    // Past the last paragraph there is nothing.
    EXPECT_EQ(ReaderLanguageRules::readingSample(resolver.get(), spine[2], 1000), kNone);

    // A long paragraph is cut to 4,000 characters.
    const auto huge = bookOf({{QString(5000, QLatin1Char('x'))}});
    // A missing chapter is handled like an unknown one: reading starts at the beginning of the
    // book.
    EXPECT_EQ(ReaderLanguageRules::readingSample(huge.get(), kNone, 0)->size(), 4000);
}

// --- on the reader screen --------------------------------------------------------

std::optional<QString> storedLanguage(const QString &uuid)
{
    // A connection of its own shows what was written to the database, not what the reader holds in
    // memory. The book has to exist under the guest user, because the result is dereferenced
    // unchecked.
    AppDatabase db(AppDatabase::openConnection());
    return db.getBookByUuid(uuid, QStringLiteral("guest"))->language;
}

BookLanguageDialog *openDialog()
{
    // The dialog appears some time after the request, so the top-level widgets are polled while
    // events run. After ten seconds without a visible one the result is null, which callers must
    // check before using it.
    BookLanguageDialog *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<BookLanguageDialog *>(w); d && d->isVisible())
                    found = d;
            return found != nullptr;
        },
        10000);
    return found;
}

// The flag separates a request still waiting for an answer from one that ended without a language;
// both leave the code empty.
struct Outcome
{
    bool done = false;
    std::optional<QString> code;
};

// The coroutine keeps both pointers across its suspension, so the reader and the outcome must
// outlive it. Tests hold the outcome on their stack and wait for done before they return.
QCoro::Task<> resolveInto(EPUBReader *reader, Outcome *outcome)
{
    QCoro::Task<std::optional<QString>> resolving = reader->_resolveImmersiveLanguage();
    outcome->code = co_await resolving;
    // Set last, because the tests poll this flag and read the code as soon as it is true.
    outcome->done = true;
}

TEST(BookLanguageOnScreen, ImmersiveModeNamesTheLanguageByItsLabel)
{
    ReaderWindow w;
    BooksCompanion row;
    // A language on the row lets the mode switch on without asking, so the wait further down needs
    // nobody to answer a dialog.
    row.language = QStringLiteral("zh_Hant");
    const QString uuid = w.addBookBytes(QStringLiteral("chapters.epub"), ChaptersBook::build(ChaptersBook::standard()), row);
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    const std::optional<ReaderLanguage> known = BookLanguageDialog::supportedReaderLanguageForCode("zh_Hant");
    ASSERT_TRUE(known);
    // If label and code were equal, the message check could not tell which of them is shown.
    ASSERT_NE(known->label, QStringLiteral("zh_Hant"));
    QCoro::waitFor(reader->_toggleImmersiveMode());
    CopyableSnackBar *bar = CopyableSnackBar::current(reader);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->message(), QStringLiteral("Immersive mode on — AI responses will now be in: ") + known->label + ".");
}

TEST(BookLanguageOnScreen, DismissedDialogKeepsTheRowAndGivesNothing)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub"));
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    const auto before = storedLanguage(uuid);
    // Precondition: with a usable code on the row the dialog would not open.
    ASSERT_FALSE(BookLanguageDialog::normalizeReaderLanguageCode(before));

    Outcome outcome;
    // Started without waiting for it: the request suspends at the dialog, and this same function
    // has to answer it. A blocking wait here would never return.
    auto task = resolveInto(reader, &outcome);
    BookLanguageDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The guess from the reading position is offered.
    EXPECT_TRUE(dialog->showsDetectedLanguage());
    EXPECT_EQ(dialog->selectedCode(), QStringLiteral("ja"));
    saveWidgetSnapshot(dialog, QStringLiteral("book_language_dialog_detected"));
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.done; }, 10000));
    EXPECT_EQ(outcome.code, kNone);
    // Neither the stored row nor the reader's copy may change, so the detected guess must not leak
    // into the book when the dialog is dismissed.
    EXPECT_EQ(storedLanguage(uuid), before);
    EXPECT_EQ(reader->book()->language, before);
}

TEST(BookLanguageOnScreen, ChosenLanguageSavesOnlyTheLanguageColumn)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub"));
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    // Refused for want of a language. The same question is asked again after the choice, to show
    // that the answer follows the book.
    EXPECT_FALSE(reader->isSmartSelectionAllowed());

    Outcome outcome;
    auto task = resolveInto(reader, &outcome);
    BookLanguageDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Meanwhile the title changes elsewhere; saving the language keeps it.
    {
        AppDatabase db(AppDatabase::openConnection());
        // Only the title is set in these fields, so the update leaves the other columns alone.
        BooksCompanion fields;
        fields.title = QStringLiteral("Renamed elsewhere");
        ASSERT_TRUE(db.updateBookFields(uuid, QStringLiteral("guest"), fields));
    }
    // Accepts the preselected guess; the test makes no choice of its own.
    dialog->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.done; }, 10000));
    EXPECT_EQ(outcome.code, QStringLiteral("ja"));
    EXPECT_EQ(storedLanguage(uuid), QStringLiteral("ja"));
    AppDatabase db(AppDatabase::openConnection());
    // The reader loaded its copy before the rename. Writing that whole copy back would restore the
    // old title, so this holds only if the language is saved by itself.
    EXPECT_EQ(db.getBookByUuid(uuid, QStringLiteral("guest"))->title, QStringLiteral("Renamed elsewhere"));
    // The open reader has to take over the new language as well, since the two checks below are
    // answered without reopening the book.
    EXPECT_EQ(reader->book()->language, QStringLiteral("ja"));
    EXPECT_TRUE(reader->isSmartSelectionAllowed());
    EXPECT_TRUE(reader->_requiresJapaneseTokenizerForSmartSelection());

    // Now the book has a language: no dialog.
    Outcome again;
    // Nobody answers a dialog this time, so the wait below would run out if one opened.
    auto second = resolveInto(reader, &again);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.done; }, 10000));
    EXPECT_EQ(again.code, QStringLiteral("ja"));
}

TEST(BookLanguageOnScreen, SettingsSheetOffersWritingModeOnlyForVerticalCapableBooks)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString english = w.addBook(QStringLiteral("books/epub/idpf-moby-dick.epub"));
    EPUBReader *reader = w.open(english);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    EXPECT_TRUE(reader->_hidesWritingModeChoice());
    reader->_showSettings();
    ReaderSettingsSheet *sheet = reader->settingsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->hidesWritingMode());
    // The button must not exist at all; a hidden one would still be found here.
    EXPECT_EQ(sheet->findChild<QPushButton *>(QStringLiteral("ReaderSettingsWritingMode_vertical-rl")), nullptr);
    // It slides up to 16 above the bottom of the reading area.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sheet->geometry().bottom() + 1 == sheet->parentWidget()->height() - ReaderSettingsSheet::kMargin; },
        5000));
    // Taken after the slide has ended, so the picture shows the sheet at rest. The + 1 in the wait
    // above is needed because QRect::bottom() is top + height - 1.
    saveWidgetSnapshot(reader->window(), QStringLiteral("reader_settings_sheet_in_reader"));
    // Becomes null when the sheet is destroyed, which happens some time after the hide request.
    // The plain pointer must not be used from here on.
    QPointer<ReaderSettingsSheet> closing(sheet);
    reader->_hideSettings();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000));
    EXPECT_EQ(reader->settingsSheet(), nullptr);
}

TEST(BookLanguageOnScreen, ARightToLeftBookIsNeverShownVertically)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    BooksCompanion others;
    // Stored as a name, the way some books' metadata gives it.
    others.language = QStringLiteral("Arabic");
    const QString uuid = w.addBook(QStringLiteral("books/epub/idpf-regime-anticancer-arabic.epub"), others);
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    // Its spine runs right to left, which the engine reads as vertical writing.
    ASSERT_EQ(reader->resolver()->detectDefaultWritingMode(), ReaderSettingsManager::kVertical);
    ReaderSettingsManager &settings = w.context->readerSettingsManager();
    // The detected vertical mode is overruled for this book, and no vertical view is created.
    EXPECT_EQ(settings.writingMode(), ReaderSettingsManager::kHorizontal);
    EXPECT_EQ(reader->verticalView(), nullptr);
    EXPECT_TRUE(reader->_hidesWritingModeChoice());
    {
        // The corrected mode is stored under the book's own key, so the next opening does not
        // start from the vertical one.
        AppDatabase db(AppDatabase::openConnection());
        EXPECT_EQ(db.getSetting(QStringLiteral("reader_") + uuid + QStringLiteral("_writing_mode")),
                  ReaderSettingsManager::kHorizontal);
    }
    // A vertical mode set from outside (or stored by an earlier opening)
    // falls back at once: the letters would stand unjoined one under another.
    settings.setWritingMode(ReaderSettingsManager::kVertical);
    // The fallback may arrive through the event loop, so the setting is polled instead of read
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings.writingMode() == ReaderSettingsManager::kHorizontal; }, 5000));
    // The mode changed twice, so the reader has to settle again before its views can be judged.
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    EXPECT_EQ(reader->verticalView(), nullptr);
    EXPECT_TRUE(reader->_hidesWritingModeChoice());
    // Opened after the fallback, to check that the stored value was corrected too and does not
    // keep the vertical mode set above.
    AppDatabase db(AppDatabase::openConnection());
    EXPECT_EQ(db.getSetting(QStringLiteral("reader_") + uuid + QStringLiteral("_writing_mode")),
              ReaderSettingsManager::kHorizontal);
}

TEST(BookLanguageOnScreen, JapaneseBookOffersTheWritingModeChoice)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    BooksCompanion others;
    // Given up front, so the book counts as Japanese from its opening and no dialog is involved.
    others.language = QStringLiteral("ja");
    const QString uuid = w.addBook(QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub"), others);
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    EXPECT_FALSE(reader->_hidesWritingModeChoice());
    EXPECT_TRUE(reader->isSmartSelectionAllowed());

    // Switching smart selection on for a Japanese book readies the tokenizer first.
    ReaderSettingsManager &settings = w.context->readerSettingsManager();
    // Switched off first, so that the click below switches it on. The refusal also shows that a
    // suitable language does not override the setting.
    settings.setSmartSelection(false);
    EXPECT_FALSE(reader->isSmartSelectionAllowed());
    ASSERT_NE(reader->magnetSwitch(), nullptr);
    reader->magnetSwitch()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings.smartSelectionEnabled(); }, 5000));
    // Checked without a further wait: once the setting reads as on, the tokenizer must already be
    // ready, or a selection could be made before it can split words.
    EXPECT_TRUE(w.context->dictionaryManager().japaneseTokenizerInitialized());
    EXPECT_TRUE(reader->isSmartSelectionAllowed());

    // The chrome's layout button opens the sheet with the writing-mode choice.
    ASSERT_NE(reader->floatingToolbar(), nullptr);
    // Relies on the layout button being the first in the toolbar; a new button placed before it
    // would break this step.
    QTest::mouseClick(reader->floatingToolbar()->buttons().first(), Qt::LeftButton);
    ASSERT_NE(reader->settingsSheet(), nullptr);
    // Counterpart of the English book, where the same lookup finds nothing.
    EXPECT_NE(reader->settingsSheet()->findChild<QPushButton *>(QStringLiteral("ReaderSettingsWritingMode_vertical-rl")),
              nullptr);
}

} // namespace
