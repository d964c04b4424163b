// quorvel-bookctl catalog aozora install --resource-host URL | uninstall | count | latest
//                 | search [QUERY] [--length mini|short|medium|long] | get WORK_ID   [--documents DIR]
// quorvel-bookctl catalog gutenberg install --resource-host URL | uninstall | categories | bookshelves
//                 | get ID | search [QUERY] [--language CODE] [--category TERM] [--bookshelf TERM]
//                   [--downloads 0|1000|10000|50000] [--format epub|html|text/plain|mobipocket]
//                   [--page N] [--admin]   [--documents DIR]
//
// Drives the public catalogues. Every failure prints {"ok": false, "error"}
// and exits 1; the installation prints one line per progress record and
// then {"ok", "error"}.

#include "bookctl/bookctl_command.h"

#include "core/network/backend_endpoints.h"
#include "services/asset_manager.h"
#include "core/utils/clock.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "platform/platform_folders.h"
#include "platform/preferences_store.h"
#include "core/utils/task_wait.h"

#include <QDir>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <optional>

// Turns the words after "catalog" into one operation on a public-domain catalogue and prints the
// result as JSON records. runCatalog picks the catalogue by the first word, then runAozora or
// runGutenberg takes the options out, builds a service on throwaway preferences, checks the
// remaining words and runs the action. The services work through coroutines: capture and
// captureVoid turn a thrown exception into text, and the run overloads wait for them from plain
// code. Install and uninstall act on the service directly, while the reading actions first need a
// successful initialize(). Exit code 2 means wrong words, 1 a reported failure and 0 a printed
// answer.
int runCatalogOpen(const QStringList &arguments); // catalog_open_command.cpp

namespace {

// The words were wrong: the tool prints the usage.
int catalogUsage()
{
    // Nothing is printed here. Code 2 keeps wrong words apart from the 1 that printOutcome returns
    // when the work itself failed.
    return 2;
}

// An empty text becomes JSON null, so a reader of the output need not tell "" from a missing
// value. printOutcome relies on this to print "error": null on success.
nlohmann::ordered_json textOrNull(const QString &value)
{
    // Both arms are spelled out as JSON values because the conditional operator needs one common
    // type.
    return value.isEmpty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value.toStdString());
}

// Only a missing number becomes null; a stored 0 is printed as 0.
nlohmann::ordered_json numberOrNull(const std::optional<qint64> &value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Shapes one work for search, latest and get alike, so a change of a key here shows in all three.
// Fields that may be empty go through textOrNull or numberOrNull; workId and authorLabel are
// printed as they are, even when empty.
nlohmann::ordered_json workJson(const AozoraBook &book)
{
    // Started as an array so that a work without authors prints [] and not null.
    nlohmann::ordered_json authors = nlohmann::ordered_json::array();
    for (const QString &author : book.authors)
        authors.push_back(author.toStdString());
    // ordered_json keeps the order of insertion, so the order of the assignments below is the
    // order of the printed keys.
    nlohmann::ordered_json work = nlohmann::ordered_json::object();
    work["workId"] = book.workId.toStdString();
    work["title"] = textOrNull(book.title);
    work["subtitle"] = textOrNull(book.subtitle);
    work["authors"] = authors;
    work["authorLabel"] = book.authorLabel().toStdString();
    work["releaseDate"] = textOrNull(book.releaseDate);
    work["htmlFileUrl"] = textOrNull(book.htmlFileUrl);
    work["htmlFileSize"] = numberOrNull(book.htmlFileSize);
    work["contentCharacterCount"] = numberOrNull(book.contentCharacterCount);
    return work;
}

// An empty error text is the sign of success: it gives {"ok": true, "error": null} and exit code
// 0, and a text gives false, that text and 1. Callers can therefore pass the result of run()
// straight in.
int printOutcome(const QString &error)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ok"] = error.isEmpty();
    out["error"] = textOrNull(error);
    bookctl::printJson(out);
    return error.isEmpty() ? 0 : 1;
}

// Runs a task to its end, keeping what it raised.
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> *value, QString *error)
{
    // Either value or error is filled, not both: a throw leaves value empty. The text for a failed
    // write is preferred, and other exceptions give their what() read as UTF-8. Both pointers
    // refer to the caller's locals, so the caller must wait for the task before it leaves its
    // scope.
    try {
        *value = co_await task;
    } catch (const std::exception &failure) {
        *error = bookctl::writeFailureText(failure).value_or(QString::fromUtf8(failure.what()));
    }
}

// The counterpart of capture for tasks without a result, since there is no value to store from the
// co_await. The task is taken by value, so the coroutine frame owns it while it is suspended.
QCoro::Task<> captureVoid(QCoro::Task<> task, QString *error)
{
    // The exception is caught inside the coroutine, so the code waiting for it sees a normal end
    // and reads the outcome from error.
    try {
        co_await task;
    } catch (const std::exception &failure) {
        *error = bookctl::writeFailureText(failure).value_or(QString::fromUtf8(failure.what()));
    }
}

// Waits for a task without a result and returns its error text, empty when it ended well. A Task<>
// also fits the template below, but overload resolution prefers this plain function, so callers
// write run() for both kinds.
QString run(QCoro::Task<> task)
{
    QString error;
    // error is a local that the coroutine writes to, so it may be read only after the wait has
    // returned.
    waitForTask(captureVoid(std::move(task), &error));
    return error;
}

template<typename T>
T run(QCoro::Task<T> task)
{
    std::optional<T> value;
    QString error;
    waitForTask(capture<T>(std::move(task), &value, &error));
    return value ? *value : T();
}

// Handed to downloadAndInstall as its callback, so each call adds one record ahead of the final
// outcome record.
void printProgress(const LibraryIndexInstallProgress &progress)
{
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["receivedBytes"] = progress.receivedBytes;
    record["totalBytes"] = progress.totalBytes;
    record["progress"] = progress.progress;
    record["isProcessing"] = progress.isProcessing;
    bookctl::printJson(record);
}

// Starts from an array, so an empty list prints [] and not null.
nlohmann::ordered_json stringList(const QStringList &values)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString &value : values)
        list.push_back(value.toStdString());
    return list;
}

// Used for both get and search, so the two print a book with the same keys. A book without an EPUB
// address has "epubUrl": null, while an empty title stays "".
nlohmann::ordered_json gutenbergJson(const GutenbergBook &book)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = book.id;
    out["title"] = book.title.toStdString();
    out["authorLabel"] = book.authorLabel().toStdString();
    out["languages"] = stringList(book.languages);
    out["downloadCount"] = book.downloadCount;
    out["bookshelves"] = stringList(book.bookshelves);
    const std::optional<QString> epub = book.epubUrl();
    out["epubUrl"] = epub ? nlohmann::ordered_json(epub->toStdString()) : nlohmann::ordered_json(nullptr);
    return out;
}

// Works in stages: take out the options, build the service, serve install and uninstall, check
// filters and operands, then open the catalogue and read. args is a copy, so words can be removed
// from it freely.
int runGutenberg(QStringList args)
{
    if (args.isEmpty())
        return catalogUsage();
    // The action has to be the first word, as it is taken before the options are looked for.
    const QString action = args.takeFirst();
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString resourceHost = bookctl::takeOption(args, QStringLiteral("--resource-host"));
    const QString language = bookctl::takeOption(args, QStringLiteral("--language"));
    const QString category = bookctl::takeOption(args, QStringLiteral("--category"));
    const QString bookshelf = bookctl::takeOption(args, QStringLiteral("--bookshelf"));
    const QString downloads = bookctl::takeOption(args, QStringLiteral("--downloads"));
    const QString format = bookctl::takeOption(args, QStringLiteral("--format"));
    // The page stays text until it is parsed below, with "1" standing in when the option is
    // absent.
    const QString page = bookctl::takeOption(args, QStringLiteral("--page"), QStringLiteral("1"));
    const bool admin = bookctl::takeFlag(args, QStringLiteral("--admin"));
    // The known options are gone from args by now, so a leftover that is not an operand means an
    // unknown or misspelt option.
    if (!bookctl::onlyOperandsLeft(args))
        return catalogUsage();

    // The preferences live in a temporary folder, apart from those of the app. It is declared
    // before the store, so it is destroyed after it and the folder is not removed while the store
    // still exists.
    QTemporaryDir preferencesDir;
    PreferencesStore preferences(preferencesDir.filePath(QStringLiteral("preferences.ini")));
    SystemClock clock;
    // The host has to be set before the AssetManager is built, because the endpoints are handed
    // over in its constructor.
    BackendEndpoints endpoints;
    if (!resourceHost.isEmpty())
        endpoints.resourceHostUrl = resourceHost;
    AssetManager assets(preferences, endpoints, clock);
    // The catalogue lives in the support folder, under the documents folder.
    const QString support = documents.isEmpty() ? PlatformFolders::applicationSupportFolder()
                                                 : QDir(documents).filePath(QStringLiteral("support"));
    GutenbergDatabaseService service(assets, nullptr, clock, support);

    // Install takes no operand and insists on --resource-host. It returns before initialize(),
    // which the reading actions further down need.
    if (action == QLatin1String("install")) {
        if (!args.isEmpty() || resourceHost.isEmpty())
            return catalogUsage();
        // run() returns the error as its own text, so it can still be printed after the service
        // has been disposed.
        const QString error = run(service.downloadAndInstall(printProgress));
        service.dispose();
        return printOutcome(error);
    }
    if (action == QLatin1String("uninstall")) {
        if (!args.isEmpty())
            return catalogUsage();
        return printOutcome(run(service.uninstall()));
    }

    // An option that was not given leaves its filter at the default, which the isDefault() check
    // below depends on.
    GutenbergBookFilters filters;
    if (!language.isEmpty()) {
        // The lookup gives an empty value for a code it does not know, and that counts as wrong
        // words, not as a search without a language.
        filters.language = gutenberg_filter::languageFromCode(language);
        if (!filters.language)
            return catalogUsage();
    }
    if (!category.isEmpty())
        filters.categoryTerm = category;
    if (!bookshelf.isEmpty())
        filters.bookshelfTerm = bookshelf;
    if (!downloads.isEmpty()) {
        bool ok = false;
        // Both checks are needed: for "abc" toInt returns 0 and clears ok, and 0 is itself a
        // listed threshold. Without ok a typing error would pass as "--downloads 0".
        const auto threshold = gutenberg_filter::downloadsFromThreshold(downloads.toInt(&ok));
        if (!ok || !threshold)
            return catalogUsage();
        filters.downloads = *threshold;
    }
    if (!format.isEmpty()) {
        filters.format = gutenberg_filter::formatFromSearchValue(format);
        if (!filters.format)
            return catalogUsage();
    }
    // Text that is no number, such as "two", also parses to 0, so only the flag tells that it was
    // wrong.
    bool pageOk = false;
    const int pageNumber = page.toInt(&pageOk);
    if (!pageOk)
        return catalogUsage();
    qint64 id = 0;
    QString query;
    // Checks the operands of each remaining action: search takes at most one, get exactly one,
    // categories and bookshelves none, and an unknown action ends in the usage.
    if (action == QLatin1String("search")) {
        if (args.size() > 1)
            return catalogUsage();
        // value(0) gives an empty text when no query was typed, so a search by filters alone is
        // possible.
        query = args.value(0);
    } else if (action == QLatin1String("get")) {
        bool ok = false;
        // With no operand value(0) is empty and the parse fails, so this is in bounds even though
        // the size is checked only on the next line.
        id = args.value(0).toLongLong(&ok);
        if (args.size() != 1 || !ok)
            return catalogUsage();
    } else if (action != QLatin1String("categories") && action != QLatin1String("bookshelves")) {
        return catalogUsage();
    } else if (!args.isEmpty()) {
        return catalogUsage();
    }
    // Filters, --admin and a page belong to search alone. "get 84 --page 2" is refused, but "get
    // 84 --page 1" passes because 1 equals the default.
    if (action != QLatin1String("search") && (!filters.isDefault() || admin || pageNumber != 1))
        return catalogUsage();

    // The words have been checked by now, so a typing error returns 2 before the catalogue is
    // opened.
    const QString opened = run(service.initialize());
    if (!opened.isEmpty())
        return printOutcome(opened);
    if (action == QLatin1String("categories")) {
        bookctl::printJson(stringList(run(service.availableCategories())));
        return 0;
    }
    if (action == QLatin1String("bookshelves")) {
        bookctl::printJson(stringList(run(service.availableBookshelves())));
        return 0;
    }
    if (action == QLatin1String("get")) {
        const std::optional<GutenbergBook> book = run(service.getBookById(id));
        // When the service finds no such book, null is printed and the code is still 0: an unknown
        // id is an answer here, not a failure.
        bookctl::printJson(book ? gutenbergJson(*book) : nlohmann::ordered_json(nullptr));
        return 0;
    }
    // Search calls capture itself instead of run(), as it needs both the result and the error
    // text.
    std::optional<GutenbergDatabasePage> found;
    std::optional<qint64> available;
    QString error;
    waitForTask(capture<GutenbergDatabasePage>(service.search(filters, admin, pageNumber, query), &found, &error));
    // The count is asked for only after a good search, and both tasks share error. Once error is
    // empty, found and available are both filled and may be dereferenced below.
    if (error.isEmpty())
        waitForTask(capture<qint64>(service.totalAvailableBooksCount(admin), &available, &error));
    if (!error.isEmpty())
        return printOutcome(error);
    nlohmann::ordered_json books = nlohmann::ordered_json::array();
    for (const GutenbergBook &book : found->books)
        books.push_back(gutenbergJson(book));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["total"] = found->total;
    out["available"] = *available;
    out["books"] = books;
    bookctl::printJson(out);
    return 0;
}

// Follows the same stages as runGutenberg with fewer options. The service gets the documents
// folder itself, not the support folder that the Gutenberg one is given.
int runAozora(QStringList args)
{
    if (args.isEmpty())
        return catalogUsage();
    const QString action = args.takeFirst();
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString resourceHost = bookctl::takeOption(args, QStringLiteral("--resource-host"));
    const QString length = bookctl::takeOption(args, QStringLiteral("--length"));
    if (!bookctl::onlyOperandsLeft(args))
        return catalogUsage();

    // The resource index cache lives only as long as the command.
    QTemporaryDir preferencesDir;
    // The folder is declared first and so outlives the store that keeps its file in it.
    PreferencesStore preferences(preferencesDir.filePath(QStringLiteral("preferences.ini")));
    SystemClock clock;
    BackendEndpoints endpoints;
    if (!resourceHost.isEmpty())
        endpoints.resourceHostUrl = resourceHost;
    AssetManager assets(preferences, endpoints, clock);
    AozoraDatabaseService service(assets, nullptr,
                                  documents.isEmpty() ? PlatformFolders::documentsFolder() : documents);

    // The host is required, and as it went into endpoints before the AssetManager was built, the
    // download already works with it.
    if (action == QLatin1String("install")) {
        if (!args.isEmpty() || resourceHost.isEmpty())
            return catalogUsage();
        const QString error = run(service.downloadAndInstall(printProgress));
        service.dispose();
        return printOutcome(error);
    }
    if (action == QLatin1String("uninstall")) {
        if (!args.isEmpty())
            return catalogUsage();
        return printOutcome(run(service.uninstall()));
    }

    std::optional<AozoraContentLengthFilter> lengthFilter;
    // --length is refused for an unknown name and also for an action other than search, so "latest
    // --length short" gives the usage. Without the option the filter stays empty.
    if (!length.isEmpty()) {
        lengthFilter = aozora_content_length::fromName(length);
        if (!lengthFilter || action != QLatin1String("search"))
            return catalogUsage();
    }
    // Only one of these two is filled, by search or by get; the other actions leave both empty.
    QString query;
    QString workId;
    if (action == QLatin1String("search")) {
        if (args.size() > 1)
            return catalogUsage();
        query = args.value(0);
    } else if (action == QLatin1String("get")) {
        if (args.size() != 1)
            return catalogUsage();
        // The id stays text, unlike the number in runGutenberg, so leading zeros in an id such as
        // "000123" are kept.
        workId = args.front();
    } else if (action != QLatin1String("count") && action != QLatin1String("latest")) {
        return catalogUsage();
    } else if (!args.isEmpty()) {
        return catalogUsage();
    }

    // The checks above come first, so wrong words never get as far as opening the catalogue.
    const QString opened = run(service.initialize());
    if (!opened.isEmpty())
        return printOutcome(opened);
    if (action == QLatin1String("count")) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["count"] = run(service.getTotalBookCount());
        bookctl::printJson(out);
        return 0;
    }
    if (action == QLatin1String("get")) {
        const std::optional<AozoraBook> book = run(service.getBookById(workId));
        // A work that is not found prints null with exit code 0, as in the Gutenberg command.
        bookctl::printJson(book ? workJson(*book) : nlohmann::ordered_json(nullptr));
        return 0;
    }
    // Only latest and search can reach this point. A search without a word passes an empty query
    // along with the length filter, if there is one.
    const QList<AozoraBook> books = action == QLatin1String("latest")
        ? run(service.getLatestBooks())
        : run(service.searchBooks(AozoraBookFilters{query, lengthFilter}));
    nlohmann::ordered_json works = nlohmann::ordered_json::array();
    for (const AozoraBook &book : books)
        works.push_back(workJson(book));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Counts the works in this answer, not the whole catalogue, which the count action reports.
    out["count"] = books.size();
    out["works"] = works;
    bookctl::printJson(out);
    return 0;
}

} // namespace

// Removes the catalogue's name and passes the rest on, so the functions called see their own
// action or operand first. With "aozora get 123", runAozora receives "get 123". An empty list or
// an unknown name gives 2.
int runCatalog(const QStringList &arguments)
{
    QStringList args = arguments;
    if (args.isEmpty())
        return catalogUsage();
    const QString catalogue = args.takeFirst();
    if (catalogue == QLatin1String("aozora"))
        return runAozora(args);
    if (catalogue == QLatin1String("gutenberg"))
        return runGutenberg(args);
    if (catalogue == QLatin1String("open"))
        return runCatalogOpen(args);
    return catalogUsage();
}
