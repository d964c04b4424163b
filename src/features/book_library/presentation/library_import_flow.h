#pragma once

#include "core/database/tables/book.h"
#include "features/books/book_import_failure.h"
#include "features/books/chosen_book_file.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AppLocalizations;
class LibraryImportBackend;
class QWidget;

// The library's import: the import button's file dialog and the window's
// drop both end in _handleImportFiles, which
//   1. applies the MOBI choice (ask with the prompt, always, never with a hint),
//   2. asks about each file that is already in the library (Skip / Continue Adding),
//   3. asks a signed-in user once whether new books go to the cloud,
//   4. hands the kept files to the background import; each imported book is
//      reported (bookImported, for the recently imported list) and uploaded
//      when automatic sync is on and the user is signed in,
//   5. shows the files that failed once the batch has ended: one snack bar
//      for the whole batch, so a refused book never goes unnoticed.
// Every step that would show something first checks that the host widget
// still exists; without it the flow stops (the cloud question is skipped).
//
// Dropped items are sorted first: only regular files named .epub, .mobi,
// .azw or .pdf (any case) are imported, the rest is counted and reported.
class LibraryImportFlow : public QObject
{
    Q_OBJECT
public:
    static inline const QStringList kBookExtensions = {QStringLiteral("epub"), QStringLiteral("mobi"),
                                                       QStringLiteral("azw"), QStringLiteral("pdf")};

    // The files the user picked, or none when the dialog was cancelled.
    using FilePicker = std::function<QCoro::Task<std::optional<std::vector<ChosenBookFile>>>(QWidget *parent)>;

    // Dropped paths sorted into book files (with their sizes) and the
    // number of items left out.
    struct DroppedItems
    {
        std::vector<ChosenBookFile> files;
        int ignored = 0;
        bool operator==(const DroppedItems &) const = default;
    };

    LibraryImportFlow(std::unique_ptr<LibraryImportBackend> backend, QWidget *host, QObject *parent = nullptr);
    ~LibraryImportFlow() override;

    LibraryImportBackend &backend() const { return *_backend; }
    // The widest the duplicate question's text grows before it wraps.
    static constexpr int kDuplicateTextMaxWidth = 520;
    // name with places to break added (zero-width spaces) inside words too
    // long for a line, so that a label can wrap it.
    static QString breakableName(const QString &name);

    // The file dialog by default (pickBookFiles).
    void setFilePicker(FilePicker picker) { _picker = std::move(picker); }
    // The system's file dialog for several books ("*.epub *.mobi *.azw *.pdf").
    static QCoro::Task<std::optional<std::vector<ChosenBookFile>>> pickBookFiles(QWidget *parent);

    // The import button's press: pick, mark the guidance task done, import.
    QCoro::Task<> pickAndImport();
    // The drop zone's callback: sorts the paths (sizes read on a worker),
    // reports ignored items, imports the rest.
    QCoro::Task<> importDroppedPaths(QStringList paths);
    // Reads the paths' kinds and sizes (blocking; run on a worker).
    static DroppedItems sortDroppedPaths(const QStringList &paths);
    // "Import failed: <error>" for one file; for several a heading and one
    // line per file with its name and error.
    static QString importFailuresMessage(const AppLocalizations *texts,
                                         const std::vector<BookImportFailure> &failures);
    // Imports that stopped because something could not be written, in plain
    // words: "<title> could not be imported." for each, then why ("The disk
    // is full. ..."); the other failures of the batch with their errors.
    // The second text is the technical one, for the Details control.
    static std::pair<QString, QString> importWriteFailuresMessage(const AppLocalizations &texts,
                                                                  const std::vector<BookImportFailure> &failures);

    QCoro::Task<> _handleImportFiles(std::vector<ChosenBookFile> files);
    QCoro::Task<std::vector<ChosenBookFile>> _filterMobiFilesByUserChoice(std::vector<ChosenBookFile> files);
    // The duplicate question; true for Continue Adding.
    QCoro::Task<bool> _askAddDuplicate(QString fileName, QString existingTitle);

signals:
    // A book of this screen's import arrived (newest last).
    void bookImported(const Book &book);
    // One run of _handleImportFiles ended (also when it stopped early).
    void importHandled();

private:
    // A write failure stays on screen until closed; other failures as
    // importFailuresMessage says.
    void _showImportFailures(const std::vector<BookImportFailure> &failures);
    QCoro::Task<> _uploadImported(Book book);
    std::function<void(const Book &)> _importedCallback();
    static QFuture<DroppedItems> _sortOnWorker(const QStringList &paths);
    bool _mounted() const { return !_host.isNull(); }

    std::unique_ptr<LibraryImportBackend> _backend;
    QPointer<QWidget> _host;
    FilePicker _picker;
};
