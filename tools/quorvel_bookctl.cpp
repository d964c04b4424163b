// quorvel-bookctl: drive the library's book services from the command line.
//
//   quorvel-bookctl COMMAND [ARGS...]
//
// Every command prints JSON (one object per line) so that scripts and tests
// can read it. The commands live in tools/bookctl/, one file each.

#include "bookctl/bookctl_command.h"

#include <QCoreApplication>

#include <exception>
#include <iostream>
#include <iterator>

// Each command's entry point is defined in its own file under tools/bookctl/
// and declared here, e.g.
//   int runSanitize(const QStringList &args);   // tools/bookctl/sanitize_command.cpp
// with its row in the table below: {"sanitize", "IN.epub OUT.epub", runSanitize}.

int runList(const QStringList &args);   // tools/bookctl/list_command.cpp
int runDelete(const QStringList &args); // tools/bookctl/delete_command.cpp
int runHighlights(const QStringList &args); // tools/bookctl/highlights_command.cpp
int runSanitize(const QStringList &args); // tools/bookctl/sanitize_command.cpp
int runMeta(const QStringList &args);     // tools/bookctl/meta_command.cpp
int runConvert(const QStringList &args); // tools/bookctl/convert_command.cpp
int runSync(const QStringList &args);    // tools/bookctl/sync_command.cpp
int runStats(const QStringList &args);   // tools/bookctl/stats_command.cpp
int runImport(const QStringList &args);  // tools/bookctl/import_command.cpp
int runCatalog(const QStringList &args); // tools/bookctl/catalog_command.cpp
int runCloud(const QStringList &args);   // tools/bookctl/cloud_command.cpp
int runAozoraCommand(const QStringList &args); // tools/bookctl/aozora_command.cpp
int runMentions(const QStringList &args); // tools/bookctl/mentions_command.cpp
int runGraph(const QStringList &args);    // tools/bookctl/graph_command.cpp
int runRepair(const QStringList &args);   // tools/bookctl/repair_command.cpp

namespace {

const BookctlCommand kCommands[] = {
    {"list", "[--documents DIR] [--user ID]", runList},
    {"delete", "UUID [--local-file] [--documents DIR] [--user ID]", runDelete},
    {"highlights", "add BOOK_UUID START_NODE:OFFSET END_NODE:OFFSET [--color 0xAARRGGBB] [--note TEXT] [--text TEXT] "
                   "| list BOOK_UUID | remove ID CONTENT_ID  [--documents DIR] [--user ID]",
     runHighlights},
    {"sanitize", "IN.epub OUT.epub", runSanitize},
    {"meta", "FILE [--cover OUT.png]", runMeta},
    {"convert", "IN.mobi OUT.epub [--title T]", runConvert},
    {"sync", "--api URL --token TOKEN [--documents DIR] [--user ID]", runSync},
    {"stats", "BOOK_UUID [--api URL --token TOKEN] [--documents DIR] [--user ID]", runStats},
    {"import", "[--documents DIR] [--user ID] [--reuse] FILE...", runImport},
    {"catalog",
     "aozora install --resource-host URL | uninstall | count | latest | search [QUERY] "
     "[--length mini|short|medium|long] | get WORK_ID  [--documents DIR]\n"
     "  quorvel-bookctl catalog gutenberg install --resource-host URL | uninstall | categories | bookshelves | get ID "
     "| search [QUERY] [--language CODE] [--category TERM] [--bookshelf TERM] [--downloads 0|1000|10000|50000] "
     "[--format epub|html|text/plain|mobipocket] [--page N] [--admin]  [--documents DIR]\n"
     "  quorvel-bookctl catalog open aozora WORK_ID|gutenberg BOOK_ID --api URL --token TOKEN [--documents DIR] "
     "[--user ID] [--no-window]",
     runCatalog},
    {"cloud",
     "upload|download|delete|delete-everywhere BOOK_UUID --api URL --token TOKEN [--documents DIR] [--user ID]",
     runCloud},
    {"aozora",
     "prepare FILE.html|FILE.zip OUT_DIR --gaiji-base URL [--documents DIR]\n"
     "  quorvel-bookctl aozora import FILE.zip --work-id ID [--title T] [--author A] [--documents DIR] [--user ID]",
     runAozoraCommand},
    {"mentions", "scan BOOK_UUID [--documents DIR] [--user ID]", runMentions},
    {"graph", "[--documents DIR] [--user ID] [--favored-only] [--steps N]", runGraph},
    {"repair", "[--documents DIR] [--user ID]", runRepair},
    {nullptr, nullptr, nullptr}, // end of table
};

int usage(std::ostream &out, int code)
{
    out << "usage: quorvel-bookctl COMMAND [ARGS...]\n";
    for (const BookctlCommand &command : kCommands) {
        if (command.name)
            out << "  quorvel-bookctl " << command.name << " " << command.usage << "\n";
    }
    return code;
}

void commandUsage(std::ostream &out, const BookctlCommand &command)
{
    out << "usage: quorvel-bookctl " << command.name << " " << command.usage << "\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The program's own folders: without --documents the tool works on the
    // library the reader keeps.
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage(std::cerr, 2);
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h"))
        return usage(std::cout, 0);
    for (const BookctlCommand &command : kCommands) {
        if (!command.name || name != QLatin1String(command.name))
            continue;
        if (bookctl::asksForHelp(args)) {
            commandUsage(std::cout, command);
            return 0;
        }
        int code = 1;
        try {
            code = command.run(args);
        } catch (const std::exception &error) {
            // Whatever a command let through still ends it with its reason.
            code = bookctl::fail(bookctl::failureOf(error));
        }
        if (code == 2)
            commandUsage(std::cerr, command);
        return code;
    }
    return usage(std::cerr, 2);
}
