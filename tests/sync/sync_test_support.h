/*
 * Gives the sync tests an account whose answers are plain fields they can change mid-test, and
 * helpers that turn requests recorded by the fake server into a parsed body or a list of paths.
 */
#pragma once

#include "core/database/app_database.h"
#include "core/network/network_http_client.h"
#include "core/network/signed_in_account.h"
#include "features/sync/local_sync_service.h"
#include "database/database_test_support.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/fake_timer_source.h"
#include "support/task_outcome.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

// A signed-in account with a fixed user and token.
class FixedAccount final : public SignedInAccount
{
public:
    bool signedIn = true;
    std::optional<QString> user = QStringLiteral("u1");
    std::optional<QString> token = QStringLiteral("tok");
    int tokenRequests = 0;

    bool isSignedIn() const override { return signedIn; }
    std::optional<QString> userId() const override { return user; }
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        // Counts every request, also one answered without a token.
        ++tokenRequests;
        const std::optional<QString> copy = token; // co_return of a member would move it out
        co_return copy;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

inline nlohmann::ordered_json bodyOf(const RecordedRequest &request)
{
    // The ordered type keeps the keys as they were sent. A body that is not JSON, an empty one
    // included, throws.
    return nlohmann::ordered_json::parse(request.body.toStdString());
}

// Keeps the order of the requests, so a test can compare the whole sequence at once.
inline QStringList pathsOf(const QList<RecordedRequest> &requests)
{
    QStringList paths;
    for (const RecordedRequest &request : requests)
        paths << request.path;
    return paths;
}
