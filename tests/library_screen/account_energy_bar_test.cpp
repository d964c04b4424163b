// The account usage card: colour thresholds, the storage pair in MB, the
// quota texts, the labels per language, the signed-out hint and the bar
// without a limit.
#include "core/database/app_database.h"
#include "core/network/signed_in_account.h"
#include "core/theme/app_theme.h"
#include "features/book_library/presentation/widgets/account_energy_bar.h"
#include "features/book_library/presentation/widgets/fancy_progress_bar.h"
#include "features/books/book_service.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "support/widget_snapshot.h"

#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class TestAccount final : public SignedInAccount
{
public:
    // Set this before Card::make() when a test needs the signed-out card.
    bool signedIn = true;
    bool isSignedIn() const override { return signedIn; }
    std::optional<QString> userId() const override { return QStringLiteral("u1"); }
    QCoro::Task<std::optional<QString>> getIdToken() override { co_return std::nullopt; }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

// Everything one usage card needs. Members are built in the order written and destroyed in
// reverse, so keep that order: the database file lies in dir, and books refers to db.
struct Card
{
    QTemporaryDir dir;
    AppDatabase db{QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite")))};
    BookService books{db, dir.path()};
    TestAccount account;
    QWidget host;

    explicit Card(const char *language = "en")
    {
        // The language belongs to the host, the parent of the bar that make() builds, so it has to
        // be attached before then.
        AppLocalizations::attach(&host, &lookupAppLocalizations(AppLocale::parse(QString::fromLatin1(language))));
        host.resize(320, 200);
    }
    // The bar has two owners, the returned pointer and its Qt parent host. Let the pointer go
    // before the Card, as the tests do by declaring it second; otherwise host deletes the bar
    // first and the pointer deletes it again.
    std::unique_ptr<AccountEnergyBar> make()
    {
        auto bar = std::make_unique<AccountEnergyBar>(&books, &account, &host);
        bar->setFixedWidth(300);
        return bar;
    }
};

TEST(AccountEnergyBar, ColourThresholdsAreStrict)
{
    const QColor base(0x12, 0x34, 0x56);
    struct Case
    {
        double fraction;
        QColor expected;
    };
    // Each threshold is tested on both sides: exactly 0.6 keeps the base colour and exactly 0.85
    // is still orange, so the colour changes only above the limit.
    for (const Case &c : {Case{0.6, base}, Case{0.61, AccountEnergyBar::orangeAccent},
                          Case{0.85, AccountEnergyBar::orangeAccent}, Case{0.86, AccountEnergyBar::redAccent},
                          Case{1.0, AccountEnergyBar::redAccent}, Case{0.0, base}})
        EXPECT_EQ(AccountEnergyBar::barColor(base, c.fraction), c.expected) << c.fraction;
    EXPECT_EQ(AccountEnergyBar::barColor(base, std::nullopt), base);
    // A limit of 0 gives no fraction instead of a division by zero, and barColor then keeps the
    // base colour.
    EXPECT_EQ(AccountEnergyBar::fraction(3, 0), std::nullopt);
    EXPECT_EQ(AccountEnergyBar::fraction(120, 100), 1.0) << "over the limit clamps to full";
    EXPECT_EQ(AccountEnergyBar::fraction(-5, 100), 0.0);
}

TEST(AccountEnergyBar, StoragePairInMegabytes)
{
    // One MB is 1048576 bytes, so 52428800 is 50.0. The used side rounds up to the next tenth: a
    // single byte shows as 0.1, not 0.0.
    EXPECT_EQ(AccountEnergyBar::_formatStoragePairMB(1, 52428800), "0.1/50.0 MB");
    EXPECT_EQ(AccountEnergyBar::_formatStoragePairMB(0, 52428800), "0.0/50.0 MB");
    // A negative count is shown as zero.
    EXPECT_EQ(AccountEnergyBar::_formatStoragePairMB(-3, 52428800), "0.0/50.0 MB");
    EXPECT_EQ(AccountEnergyBar::_formatStoragePairMB(1048576, 1572864), "1.0/1.5 MB");
    // One byte over a full MB already moves the figure from 1.0 to 1.1.
    EXPECT_EQ(AccountEnergyBar::_formatStoragePairMB(1048577, 0), "1.1/0.0 MB");
}

TEST(AccountEnergyBar, RowsShowTheServiceFigures)
{
    Card card;
    AccountUsage usage;
    usage.usedBytes = 1;
    usage.maxBytes = 52428800;
    usage.usedBooks = 3;
    usage.maxBooks = 0; // no limit: the gradient bar
    usage.dbUsedBytes = 0;
    usage.dbMaxBytes = 52428800;
    // The service gives what remains, while the rows show what is used: 20 - 17 = 3.
    usage.aiCreditsLimit = 20;
    usage.aiCreditsRemaining = 17;
    usage.aiCreditsLimitWeek = 0; // no weekly part
    usage.embeddingCreditsLimit = 20;
    usage.embeddingCreditsRemaining = 17;
    usage.embeddingCreditsLimitWeek = 60;
    usage.embeddingCreditsRemainingWeek = 50;
    usage.deeplCharsLimit = 100;
    usage.deeplCharsRemaining = 14; // 86 % used
    usage.deeplCharsLimitWeek = 0;
    // Set before make(), as the test checks the rows without running the event loop.
    card.books.setUsage(usage);
    auto bar = card.make();
    ASSERT_FALSE(bar->isSignedOutHint());
    EXPECT_EQ(bar->rowLabel(AccountEnergyBar::storageRow), "Storage");
    EXPECT_EQ(bar->rowValue(AccountEnergyBar::storageRow), "0.1/50.0 MB");
    EXPECT_EQ(bar->rowValue(AccountEnergyBar::databaseRow), "0.0/50.0 MB");
    EXPECT_EQ(bar->rowValue(AccountEnergyBar::booksRow), "3/0 books");
    EXPECT_FALSE(bar->rowBar(AccountEnergyBar::booksRow)->fraction()) << "limit 0: the gradient bar";
    EXPECT_EQ(bar->rowBar(AccountEnergyBar::booksRow)->color(), AppTheme::of(bar.get()).colorScheme.tertiary);
    EXPECT_EQ(bar->rowValue(AccountEnergyBar::aiCreditsRow), "3/20 requests");
    // The weekly part appears because its limit is not 0: 60 - 50 = 10 used.
    EXPECT_EQ(bar->rowValue(AccountEnergyBar::embeddingRow), QStringLiteral("day: 3/20 · week: 10/60 credits"));
    EXPECT_EQ(bar->rowValue(AccountEnergyBar::translationRow), "86/100 chars");
    // 86 of 100 is 0.86, just past the 0.85 threshold.
    EXPECT_EQ(bar->rowBar(AccountEnergyBar::translationRow)->color(), AccountEnergyBar::redAccent);
    EXPECT_DOUBLE_EQ(*bar->rowBar(AccountEnergyBar::aiCreditsRow)->fraction(), 0.15);
    card.host.show();
    saveWidgetSnapshot(bar.get(), QStringLiteral("account_energy_bar"));
}

TEST(AccountEnergyBar, LabelsFollowTheLanguage)
{
    struct Case
    {
        const char *language;
        const char *storage;
        const char *books;
        const char *database;
    };
    // French expects the English words, and zh-Hant the same text as zh.
    for (const Case &c : {Case{"fr", "Storage", "Books", "Database"}, Case{"zh", "存储", "图书", "数据库"},
                          Case{"zh-Hant", "存储", "图书", "数据库"}, Case{"ja", "ストレージ", "書籍", "データベース"}}) {
        Card card(c.language);
        auto bar = card.make();
        EXPECT_EQ(bar->rowLabel(AccountEnergyBar::storageRow), QString::fromUtf8(c.storage)) << c.language;
        EXPECT_EQ(bar->rowLabel(AccountEnergyBar::booksRow), QString::fromUtf8(c.books)) << c.language;
        EXPECT_EQ(bar->rowLabel(AccountEnergyBar::databaseRow), QString::fromUtf8(c.database)) << c.language;
    }
}

TEST(AccountEnergyBar, SignedOutShowsTheHint)
{
    Card card;
    card.account.signedIn = false;
    auto bar = card.make();
    ASSERT_TRUE(bar->isSignedOutHint());
    EXPECT_EQ(bar->hintLabel()->text(), "Sign in to sync your books to the cloud and backup library.");
    // With the hint shown there is no storage row, so its bar is null; check isSignedOutHint()
    // before using a row's bar.
    EXPECT_FALSE(bar->rowBar(AccountEnergyBar::storageRow));
    card.host.show();
    saveWidgetSnapshot(bar.get(), QStringLiteral("account_energy_bar_signed_out"));
}

} // namespace
