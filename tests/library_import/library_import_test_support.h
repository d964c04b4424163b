#pragma once

#include "core/utils/write_failure_error.h"
#include "features/book_library/presentation/library_import_backend.h"

#include <QApplication>
#include <QDialog>
#include <QHash>
#include <QUuid>
#include <QWidget>

#include <vector>

// The import flow's services without a book service: imports become books
// named after their files, duplicates and settings are what the test says.
class FakeImportBackend : public LibraryImportBackend
{
public:
    // Per file name: the title of the book the file duplicates.
    QHash<QString, QString> duplicates;
    // Per file name: the error its import fails with.
    QHash<QString, QString> failures;
    QSet<QString> damagedArchives; // of failures: no readable archive
    std::vector<std::vector<ChosenBookFile>> importBatches;
    std::vector<QString> uploaded; // book uuids
    QStringList duplicateChecks;
    // File names whose duplicate's library copy is damaged or missing: the
    // file mends it.
    QStringList damagedCopies;
    QStringList missingCopies;
    QStringList restored;
    // File names whose damaged copy cannot be written again: the error.
    QHash<QString, QString> restoreFailures;
    bool signedIn = false;
    std::optional<QString> token = QStringLiteral("token-1");
    MobiConversionChoice choice = MobiConversionChoice::ask;
    bool autoSync = false;
    bool asked = false;
    int settingsSyncs = 0;
    int guidanceCompletions = 0;

    std::vector<ChosenBookFile> imported() const
    {
        std::vector<ChosenBookFile> all;
        for (const auto &batch : importBatches)
            all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }

    QCoro::Task<std::optional<Book>> findDuplicateByMD5(ChosenBookFile file) override
    {
        duplicateChecks.append(file.name);
        if (!duplicates.contains(file.name))
            co_return std::nullopt;
        Book book;
        book.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        book.title = duplicates.value(file.name);
        co_return book;
    }
    QCoro::Task<RestoredCopy> restoreDamagedCopy(Book, ChosenBookFile file) override
    {
        if (restoreFailures.contains(file.name))
            throw WriteFailureError(WriteFailure{WriteFailure::Reason::diskFull, file.path,
                                                 restoreFailures.value(file.name)});
        const RestoredCopy how = damagedCopies.contains(file.name)   ? RestoredCopy::wasDamaged
                                 : missingCopies.contains(file.name) ? RestoredCopy::wasMissing
                                                                     : RestoredCopy::none;
        if (how != RestoredCopy::none)
            restored << file.name;
        co_return how;
    }
    QCoro::Task<std::vector<BookImportFailure>> importBooksInBackground(
        std::vector<ChosenBookFile> files, std::function<void(const Book &)> onImported) override
    {
        importBatches.push_back(files);
        std::vector<BookImportFailure> failed;
        for (const ChosenBookFile &file : files) {
            if (failures.contains(file.name)) {
                BookImportFailure failure{file.name, failures.value(file.name)};
                failure.damagedArchive = damagedArchives.contains(file.name);
                failed.push_back(failure);
                continue;
            }
            Book book;
            book.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            book.title = file.name;
            book.filePath = file.path;
            onImported(book);
        }
        co_return failed;
    }
    QCoro::Task<> syncBookToCloud(Book book, QString) override
    {
        uploaded.push_back(book.uuid);
        co_return;
    }
    bool isSignedIn() const override { return signedIn; }
    QCoro::Task<std::optional<QString>> getIdToken() override { co_return token; }
    MobiConversionChoice mobiConversionChoice() const override { return choice; }
    QCoro::Task<> setMobiConversionChoice(MobiConversionChoice value) override
    {
        choice = value;
        co_return;
    }
    bool autoCloudSync() const override { return autoSync; }
    bool isAskedAutoCloudSync() const override { return asked; }
    QCoro::Task<> recordAutoCloudSyncAnswer(bool yes) override
    {
        asked = true;
        if (yes) {
            autoSync = true;
            ++settingsSyncs;
        }
        co_return;
    }
    void completeImportGuidance() override { ++guidanceCompletions; }
};

// The visible top-level dialog of type T with that object name (any name
// when empty), or null.
template<typename T = QDialog>
T *visibleDialog(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<T *>(widget);
        if (dialog && (name.isEmpty() || widget->objectName() == name) && widget->isVisible())
            return dialog;
    }
    return nullptr;
}
