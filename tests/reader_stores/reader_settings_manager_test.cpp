/*
 * Checks how the reader's layout settings are loaded, changed and stored as text under keys that
 * depend on the scope: global, one book, or one book in vertical mode. Most of it is a table of
 * cases, each run on a fresh database, which compares the whole settings table and then the
 * manager's values. init loads the global scope, loadBook moves to a book's, and clearCurrentBook
 * goes back, so the same setter writes different keys depending on which of them ran last. The
 * tests after the table cover the number format, a manager without a database, and two managers on
 * the same stored data.
 */
#include "core/database/app_database.h"
#include "reader_stores/reader_settings_manager.h"
#include "support/temp_documents.h"
#include "printers.h"

#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using Stored = std::map<QString, QString>;

// The five numbers init writes when they are missing. Cases that start from this set see no writes
// from init, so a difference in the table comes from the case itself.
const Stored kGlobalNormal = {
    {"reader_horizontal_padding", "120.0"}, {"reader_vertical_padding", "30.0"}, {"reader_font_size", "22.0"},
    {"reader_block_spacing", "1.6"},        {"reader_line_spacing", "1.7"},
};

// Entries of more win over those of base. The base is taken by value, so the shared constants stay
// unchanged.
Stored merged(Stored base, const Stored &more)
{
    for (const auto &[key, value] : more)
        base.insert_or_assign(key, value);
    return base;
}

Stored allSettings(AppDatabase &db)
{
    Stored stored;
    // A null value is turned into the text "<null>", so a key stored without a value still shows
    // up in the comparison.
    for (const SettingEntry &entry : db.select(db.settingEntries()))
        stored.insert_or_assign(entry.key, entry.value.value_or(QStringLiteral("<null>")));
    return stored;
}

// Writes straight to the database, as an earlier session would have left it, before a manager
// exists.
void store(AppDatabase &db, const Stored &values)
{
    for (const auto &[key, value] : values)
        db.saveSetting(key, value);
}

// The cases fill this by position, so the field order matters: {120.0, 30.0, 22.0, 1.6, 1.7} is
// horizontal padding, vertical padding, font size, block spacing, line spacing.
struct Numbers
{
    double horizontalPadding, verticalPadding, fontSize, blockSpacing, lineSpacing;
};

void expectNumbers(const ReaderSettingsManager &m, const Numbers &n)
{
    EXPECT_DOUBLE_EQ(m.horizontalPadding(), n.horizontalPadding);
    EXPECT_DOUBLE_EQ(m.verticalPadding(), n.verticalPadding);
    EXPECT_DOUBLE_EQ(m.fontSize(), n.fontSize);
    EXPECT_DOUBLE_EQ(m.blockSpacing(), n.blockSpacing);
    EXPECT_DOUBLE_EQ(m.lineSpacing(), n.lineSpacing);
}

// One row: what the table holds first, what is done after init, and what the
// table and the values must look like then (the whole table, so that a key
// written by mistake shows).
struct SettingsCase
{
    const char *name;
    Stored before;
    // Null when init alone is under test.
    std::function<void(ReaderSettingsManager &)> act;
    Stored after;
    // Null when comparing the table says enough.
    std::function<void(const ReaderSettingsManager &)> check;
};

// Runs one case: the stored values go in before init, because init reads them and fills the gaps,
// then the action runs, then table and values are compared. Each case has its own documents folder
// and database, so no key leaks from one case into the next.
void run(const SettingsCase &c)
{
    SCOPED_TRACE(c.name);
    TempDocuments docs;
    AppDatabase db(AppDatabase::openConnection());
    store(db, c.before);
    ReaderSettingsManager manager;
    QCoro::waitFor(manager.init(&db));
    if (c.act)
        c.act(manager);
    EXPECT_EQ(allSettings(db), c.after);
    if (c.check)
        c.check(manager);
}

// Waits until the book's values are in place, so the lines after it can read or change them at
// once. Without a detected mode, a book that has no stored mode opens as horizontal-tb.
void loadBook(ReaderSettingsManager &m, const QString &id, const std::optional<QString> &detected = std::nullopt)
{
    QCoro::waitFor(m.loadBook(id, detected));
}

// What the first vertical opening of book 42 adds. Keys of the vertical set have an extra
// "vertical_" after the book id, hence "vertical_horizontal_padding" for the horizontal padding in
// vertical mode. The writing mode key has no such part, since it decides which set is read.
const Stored kVerticalFirstOpening = {
    {"reader_42_writing_mode", "vertical-rl"},
    {"reader_42_vertical_horizontal_padding", "56.0"},
    {"reader_42_vertical_vertical_padding", "32.0"},
    {"reader_42_vertical_font_size", "18.0"},
    {"reader_42_vertical_block_spacing", "0.9"},
    {"reader_42_vertical_line_spacing", "1.25"},
    {"reader_42_vertical_font_family", "epub_default"},
    {"reader_42_vertical_text_align", "default"},
};

TEST(ReaderSettingsManagerTest, Cases)
{
    const std::vector<SettingsCase> cases = {
        {"first start writes exactly the five global numbers", {}, nullptr, kGlobalNormal,
         [](const ReaderSettingsManager &m) {
             // With an empty table, init writes these five defaults and uses them. The switches,
             // mode and alignment below also have defaults, but they are not written, as the
             // expected table shows.
             expectNumbers(m, {120.0, 30.0, 22.0, 1.6, 1.7});
             EXPECT_TRUE(m.smartSelectionEnabled());
             EXPECT_FALSE(m.horizontalPaginationEnabled());
             EXPECT_EQ(m.writingMode(), "horizontal-tb");
             EXPECT_EQ(m.textAlign(), "default");
         }},
        {"an unparsable font size among five stored numbers reads as 18.0 and stays stored",
         merged(kGlobalNormal, {{"reader_font_size", "abc"}}), nullptr,
         merged(kGlobalNormal, {{"reader_font_size", "abc"}}),
         [](const ReaderSettingsManager &m) { expectNumbers(m, {120.0, 30.0, 18.0, 1.6, 1.7}); }},
        {"only the line spacing missing: it is written, the others parsed",
         {{"reader_horizontal_padding", "100.0"},
          {"reader_vertical_padding", "20.0"},
          {"reader_font_size", "19.5"},
          {"reader_block_spacing", "1.2"}},
         nullptr,
         {{"reader_horizontal_padding", "100.0"},
          {"reader_vertical_padding", "20.0"},
          {"reader_font_size", "19.5"},
          {"reader_block_spacing", "1.2"},
          {"reader_line_spacing", "1.7"}},
         [](const ReaderSettingsManager &m) { expectNumbers(m, {100.0, 20.0, 19.5, 1.2, 1.7}); }},
        {"smart selection \"false\" is off", merged(kGlobalNormal, {{"reader_smart_selection", "false"}}), nullptr,
         merged(kGlobalNormal, {{"reader_smart_selection", "false"}}),
         [](const ReaderSettingsManager &m) { EXPECT_FALSE(m.smartSelectionEnabled()); }},
        {"smart selection \"no\" is on", merged(kGlobalNormal, {{"reader_smart_selection", "no"}}), nullptr,
         merged(kGlobalNormal, {{"reader_smart_selection", "no"}}),
         [](const ReaderSettingsManager &m) { EXPECT_TRUE(m.smartSelectionEnabled()); }},
        {"pagination \"true\" is on", merged(kGlobalNormal, {{"reader_horizontal_pagination", "true"}}), nullptr,
         merged(kGlobalNormal, {{"reader_horizontal_pagination", "true"}}),
         [](const ReaderSettingsManager &m) { EXPECT_TRUE(m.horizontalPaginationEnabled()); }},
        {"pagination \"TRUE\" is off", merged(kGlobalNormal, {{"reader_horizontal_pagination", "TRUE"}}), nullptr,
         merged(kGlobalNormal, {{"reader_horizontal_pagination", "TRUE"}}),
         [](const ReaderSettingsManager &m) { EXPECT_FALSE(m.horizontalPaginationEnabled()); }},
        {"stored writing mode and alignment are taken at init",
         merged(kGlobalNormal, {{"reader_writing_mode", "vertical-rl"}, {"reader_text_align", "justify"}}), nullptr,
         merged(kGlobalNormal, {{"reader_writing_mode", "vertical-rl"}, {"reader_text_align", "justify"}}),
         [](const ReaderSettingsManager &m) {
             EXPECT_EQ(m.writingMode(), "vertical-rl");
             EXPECT_EQ(m.textAlign(), "justify");
             // Values taken from the table at init are no change, so the revision stays at 0.
             EXPECT_EQ(m.layoutRevision(), 0);
         }},
        {"first opening in vertical mode writes the mode and seven vertical keys", kGlobalNormal,
         [](ReaderSettingsManager &m) { loadBook(m, "42", QStringLiteral("vertical-rl")); },
         merged(kGlobalNormal, kVerticalFirstOpening),
         [](const ReaderSettingsManager &m) {
             EXPECT_EQ(m.writingMode(), "vertical-rl");
             // The book gets the compact vertical defaults, not the global 120.0, 30.0 and 22.0
             // that were in effect before it was opened.
             expectNumbers(m, {56.0, 32.0, 18.0, 0.9, 1.25});
             EXPECT_EQ(m.layoutRevision(), 0); // loaded values change no revision
         }},
        {"first opening without a detected mode writes the horizontal book keys", kGlobalNormal,
         [](ReaderSettingsManager &m) { loadBook(m, "7"); },
         merged(kGlobalNormal, {{"reader_7_writing_mode", "horizontal-tb"},
                                {"reader_7_horizontal_padding", "120.0"},
                                {"reader_7_vertical_padding", "30.0"},
                                {"reader_7_font_size", "22.0"},
                                {"reader_7_block_spacing", "1.6"},
                                {"reader_7_line_spacing", "1.7"},
                                {"reader_7_font_family", "epub_default"},
                                {"reader_7_text_align", "default"}}),
         [](const ReaderSettingsManager &m) { EXPECT_EQ(m.writingMode(), "horizontal-tb"); }},
        {"a vertical book switched to horizontal shows the global values until one is changed",
         merged(kGlobalNormal, {{"reader_font_size", "25.0"}}),
         [](ReaderSettingsManager &m) {
             loadBook(m, "42", QStringLiteral("vertical-rl"));
             // Only the vertical set was written when the book was opened. The horizontal set has
             // no keys yet, so each number falls back to its global value, here 25.0 for the font
             // size.
             m.setWritingMode(QStringLiteral("horizontal-tb"));
             expectNumbers(m, {120.0, 30.0, 25.0, 1.6, 1.7});
             // Writes reader_42_font_size alone. The global 25.0 stays as it is, and the other
             // horizontal numbers of the book still have no key of their own.
             m.setFontSize(30.0);
         },
         merged(merged(kGlobalNormal, kVerticalFirstOpening),
                {{"reader_font_size", "25.0"}, {"reader_42_writing_mode", "horizontal-tb"}, {"reader_42_font_size", "30.0"}}),
         [](const ReaderSettingsManager &m) {
             EXPECT_DOUBLE_EQ(m.fontSize(), 30.0);
             EXPECT_EQ(m.layoutRevision(), 2); // the mode, then the font size
         }},
        {"vertical values removed: switching back shows the compact defaults and writes nothing more",
         merged(kGlobalNormal, {{"reader_42_writing_mode", "horizontal-tb"}, {"reader_42_font_size", "28.0"}}),
         [](ReaderSettingsManager &m) {
             loadBook(m, "42");
             // The stored mode is horizontal, so the size comes from reader_42_font_size and not
             // from the global 22.0.
             EXPECT_DOUBLE_EQ(m.fontSize(), 28.0);
             // The book already has a stored mode, so this does not count as a first opening. The
             // missing vertical numbers are shown as defaults but not written; only the mode key
             // changes in the table.
             m.setWritingMode(QStringLiteral("vertical-rl"));
         },
         merged(kGlobalNormal, {{"reader_42_writing_mode", "vertical-rl"}, {"reader_42_font_size", "28.0"}}),
         [](const ReaderSettingsManager &m) { expectNumbers(m, {56.0, 32.0, 18.0, 0.9, 1.25}); }},
        {"unparsable vertical values show the compact defaults",
         merged(kGlobalNormal, {{"reader_42_writing_mode", "vertical-rl"}, {"reader_42_vertical_line_spacing", "x"}}),
         [](ReaderSettingsManager &m) { loadBook(m, "42"); },
         merged(kGlobalNormal, {{"reader_42_writing_mode", "vertical-rl"}, {"reader_42_vertical_line_spacing", "x"}}),
         [](const ReaderSettingsManager &m) { EXPECT_DOUBLE_EQ(m.lineSpacing(), 1.25); }},
        {"a change within 0.0001 is ignored", merged(kGlobalNormal, {{"reader_font_size", "18.0"}}),
         [](ReaderSettingsManager &m) {
             QSignalSpy spy(&m, &ReaderSettingsManager::fontSizeChanged);
             // The difference is 0.00005, half the limit, so there is no signal, no write and no
             // new revision.
             m.setFontSize(18.00005);
             EXPECT_EQ(spy.count(), 0);
         },
         merged(kGlobalNormal, {{"reader_font_size", "18.0"}}),
         [](const ReaderSettingsManager &m) {
             EXPECT_DOUBLE_EQ(m.fontSize(), 18.0);
             EXPECT_EQ(m.layoutRevision(), 0);
         }},
        {"18.1 is saved, notified and raises the revision", merged(kGlobalNormal, {{"reader_font_size", "18.0"}}),
         [](ReaderSettingsManager &m) {
             // The spies are created after init, so only the change made here is counted.
             QSignalSpy spy(&m, &ReaderSettingsManager::fontSizeChanged);
             QSignalSpy revision(&m, &ReaderSettingsManager::layoutRevisionChanged);
             m.setFontSize(18.1);
             EXPECT_EQ(spy.count(), 1);
             // Stops here if no signal came, because first() on the next line needs an entry.
             ASSERT_EQ(revision.count(), 1);
             // The signal carries the new revision as its first argument.
             EXPECT_EQ(revision.first().first().toInt(), 1);
         },
         merged(kGlobalNormal, {{"reader_font_size", "18.1"}}),
         [](const ReaderSettingsManager &m) { EXPECT_EQ(m.layoutRevision(), 1); }},
        {"a padding change in vertical mode writes only the book's vertical key", kGlobalNormal,
         [](ReaderSettingsManager &m) {
             loadBook(m, "42", QStringLiteral("vertical-rl"));
             // With book 42 in vertical mode, the value lands in
             // reader_42_vertical_horizontal_padding. The global reader_horizontal_padding keeps
             // its 120.0.
             m.setHorizontalPadding(70.0);
         },
         merged(merged(kGlobalNormal, kVerticalFirstOpening), {{"reader_42_vertical_horizontal_padding", "70.0"}}),
         nullptr},
        {"text alignment goes to the scope's key", kGlobalNormal,
         [](ReaderSettingsManager &m) {
             // No book is open yet, so this goes to reader_text_align. The same call after
             // loadBook goes to reader_42_vertical_text_align and leaves the global "center"
             // alone.
             m.setTextAlign(QStringLiteral("center"));
             loadBook(m, "42", QStringLiteral("vertical-rl"));
             m.setTextAlign(QStringLiteral("right"));
         },
         merged(merged(kGlobalNormal, kVerticalFirstOpening),
                {{"reader_text_align", "center"}, {"reader_42_vertical_text_align", "right"}}),
         nullptr},
        {"setWritingMode without a book saves the global mode and reloads nothing", kGlobalNormal,
         [](ReaderSettingsManager &m) { m.setWritingMode(QStringLiteral("vertical-rl")); },
         merged(kGlobalNormal, {{"reader_writing_mode", "vertical-rl"}}),
         [](const ReaderSettingsManager &m) {
             EXPECT_EQ(m.writingMode(), "vertical-rl");
             // The mode changes but the numbers do not: the compact vertical defaults belong to
             // books, so the global scope keeps its five values.
             expectNumbers(m, {120.0, 30.0, 22.0, 1.6, 1.7});
             EXPECT_EQ(m.layoutRevision(), 1);
         }},
        {"switches: smart selection is always saved, pagination only on a change", kGlobalNormal,
         [](ReaderSettingsManager &m) {
             QSignalSpy smart(&m, &ReaderSettingsManager::smartSelectionEnabledChanged);
             m.setSmartSelection(true); // unchanged: saved, not notified
             EXPECT_EQ(smart.count(), 0);
             m.setHorizontalPaginationEnabled(false); // unchanged: nothing
             // The one real change in this case. It saves the key and accounts for the single
             // revision; saving the smart selection raises none.
             m.setHorizontalPaginationEnabled(true);
         },
         merged(kGlobalNormal, {{"reader_smart_selection", "true"}, {"reader_horizontal_pagination", "true"}}),
         [](const ReaderSettingsManager &m) { EXPECT_EQ(m.layoutRevision(), 1); }},
        {"the last position is read and written only with a book",
         merged(kGlobalNormal, {{"reader_42_writing_mode", "horizontal-tb"}, {"reader_42_last_read_node", "c.xhtml_3/5"}}),
         [](ReaderSettingsManager &m) {
             EXPECT_EQ(m.getLastReadNode(), std::nullopt);
             // Without an open book there is no key to write to. The position is dropped, and the
             // expected table has no entry for it.
             m.saveLastReadNode(QStringLiteral("ignored_1/0"));
             // The book has a stored mode, so opening it writes no defaults and the table stays
             // short.
             loadBook(m, "42");
             EXPECT_EQ(m.getLastReadNode(), QStringLiteral("c.xhtml_3/5"));
             m.saveLastReadNode(QStringLiteral("c.xhtml_9/12"));
             m.clearCurrentBook();
             // The position saved for the book remains in the table, but it is out of reach once
             // no book is open.
             EXPECT_EQ(m.getLastReadNode(), std::nullopt);
             m.setFontSize(40.0); // after clearCurrentBook: the global key
         },
         merged(kGlobalNormal, {{"reader_42_writing_mode", "horizontal-tb"},
                                {"reader_42_last_read_node", "c.xhtml_9/12"},
                                {"reader_font_size", "40.0"}}),
         nullptr},
    };
    // Expectations that fail do not end the loop, so the remaining cases still run, and the trace
    // in run names the one that failed.
    for (const SettingsCase &c : cases)
        run(c);
}

TEST(ReaderSettingsManagerTest, NumbersAreStoredInTheirShortestFormWithAPoint)
{
    // A default-made QLocale is a copy of the current default, kept here so that it can be put
    // back at the end.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German)); // a decimal comma must not leak in
    // Whole numbers keep one decimal, so 120 is stored as "120.0" and not as "120".
    EXPECT_EQ(ReaderSettingsManager::formatNumber(120.0), "120.0");
    EXPECT_EQ(ReaderSettingsManager::formatNumber(1.6), "1.6");
    EXPECT_EQ(ReaderSettingsManager::formatNumber(1.25), "1.25");
    EXPECT_EQ(ReaderSettingsManager::formatNumber(0.0), "0.0");
    // Shortest form still means exact: the text must read back as the very same double, which is
    // why this compares with plain equality.
    EXPECT_EQ(ReaderSettingsManager::formatNumber(1.0 / 3.0).toDouble(), 1.0 / 3.0);
    EXPECT_EQ(ReaderSettingsManager::parseNumber(QStringLiteral(" 1.6 ")), 1.6);
    // A decimal comma is refused even while the default locale is German, whereas spaces around a
    // number are accepted.
    EXPECT_EQ(ReaderSettingsManager::parseNumber(QStringLiteral("1,6")), std::nullopt);
    EXPECT_EQ(ReaderSettingsManager::parseNumber(std::nullopt), std::nullopt);
    // The default locale holds for the whole process, so leaving it German could change the
    // results of later tests.
    QLocale::setDefault(saved);
}

TEST(ReaderSettingsManagerTest, WithoutADatabaseValuesChangeAndNothingIsSaved)
{
    // init is not called. Setters still change the values and raise the revision, and loadBook
    // must run to its end with nothing to read from.
    ReaderSettingsManager manager;
    manager.setFontSize(30.0);
    EXPECT_DOUBLE_EQ(manager.fontSize(), 30.0);
    EXPECT_EQ(manager.layoutRevision(), 1);
    QCoro::waitFor(manager.loadBook(QStringLiteral("1")));
    manager.saveLastReadNode(QStringLiteral("a_1/0"));
    // A book was opened just before, yet the position is gone: it is kept in the database and not
    // in the manager.
    EXPECT_EQ(manager.getLastReadNode(), std::nullopt);
}

// Windows share the database, not the values: another window sees a change
// only at its next init or loadBook.
TEST(ReaderSettingsManagerTest, TwoContextsKeepTheirOwnValuesUntilTheyReload)
{
    TempDocuments docs;
    // Two connections opened under the same temporary documents, so that what one manager saves
    // can be read by the other.
    AppDatabase first(AppDatabase::openConnection());
    AppDatabase second(AppDatabase::openConnection());
    ReaderSettingsManager a;
    ReaderSettingsManager b;
    QCoro::waitFor(a.init(&first));
    QCoro::waitFor(b.init(&second));

    a.setFontSize(26.0);
    // The 26.0 is already in the database, but b still holds the 22.0 from its own init. Only the
    // second init below brings the new value in.
    EXPECT_DOUBLE_EQ(b.fontSize(), 22.0);
    QCoro::waitFor(b.init(&second));
    EXPECT_DOUBLE_EQ(b.fontSize(), 26.0);

    // The first opening by a writes the book's keys, and b then finds them already stored. Both
    // start from a line spacing of 1.7.
    QCoro::waitFor(a.loadBook(QStringLiteral("42")));
    QCoro::waitFor(b.loadBook(QStringLiteral("42")));
    b.setLineSpacing(2.0);
    EXPECT_DOUBLE_EQ(a.lineSpacing(), 1.7);
    // Opening the book that is already open must read the table again instead of returning early,
    // or a would stay at 1.7.
    QCoro::waitFor(a.loadBook(QStringLiteral("42")));
    EXPECT_DOUBLE_EQ(a.lineSpacing(), 2.0);
}

} // namespace
