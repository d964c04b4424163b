/*
 * Runs the message inbox service against a local HTTP server, a preferences file in a temporary
 * folder and a fake clock. Each test sets the server's answer, awaits a refresh, and compares the
 * unseen list it returns with the full list, the unread count and the change signal. Seen ids live
 * in the preferences store, so tests write and read them there directly. Failures must surface as
 * task errors and leave the earlier list in place.
 */
#include "core/network/client_headers.h"
#include "features/notifications/message_inbox_service.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <nlohmann/json.hpp>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Keeps the order of the messages, so comparing the ids checks the sorting as well as the content.
QList<qint64> ids(const QList<PublicMessage> &messages)
{
    QList<qint64> result;
    for (const PublicMessage &message : messages)
        result.append(message.id);
    return result;
}

class MessageInboxServiceTest : public ::testing::Test
{
protected:
    MessageInboxServiceTest()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
    {
        BackendEndpoints endpoints;
        endpoints.apiBaseUrl = server.baseUrl().toString();
        service = std::make_unique<MessageInboxService>(preferences, endpoints, clientHeaders, clock);
    }

    void serve(const QByteArray &body, int status = 200)
    {
        // The old route is dropped first so that a second call within a test replaces the earlier
        // answer.
        server.clearRoutes();
        server.on("GET", "/v1/public/messages", FakeResponse::json(status, body));
    }

    QList<PublicMessage> refresh()
    {
        const auto outcome = awaitOutcome(service->refresh());
        // The streamed text is evaluated only when the check fails, so the empty error is not
        // dereferenced on success.
        EXPECT_FALSE(outcome.error) << outcome.error->toStdString();
        return outcome.value.value_or(QList<PublicMessage>());
    }

    // Members are built in the order declared, and the preferences path is made from this folder,
    // so it must stay above preferences.
    TempDocuments home;
    FakeHttpServer server;
    // Later than the valid dates in the test bodies, so a message dated by this clock sorts ahead
    // of them.
    FakeClock clock{QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC)};
    PreferencesStore preferences;
    ClientHeaders clientHeaders{[] { return ClientHeaders::AppInfo{QStringLiteral("2.0.0"), QStringLiteral("5")}; }};
    // Declared last so that it is destroyed first, before the store, headers and clock it was
    // given.
    std::unique_ptr<MessageInboxService> service;
};

// The server order is 1, 3, 2 while the dates call for 3, 2, 1, so an unsorted result would fail.
const QByteArray threeMessages = R"([
  {"id": 1, "title": "Welcome", "content": "Hello", "created_at": "2025-01-01T08:00:00Z"},
  {"id": 3, "title": "Newest", "content": "Fresh", "created_at": "2025-03-07T09:05:00Z"},
  {"id": 2, "title": "Middle", "content": "Between", "created_at": "2025-02-01T10:00:00Z"}
])";

TEST_F(MessageInboxServiceTest, RefreshSortsNewestFirstAndSendsClientHeadersOnly)
{
    serve(threeMessages);
    QSignalSpy changed(service.get(), &MessageInboxService::changed);

    const QList<PublicMessage> unseen = refresh();
    EXPECT_EQ(ids(unseen), (QList<qint64>{3, 2, 1}));
    EXPECT_EQ(ids(service->messages()), (QList<qint64>{3, 2, 1}));
    EXPECT_EQ(service->unreadCount(), 3);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(unseen.first().createdAt, QDateTime(QDate(2025, 3, 7), QTime(9, 5), Qt::UTC));

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.path, QStringLiteral("/v1/public/messages"));
    EXPECT_EQ(request.headers.value("x-client-platform"), QStringLiteral("macOS"));
    // Version and build number are joined with a plus sign: \"2.0.0\" and \"5\" give \"2.0.0+5\".
    EXPECT_EQ(request.headers.value("x-client-version"), QStringLiteral("2.0.0+5"));
    EXPECT_FALSE(request.headers.contains("authorization"));
}

TEST_F(MessageInboxServiceTest, SeenIdsPersistAndFilterTheUnseenList)
{
    serve(threeMessages);
    // Ids are stored as text. The service already exists here, so it has to pick up the stored ids
    // after construction. Id 99 matches no message and must not lower the count: 3 messages less
    // id 2 leaves 2 unread.
    preferences.setStringList(MessageInboxService::seenIdsKey, {QStringLiteral("2"), QStringLiteral("99")});

    // Two refreshes without markSeen answer the same.
    EXPECT_EQ(ids(refresh()), (QList<qint64>{3, 1}));
    EXPECT_EQ(ids(refresh()), (QList<qint64>{3, 1}));
    EXPECT_EQ(service->unreadCount(), 2);

    QSignalSpy changed(service.get(), &MessageInboxService::changed);
    awaitOutcome(service->markSeen(refresh()));
    EXPECT_EQ(service->unreadCount(), 0);
    // A lower bound, because the spy also covers the refresh made for the argument.
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(refresh().isEmpty());
    // Seen messages leave the unseen list but stay in the full one.
    EXPECT_EQ(service->messages().size(), 3);

    // Ids the back end no longer lists are kept.
    const QStringList stored = preferences.getStringList(MessageInboxService::seenIdsKey).value_or(QStringList());
    // Compared as sets, since the order in which ids are stored does not matter.
    EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()),
              (QSet<QString>{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("99")}));
}

TEST_F(MessageInboxServiceTest, MarkAllSeenAndEmptyMarkSeen)
{
    serve(threeMessages);
    refresh();
    awaitOutcome(service->markSeen({}));
    // Marking nothing must not even create the key with an empty list.
    EXPECT_FALSE(preferences.contains(MessageInboxService::seenIdsKey));
    awaitOutcome(service->markAllSeen());
    EXPECT_EQ(service->unreadCount(), 0);
    EXPECT_EQ(preferences.getStringList(MessageInboxService::seenIdsKey)->size(), 3);
}

TEST_F(MessageInboxServiceTest, MalformedElementIsSkippedAndTheRestKept)
{
    // An id that is missing, text or fractional drops the element, as does a title of the wrong
    // type. A missing or null text field is accepted and reads as empty, so 1 and 5 remain.
    serve(R"([
      {"id": 1, "title": "Good", "created_at": "2025-01-01T08:00:00Z"},
      {"title": "No id"},
      {"id": "7", "title": "Id as text"},
      {"id": 2.5, "title": "Fractional id"},
      {"id": 4, "title": 12},
      "not an object",
      {"id": 5, "title": null, "content": null, "created_at": "2025-02-01T08:00:00Z"}
    ])");
    const QList<PublicMessage> unseen = refresh();
    EXPECT_EQ(ids(unseen), (QList<qint64>{5, 1}));
    EXPECT_EQ(unseen.first().title, QString());
    EXPECT_EQ(unseen.first().content, QString());
}

TEST_F(MessageInboxServiceTest, MissingOrBadDateSortsAsNowAndZoneLessTimeStaysLocal)
{
    serve(R"([
      {"id": 1, "created_at": "2025-01-01T08:00:00Z"},
      {"id": 2},
      {"id": 3, "created_at": "yesterday"},
      {"id": 4, "created_at": "2025-05-01T10:00:00"}
    ])");
    const QList<PublicMessage> unseen = refresh();
    // Ids 2 and 3 both take the clock's time and keep their server order; then come May and
    // January. Index 2 below is therefore id 4.
    EXPECT_EQ(ids(unseen), (QList<qint64>{2, 3, 4, 1}));
    EXPECT_EQ(unseen[0].createdAt, clock.now());
    EXPECT_EQ(unseen[2].createdAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(unseen[2].createdAt.time(), QTime(10, 0));
}

TEST_F(MessageInboxServiceTest, FailedFetchRaisesAndChangesNothing)
{
    serve(threeMessages);
    refresh();
    // Attached after the good refresh, so it counts only signals sent by the failing ones.
    QSignalSpy changed(service.get(), &MessageInboxService::changed);

    serve(R"({"error":"down"})", 503);
    const auto failed = awaitOutcome(service->refresh());
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, QStringLiteral("Failed to fetch public messages: 503"));

    serve("not json");
    EXPECT_TRUE(awaitOutcome(service->refresh()).error);
    // Valid JSON, but the list must be the top-level value, so an object around it is an error.
    serve(R"({"messages": []})");
    EXPECT_TRUE(awaitOutcome(service->refresh()).error);

    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(service->messages().size(), 3);
}

TEST_F(MessageInboxServiceTest, UnreachableBackEndRaises)
{
    BackendEndpoints endpoints;
    {
        FakeHttpServer gone;
        // The address is copied out while the server lives; after the block nothing should answer
        // there.
        endpoints.apiBaseUrl = gone.baseUrl().toString();
    }
    MessageInboxService offline(preferences, endpoints, clientHeaders, clock);
    EXPECT_TRUE(awaitOutcome(offline.refresh()).error);
    EXPECT_EQ(offline.unreadCount(), 0);
}

} // namespace
