#pragma once

#include <QtGlobal>

// The account's usage counters: cloud storage and sync data in bytes, the
// number of cloud books, and the daily and weekly allowances of the
// service's AI, cloud embeddings and translation characters. The back end
// reports a signed-in user's figures; a guest (and every window before
// those arrive, and after sign-out) has the guest figures: nothing used,
// every allowance at its guest limit.
struct AccountUsage
{
    // Guest limits: what the library shows before an account's own figures
    // are known.
    static constexpr qint64 kGuestMaxBytes = 500LL * 1024 * 1024;  // 500 MiB of book files
    static constexpr qint64 kGuestDbMaxBytes = 50LL * 1024 * 1024; // 50 MiB of synced records
    static constexpr qint64 kGuestMaxBooks = 50;
    static constexpr qint64 kGuestAiCreditsLimit = 20;
    static constexpr qint64 kGuestAiCreditsLimitWeek = 100;
    static constexpr qint64 kGuestEmbeddingCreditsLimit = 200;
    static constexpr qint64 kGuestEmbeddingCreditsLimitWeek = 1000;
    static constexpr qint64 kGuestDeeplCharsLimit = 5000;
    static constexpr qint64 kGuestDeeplCharsLimitWeek = 25000;

    qint64 usedBytes = 0;
    qint64 maxBytes = kGuestMaxBytes;
    qint64 dbUsedBytes = 0;
    qint64 dbMaxBytes = kGuestDbMaxBytes;
    qint64 usedBooks = 0;
    qint64 maxBooks = kGuestMaxBooks;
    qint64 aiCreditsRemaining = kGuestAiCreditsLimit;
    qint64 aiCreditsLimit = kGuestAiCreditsLimit;
    qint64 aiCreditsRemainingWeek = kGuestAiCreditsLimitWeek;
    qint64 aiCreditsLimitWeek = kGuestAiCreditsLimitWeek;
    qint64 embeddingCreditsRemaining = kGuestEmbeddingCreditsLimit;
    qint64 embeddingCreditsLimit = kGuestEmbeddingCreditsLimit;
    qint64 embeddingCreditsRemainingWeek = kGuestEmbeddingCreditsLimitWeek;
    qint64 embeddingCreditsLimitWeek = kGuestEmbeddingCreditsLimitWeek;
    qint64 deeplCharsRemaining = kGuestDeeplCharsLimit;
    qint64 deeplCharsLimit = kGuestDeeplCharsLimit;
    qint64 deeplCharsRemainingWeek = kGuestDeeplCharsLimitWeek;
    qint64 deeplCharsLimitWeek = kGuestDeeplCharsLimitWeek;

    static AccountUsage guest() { return {}; }

    // Amount used of an allowance: limit minus remaining, within 0..limit
    // (0 for a limit of 0 or less).
    static qint64 used(qint64 limit, qint64 remaining)
    {
        if (limit <= 0)
            return 0;
        return qBound<qint64>(0, limit - remaining, limit);
    }

    bool operator==(const AccountUsage &) const = default;
};
