/*
 * Pins the exact output of the small hash, uuid and time helpers. Digests are compared with
 * well-known test vectors, uuids by their form and by 200 draws without a repeat, and times by
 * fixed values and a table of accepted and refused ISO 8601 texts. Bad input is answered with an
 * empty string, false or an empty optional, not with an exception.
 */
#include "core/utils/hash_utils.h"
#include "core/utils/time_utils.h"
#include "core/utils/uuid_utils.h"

#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

TEST(HashUtilsTest, KnownVectorsInLowerCaseHex)
{
    EXPECT_EQ(HashUtils::sha256Hex(QByteArray()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(HashUtils::sha256Hex(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(HashUtils::md5Hex(QByteArray("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // Text is hashed as UTF-8.
    EXPECT_EQ(HashUtils::sha256Hex(QStringLiteral("草")), HashUtils::sha256Hex(QStringLiteral("草").toUtf8()));
    // A file that cannot be read gives no digest, which differs from the digest of empty content.
    EXPECT_EQ(HashUtils::md5HexOfFile(QStringLiteral("/nonexistent/file")), QString());
}

TEST(UuidUtilsTest, VersionFourLowerCaseAndUnique)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = UuidUtils::v4();
        // Asserted, since the fixed positions read below exist only in a well-formed id.
        ASSERT_TRUE(UuidUtils::isUuid(id)) << id.toStdString();
        EXPECT_EQ(id, id.toLower());
        // Index 14 is the version digit; index 19 holds the variant, whose top bits 10 allow only
        // 8, 9, a or b.
        EXPECT_EQ(id.at(14), QLatin1Char('4'));
        EXPECT_TRUE(QStringLiteral("89ab").contains(id.at(19)));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
    EXPECT_FALSE(UuidUtils::isUuid(QStringLiteral("not-a-uuid")));
    // A uuid names a book folder: nothing may trail it, not even a newline.
    EXPECT_FALSE(UuidUtils::isUuid(UuidUtils::v4() + QLatin1Char('\n')));
    EXPECT_FALSE(UuidUtils::isUuid(QLatin1Char('/') + UuidUtils::v4()));
}

TEST(TimeUtilsTest, UnixSecondsAndIso8601)
{
    const QDateTime t(QDate(2024, 5, 1), QTime(12, 34, 56, 789), Qt::UTC);
    EXPECT_EQ(TimeUtils::toUtcIso8601(t), QStringLiteral("2024-05-01T12:34:56.789Z"));
    // The 789 ms are cut off, not rounded up to 1714566897, so the way back lands exactly 789 ms
    // earlier.
    EXPECT_EQ(TimeUtils::toUnixSeconds(t), 1714566896);
    EXPECT_EQ(TimeUtils::fromUnixSeconds(1714566896), t.addMSecs(-789));

    struct Case
    {
        const char *text;
        // Empty marks a text that must be refused.
        std::optional<qint64> msecs;
    };
    // The +02:00 entry is the same instant as 12:34:56Z: 14:34:56 minus two hours.
    const Case cases[] = {
        {"2024-05-01T12:34:56.789Z", 1714566896789},
        {"2024-05-01T12:34:56Z", 1714566896000},
        {"2024-05-01T14:34:56+02:00", 1714566896000},
        {"2024-05-01T12:34:56", 1714566896000}, // no zone: UTC
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto parsed = TimeUtils::parseIso8601(QString::fromLatin1(c.text));
        if (!c.msecs) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), *c.msecs) << c.text;
    }
}

} // namespace
