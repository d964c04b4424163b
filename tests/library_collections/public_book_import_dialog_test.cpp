// The progress dialog of opening a public catalogue's work.
#include "core/theme/app_theme.h"
#include "features/books/public_import/public_book_import_canceled_exception.h"
#include "features/books/public_import/public_book_import_dialog.h"
#include "features/books/public_import/public_book_import_progress_holder.h"
#include "support/widget_snapshot.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

TEST(PublicBookImportDialog, FormatBytes)
{
    // Kilobytes have a decimal here and zero reads 0 B, unlike on the catalogue page: 1536 / 1024
    // gives 1.5 KB. The unit changes exactly at 1024, so 1023 is still in bytes.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {3145728, "3.0 MB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(PublicBookImportDialog::formatBytes(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(PublicBookImportDialog, FollowsItsProgressAndOnlyItsCloseButtonCancels)
{
    // The dialog is given a pointer to this holder, which is therefore declared first and outlives
    // it.
    PublicBookImportProgressHolder progress(PublicBookImportProgress{0.0, QStringLiteral("Initializing..."), {}});
    int cancels = 0;
    QWidget host;
    host.resize(700, 500);
    AppTheme::apply(&host, AppTheme::light());
    host.show();
    auto *dialog = new PublicBookImportDialog(QStringLiteral("羅生門"), QStringLiteral("芥川 竜之介"), &progress,
                                              [&cancels] { ++cancels; }, &host);
    dialog->show();
    EXPECT_EQ(dialog->heading(), QStringLiteral("Importing book to library..."));
    EXPECT_EQ(dialog->title(), QStringLiteral("羅生門"));
    EXPECT_EQ(dialog->author(), QStringLiteral("芥川 竜之介"));
    EXPECT_EQ(dialog->message(), QStringLiteral("Initializing..."));
    EXPECT_EQ(dialog->fraction(), std::optional<double>(0.0));
    EXPECT_EQ(dialog->closeButton()->toolTip(), QStringLiteral("Close"));

    QSignalSpy changes(&progress, &PublicBookImportProgressHolder::changed);
    // The second of these equal values matches what the holder already has, so it sends no signal
    // and the spy stays at 1.
    progress.setValue({0.5, QStringLiteral("Downloading..."), QStringLiteral("1.5 KB / 3.0 KB")});
    progress.setValue({0.5, QStringLiteral("Downloading..."), QStringLiteral("1.5 KB / 3.0 KB")});
    EXPECT_EQ(changes.count(), 1) << "only a change notifies";
    EXPECT_EQ(dialog->message(), QStringLiteral("Downloading..."));
    EXPECT_EQ(dialog->detail(), QStringLiteral("1.5 KB / 3.0 KB"));
    EXPECT_EQ(dialog->fraction(), std::optional<double>(0.5));
    QTest::qWait(20);
    saveWidgetSnapshot(dialog, "public_import_dialog_detail");

    progress.setValue({std::nullopt, QStringLiteral("Downloading..."), QStringLiteral("2.0 KB")});
    EXPECT_FALSE(dialog->fraction()) << "no length: indeterminate";
    QTest::qWait(120);
    saveWidgetSnapshot(dialog, "public_import_dialog_indeterminate");
    AppTheme::apply(&host, AppTheme::dark());
    QTest::qWait(20);
    saveWidgetSnapshot(dialog, "public_import_dialog_indeterminate_dark");

    // QDialog turns Escape into a call of reject(), so this and the next line test the same path,
    // once from the keyboard and once from code.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible()) << "neither Escape nor a close request dismisses it";
    EXPECT_EQ(cancels, 0);
    dialog->closeButton()->click();
    EXPECT_EQ(cancels, 1);
    // finish() hides the dialog where reject() did not, so the code that runs the import decides
    // when it goes.
    dialog->finish();
    EXPECT_FALSE(dialog->isVisible());
    // Deleting a child takes it off its parent's list, so host does not delete it again at the end
    // of the test.
    delete dialog;
}

TEST(PublicBookImportDialog, CancelTextIsFixed)
{
    // what() returns a C string, so the characters are compared; EXPECT_EQ would compare the two
    // addresses.
    EXPECT_STREQ(PublicBookImportCanceledException().what(), "Import canceled by user");
}
