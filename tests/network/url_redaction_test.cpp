/*
 * Checks that the URL a request offers for logs, and the error text of a failed fetch, keep the
 * host and path but lose the query, which here carries a key.
 */
#include "core/network/http_exception.h"
#include "core/network/network_http_client.h"
#include "support/task_outcome.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlRedaction, LoggableUrlDropsQueryAndUserInfo)
{
    HttpRequest request;
    request.url = QUrl(QStringLiteral("https://user:pw@example.com/v1beta/models?key=SECRET#frag"));
    EXPECT_EQ(request.loggableUrl(), QStringLiteral("https://example.com/v1beta/models"));
    EXPECT_EQ(request.redactUrl(QStringLiteral("Error transferring ") + request.url.toString() + " - refused"),
              QStringLiteral("Error transferring https://example.com/v1beta/models - refused"));
}

TEST(UrlRedaction, TransportErrorsNeverRepeatTheQuery)
{
    NetworkHttpClient client;
    HttpRequest request;
    // The test counts on nothing listening on port 1, so the fetch ends in a transport error that
    // mentions this URL.
    request.url = QUrl(QStringLiteral("http://127.0.0.1:1/models?key=SECRET-KEY"));
    const auto outcome = awaitOutcome(client.fetch(request));
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.error->contains(QStringLiteral("SECRET"))) << outcome.error->toStdString();
    EXPECT_TRUE(outcome.error->contains(QStringLiteral("127.0.0.1:1/models")));
}

} // namespace
