// The sync records on the wire: read rules, write rules, row conversions and
// the answer objects.

#include "core/sync/book_op_log_dto.h"
#include "core/sync/book_sync_dto.h"
#include "core/sync/dictionary_lookup_sync_dto.h"
#include "core/sync/highlight_sync_dto.h"
#include "core/sync/mentioned_book_sync_dto.h"
#include "core/sync/sync_json.h"
#include "core/sync/sync_record_error.h"
#include "core/utils/time_utils.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using Json = nlohmann::ordered_json;

namespace {

// This object reads without error, and most cases change one key of it, so a failing case points
// at that key. isPinned, rate, progress and format are left out because the cases for missing
// values use it unchanged.
Json bookJson()
{
    return Json::parse(R"({"uuid": "b1", "title": "T", "createdAt": "2024-03-01T10:00:00.000Z",
                           "updateTime": "2024-03-02T10:00:00.000Z", "isDeleted": false})");
}

// Takes the object by value, so the caller's object stays as it was and the changed copy is
// returned. A key already present is overwritten in its place; a new one is appended.
Json withKey(Json json, const char *key, Json value)
{
    json[key] = std::move(value);
    return json;
}

// Erasing a key that is not there does nothing, so a misspelled name would leave a readable object
// and the expected throw would not come.
Json withoutKey(Json json, const char *key)
{
    json.erase(key);
    return json;
}

// Sets TZ for one test and puts it back.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid after the variable changes.
        if (const char *old = std::getenv("TZ"))
            _old = old;
        setenv("TZ", zone, 1);
        // Changing the variable is not enough: localtime_r, for one, need not look at TZ again
        // until tzset has been called.
        tzset();
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT, so
    // later tests do not inherit the zone.
    ~ScopedTimeZone()
    {
        // _old stays empty when TZ was not set. The variable is then removed, since a TZ set to an
        // empty text means UTC to the C library, not the system's zone.
        if (_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", _old.c_str(), 1);
        tzset();
    }

private:
    std::string _old;
};

} // namespace

// One row of the table in BookReadRules. When fails is true, check stays empty and is not called;
// a row that reads must have one, because calling an empty std::function throws.
struct BookReadCase
{
    const char *name;
    Json json;
    bool fails;
    std::function<void(const BookSyncDto &, const BookSyncRecord &)> check;
};

// Each object is read into a dto and the dto turned into a row for user u1, so one check can
// compare how both show the same missing or odd value.
TEST(SyncRecords, BookReadRules)
{
    // The rules differ by field. A rate of 3.9 is cut to 3, but a cloudFileSize of 1.5 is refused;
    // isPinned null reads as false, but isDeleted null is refused.
    const std::vector<BookReadCase> cases = {
        {"defaults of isPinned and rate", bookJson(), false,
         [](const BookSyncDto &dto, const BookSyncRecord &row) {
             EXPECT_FALSE(dto.isPinned);
             EXPECT_EQ(dto.rate, 0);
             EXPECT_EQ(row.rate, 0);
         }},
        {"rate 3.9 reads as 3", withKey(bookJson(), "rate", 3.9), false,
         [](const BookSyncDto &dto, const BookSyncRecord &) { EXPECT_EQ(dto.rate, 3); }},
        {"integer progress 1 is 1.0", withKey(bookJson(), "progress", 1), false,
         [](const BookSyncDto &dto, const BookSyncRecord &row) {
             // A failed ASSERT leaves just this lambda, which is enough to keep the next line from
             // reading an empty optional.
             ASSERT_TRUE(dto.progress);
             EXPECT_DOUBLE_EQ(*dto.progress, 1.0);
             EXPECT_DOUBLE_EQ(row.progress, 1.0);
             // The value came in as the integer 1 and has to go out as a float, so reading and
             // writing a book may change the number's JSON type.
             EXPECT_TRUE(dto.toJson()["progress"].is_number_float());
         }},
        {"missing progress is none, 0.0 in the row", bookJson(), false,
         [](const BookSyncDto &dto, const BookSyncRecord &row) {
             // The dto keeps "not sent" apart from zero; the row has no such state and shows 0.0
             // for both.
             EXPECT_FALSE(dto.progress);
             EXPECT_DOUBLE_EQ(row.progress, 0.0);
         }},
        {"missing format is unknown in the row", bookJson(), false,
         [](const BookSyncDto &dto, const BookSyncRecord &row) {
             EXPECT_FALSE(dto.format);
             EXPECT_EQ(row.format, QStringLiteral("unknown"));
             // Neither value is in the JSON: toRecord marks the row as synced and takes the user
             // from its argument.
             EXPECT_TRUE(row.isSynced);
             EXPECT_EQ(row.userId, QStringLiteral("u1"));
         }},
        {"isPinned null is false", withKey(bookJson(), "isPinned", nullptr), false,
         [](const BookSyncDto &dto, const BookSyncRecord &) { EXPECT_FALSE(dto.isPinned); }},
        {"missing createdAt", withoutKey(bookJson(), "createdAt"), true, {}},
        {"missing updateTime", withoutKey(bookJson(), "updateTime"), true, {}},
        {"null isDeleted", withKey(bookJson(), "isDeleted", nullptr), true, {}},
        {"isDeleted as a number", withKey(bookJson(), "isDeleted", 0), true, {}},
        {"title as a number", withKey(bookJson(), "title", 5), true, {}},
        {"unparsable time", withKey(bookJson(), "createdAt", "yesterday"), true, {}},
        {"time not a string", withKey(bookJson(), "lastReadAt", 12), true, {}},
        {"fractional cloudFileSize", withKey(bookJson(), "cloudFileSize", 1.5), true, {}},
        {"integer cloudFileSize", withKey(bookJson(), "cloudFileSize", 1200), false,
         [](const BookSyncDto &dto, const BookSyncRecord &) { EXPECT_EQ(dto.cloudFileSize, 1200); }},
    };
    for (const BookReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fails) {
            EXPECT_THROW(BookSyncDto::fromJson(c.json), SyncRecordError);
            continue;
        }
        const BookSyncDto dto = BookSyncDto::fromJson(c.json);
        c.check(dto, dto.toRecord(QStringLiteral("u1")));
    }
}

TEST(SyncRecords, TimesRoundTripThroughUtc)
{
    ScopedTimeZone zone("UTC-2"); // POSIX: two hours east of UTC
    // Built after the zone is set, so 09:30 is read at UTC+2 and the written text must be 09:30 -
    // 2 h = 07:30Z. The milliseconds are written even when they are zero.
    const QDateTime local(QDate(2024, 5, 1), QTime(9, 30), Qt::LocalTime);
    const QString written = SyncJson::writeTime(local);
    EXPECT_EQ(written, QStringLiteral("2024-05-01T07:30:00.000Z"));
    const std::optional<QDateTime> read = TimeUtils::parseIso8601Local(written);
    ASSERT_TRUE(read);
    // QDateTime compares instants, so 07:30 UTC would also equal local. The spec and the
    // wall-clock time are checked separately to prove that the result is in local time.
    EXPECT_EQ(read->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(*read, local);
    EXPECT_EQ(read->time(), QTime(9, 30));
}

TEST(SyncRecords, LenientTimeReader)
{
    ScopedTimeZone zone("UTC-2");
    // The forms with an offset come back to this instant: 11:30 at +02:00 is 09:30Z, and 07:30 at
    // -02 is 09:30Z as well.
    const QDateTime utc0930(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    struct Case
    {
        const char *text;
        // No value means that the reader must refuse the text.
        std::optional<QDateTime> expected;
    };
    // A fraction is read to the millisecond and further digits are dropped: .5 gives 500 ms,
    // .123456 gives 123 ms. A date alone is local midnight, here 22:00Z of the day before.
    const std::vector<Case> cases = {
        {"2024-05-01T09:30:00Z", utc0930},
        {"2024-05-01 09:30:00Z", utc0930},
        {"2024-05-01T09:30Z", utc0930},
        {"2024-05-01T09:30:00.5Z", utc0930.addMSecs(500)},
        {"2024-05-01T09:30:00.123456Z", utc0930.addMSecs(123)},
        {"2024-05-01T11:30:00+02:00", utc0930},
        {"2024-05-01T11:30:00+0200", utc0930},
        {"2024-05-01T07:30:00-02", utc0930},
        {"2024-05-01T11:30:00", utc0930},                      // local time, UTC+2
        {"2024-05-01", QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::LocalTime)},
        {"2024-13-01", std::nullopt},
        {"2024-05-01T25:00:00Z", std::nullopt},
        {"01/05/2024", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDateTime> read = TimeUtils::parseIso8601Local(QString::fromLatin1(c.text));
        // Asserted, not expected, so that c.expected holds a value whenever read does in the
        // branch below. A mismatch ends the whole test, not just this case.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read) {
            EXPECT_EQ(read->toUTC(), c.expected->toUTC());
        }
    }
}

// Comparing the dumped text pins the key order too, since ordered_json keeps keys in the order
// they were inserted. Fields without a value are written as null, not left out.
TEST(SyncRecords, BookWrittenWithEveryKeyInOrder)
{
    BookSyncRecord row;
    row.uuid = QStringLiteral("b1");
    // The user is set on the row but has no key in the expected text; it stays local.
    row.userId = QStringLiteral("u1");
    row.title = QStringLiteral("Title");
    row.author = QStringLiteral("Author");
    row.format = QStringLiteral("epub");
    row.createdAt = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
    // The 250 ms must appear as .250 and survive the way back; a writer that stops at whole
    // seconds would fail here.
    row.updateTime = QDateTime(QDate(2024, 3, 2), QTime(10, 0, 0, 250), Qt::UTC);
    row.progress = 0.5;
    row.rate = 4;
    row.cloudFileSize = 1200;
    row.isPinned = true;
    const std::string golden =
        R"({"uuid":"b1","title":"Title","author":"Author","description":null,"publisher":null,"publishDate":null,)"
        R"("language":null,"format":"epub","tags":null,"collection":null,"createdAt":"2024-03-01T10:00:00.000Z",)"
        R"("lastReadAt":null,"progress":0.5,"rate":4,"ttsLocation":null,"cloudFileId":null,"cloudFilePath":null,)"
        R"("cloudFileSize":1200,"cloudFileFormat":null,"cloudFileStatus":null,"updateTime":"2024-03-02T10:00:00.250Z",)"
        R"("isDeleted":false,"isPinned":true,"customTocJson":null})";
    EXPECT_EQ(BookSyncDto::fromRecord(row).toJson().dump(), golden);
    // And back: the row comes back whole for its user.
    BookSyncRecord back = BookSyncDto::fromJson(Json::parse(golden)).toRecord(QStringLiteral("u1"));
    row.isSynced = true;
    EXPECT_EQ(back.title, row.title);
    // Equality is by instant, so it does not matter whether the time read back is local or UTC.
    EXPECT_EQ(back.updateTime, row.updateTime);
    EXPECT_EQ(back.cloudFileSize, row.cloudFileSize);
    EXPECT_TRUE(back.isSynced);
}

TEST(SyncRecords, OtherRecordsWrittenInOrder)
{
    const QDateTime t(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
    HighlightSyncRecord h;
    h.uuid = QStringLiteral("h1");
    h.bookUuid = QStringLiteral("b1");
    h.contentId = QStringLiteral("ch1.xhtml");
    h.type = QStringLiteral("highlight");
    // The colour is text on both sides, so it is written in quotes although it looks like a
    // number.
    h.color = QStringLiteral("4294961979");
    h.startNodeId = QStringLiteral("ch1.xhtml_3");
    h.startOffset = 2;
    h.endNodeId = QStringLiteral("ch1.xhtml_3");
    h.endOffset = 9;
    h.createdAt = t;
    h.updateTime = t;
    EXPECT_EQ(HighlightSyncDto::fromRecord(h).toJson().dump(),
              R"({"uuid":"h1","bookUuid":"b1","pageNumber":null,"contentId":"ch1.xhtml","type":"highlight",)"
              R"("color":"4294961979","highlightedText":null,"noteContent":null,"startNodeId":"ch1.xhtml_3",)"
              R"("startOffset":2,"endNodeId":"ch1.xhtml_3","endOffset":9,"locationData":null,)"
              R"("createdAt":"2024-03-01T10:00:00.000Z","updateTime":"2024-03-01T10:00:00.000Z","isDeleted":false})");

    DictionaryLookupSyncRecord d;
    d.uuid = QStringLiteral("d1");
    d.term = QStringLiteral("猫");
    // The definition is JSON kept as text. It travels as a string with its inner quotes escaped,
    // not as a nested object.
    d.definitionJson = QStringLiteral("{\"a\":1}");
    d.createdAt = t;
    d.updateTime = t;
    // A deleted lookup is still written with all its keys; the flag alone marks the deletion.
    d.isDeleted = true;
    EXPECT_EQ(DictionaryLookupSyncDto::fromRecord(d).toJson().dump(),
              "{\"uuid\":\"d1\",\"term\":\"猫\",\"baseForm\":null,\"reading\":null,\"definitionJson\":\"{\\\"a\\\":1}\","
              "\"sourceLanguage\":null,\"targetLanguage\":null,\"contextJson\":null,"
              "\"createdAt\":\"2024-03-01T10:00:00.000Z\",\"updateTime\":\"2024-03-01T10:00:00.000Z\","
              "\"isDeleted\":true,\"source\":null}");

    BookOpLog op;
    op.id = QStringLiteral("op1");
    op.bookUuid = QStringLiteral("b1");
    op.userId = QStringLiteral("u1");
    op.fieldName = QStringLiteral("title");
    // The field value is JSON text too: the title New is stored with its own quotes, which are
    // escaped once more on the wire.
    op.fieldValue = QStringLiteral("\"New\"");
    op.updateTime = t;
    EXPECT_EQ(BookOpLogDto::fromRecord(op).toJson().dump(),
              R"({"id":"op1","bookUuid":"b1","fieldName":"title","fieldValue":"\"New\"","updateTime":"2024-03-01T10:00:00.000Z"})");
}

TEST(SyncRecords, MentionedBookUpdatedAtTravelsAsUpdateTime)
{
    // The two times differ, so a mix-up of createdAt and updatedAt would show in the text below.
    const QDateTime created(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
    const QDateTime updated(QDate(2024, 3, 5), QTime(8, 0), Qt::UTC);
    MentionedBook row;
    row.uuid = QStringLiteral("m1");
    row.userId = QStringLiteral("u1");
    row.titleKey = QStringLiteral("kokoro");
    row.displayTitle = QStringLiteral("Kokoro");
    row.status = QStringLiteral("favored");
    row.createdAt = created;
    row.updatedAt = updated;
    const Json json = MentionedBookSyncDto::fromRecord(row).toJson();
    EXPECT_EQ(json.dump(),
              R"({"uuid":"m1","titleKey":"kokoro","displayTitle":"Kokoro","sideTitle":null,"status":"favored",)"
              R"("recommendationText":null,"recommendationUpdatedAt":null,"linkedBookUuid":null,)"
              R"("createdAt":"2024-03-01T10:00:00.000Z","updateTime":"2024-03-05T08:00:00.000Z","isDeleted":false})");
    // Changes a copy, because the untouched json is needed again for the missing-key check at the
    // end.
    Json pulled = json;
    pulled["updateTime"] = "2024-04-01T00:00:00Z";
    const MentionedBook back = MentionedBookSyncDto::fromJson(pulled).toRecord(QStringLiteral("u2"));
    EXPECT_EQ(back.updatedAt.toUTC(), QDateTime(QDate(2024, 4, 1), QTime(0, 0), Qt::UTC));
    // The row was written for u1 and comes back for u2: the owner is whoever pulls, not something
    // in the object.
    EXPECT_EQ(back.userId, QStringLiteral("u2"));
    EXPECT_THROW(MentionedBookSyncDto::fromJson(withoutKey(json, "updateTime")), SyncRecordError);
}

TEST(SyncRecords, HighlightReadRules)
{
    const Json base = Json::parse(R"({"uuid": "h1", "type": "note", "createdAt": "2024-03-01T10:00:00Z",
                                      "updateTime": "2024-03-01T10:00:00Z", "isDeleted": false, "pageNumber": 4})");
    const HighlightSyncDto dto = HighlightSyncDto::fromJson(base);
    // Comparing the optional with 4 also fails when it is empty, so no separate check for a value
    // is needed.
    EXPECT_EQ(dto.pageNumber, 4);
    EXPECT_FALSE(dto.startOffset);
    // A fractional page is refused, not cut down as a book's rate is.
    EXPECT_THROW(HighlightSyncDto::fromJson(withKey(base, "pageNumber", 4.5)), SyncRecordError);
    EXPECT_THROW(HighlightSyncDto::fromJson(withoutKey(base, "type")), SyncRecordError);
    // Digits inside a string are not turned into a number.
    EXPECT_THROW(HighlightSyncDto::fromJson(withKey(base, "startOffset", "3")), SyncRecordError);
}

TEST(SyncRecords, AnswerObjects)
{
    // Missing or null records keys and serverSyncTime are well-formed.
    const Json noTime = SyncJson::parseAnswerObject(R"({"highlightSyncRecords": null})");
    EXPECT_TRUE(SyncJson::objectsOf(noTime, "highlightSyncRecords").empty());
    EXPECT_FALSE(SyncJson::optionalTime(noTime, "serverSyncTime"));
    const Json mixed = SyncJson::parseAnswerObject(R"({"bookSyncRecords": [1, {"uuid": "x"}, "y"],
                                                        "acceptedBookUuids": ["a", 7, null]})");
    // Entries that are not objects are skipped without an error: 1 and "y" go, the object with
    // uuid x stays.
    EXPECT_EQ(SyncJson::objectsOf(mixed, "bookSyncRecords").size(), 1u);
    // Strings are treated differently from objects: nothing is dropped, and other values become
    // their JSON text, so 7 gives "7" and null gives "null".
    EXPECT_EQ(SyncJson::stringsOf(mixed, "acceptedBookUuids"), QStringList({"a", "7", "null"}));
    EXPECT_TRUE(SyncJson::stringsOf(mixed, "acceptedBookOpIds").isEmpty());
    // Valid JSON with an array at the top fails with the same error type as text that is not JSON,
    // so a caller has one type to catch.
    EXPECT_THROW(SyncJson::parseAnswerObject("[1, 2]"), SyncRecordError);
    EXPECT_THROW(SyncJson::parseAnswerObject("not json"), SyncRecordError);
}
