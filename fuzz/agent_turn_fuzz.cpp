// A model's answers to the reader agent: each reply parsed for its tool
// call, then whole turns of the agent over a small book, the model's
// replies taken from the input (split at form feeds), so tool calls with
// any arguments run against the book's tools. The first byte chooses
// whether the fiction verdict is known and whether the reader allows
// reading ahead.

#include "epub/epub_v2_resolver.h"
#include "epub/zip_writer.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "features/reader_ai/reader_agent_controller.h"
#include "services/ai_tooling.h"

#include "fuzz_support.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

// Builds a two-chapter EPUB in memory, with the mimetype entry first and stored uncompressed as
// the EPUB container format requires. Halvek, the name the harness asks about, appears in both
// chapters.
QByteArray agentFuzzBook()
{
    ZipWriter zip;
    zip.addFile(QStringLiteral("mimetype"), "application/epub+zip", ZipWriter::Compression::store);
    zip.addFile(QStringLiteral("META-INF/container.xml"),
                R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)");
    zip.addFile(QStringLiteral("OEBPS/content.opf"),
                R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">s</dc:identifier><dc:title>Lantern Road</dc:title><dc:creator>Mara Quill</dc:creator><dc:language>en</dc:language></metadata><manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>)");
    zip.addFile(QStringLiteral("OEBPS/c1.xhtml"),
                R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>One</title></head><body><h1>The Gate</h1><p>Halvek arrives at the gate.</p><p>The gate is shut.</p></body></html>)");
    zip.addFile(QStringLiteral("OEBPS/c2.xhtml"),
                R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Two</title></head><body><p>Rain fell on the roof.</p><p>Halvek returns at the end.</p></body></html>)");
    return zip.finish();
}

// Set once in LLVMFuzzerInitialize and kept for the life of the process. Each input's toolset gets
// this same resolver, so the book is not loaded again per input.
EpubV2Resolver *agentFuzzResolver = nullptr;

// Plays the model. As this is a coroutine, the throw is stored in the task and reaches whoever
// awaits it, not the caller of deps.model. Only a reply that is exactly the one character 0x15
// fails; with more text around it, it is an ordinary answer.
QCoro::Task<QString> agentFuzzReply(QString reply)
{
    if (reply == QLatin1String("\x15"))
        throw std::runtime_error("model failed");
    co_return reply;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startOffscreenApplication(argc, argv);
    agentFuzzResolver = new EpubV2Resolver;
    agentFuzzResolver->_applyLoadResult(EpubV2Resolver::_runLoadWorker(agentFuzzBook(), ArchiveLimits()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there are no flags to read, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    const int flags = data[0];
    const QString text = QString::fromUtf8(fuzzBytes(data + 1, size - 1));
    // Splitting an empty text still yields one empty reply, so a one-byte input asks the first
    // question too.
    QStringList replies = text.split(QLatin1Char('\f'));
    // Runs before the turns because they take replies off the list; here each reply is parsed,
    // even one that no turn gets to.
    for (const QString &reply : replies) {
        const ParsedAgentTurn turn = parseAgentTurn(reply);
        if (turn.toolCall)
            agentToolResultMessage(turn.toolCall->name, turn.toolCall->args);
    }

    auto toolset = std::make_shared<EpubReaderAgentToolset>(
        agentFuzzResolver, [](const QString &path) { return path; },
        EpubReaderAgentToolset::Book{QStringLiteral("uuid"), QStringLiteral("Lantern Road"), QStringLiteral("Mara Quill"),
                                     QStringLiteral("en")},
        [] { return 0; }, true);
    ReaderAgentController::Dependencies deps;
    // Holds the list by reference, so both questions draw from one queue. Once it is empty the
    // model answers with an empty string, since takeFirst needs a non-empty list.
    deps.model = [&replies](QString, QList<ChatMessage>) {
        return agentFuzzReply(replies.isEmpty() ? QString() : replies.takeFirst());
    };
    deps.errorText = [](const std::exception &error) { return QString::fromUtf8(error.what()); };
    ReaderAgentController agent(toolset, deps);
    // Bit 4 counts only together with bit 1: flags 5 restores a verdict of true, 1 restores false,
    // and 4 alone restores nothing.
    if (flags & 1)
        agent.restoreFrom({}, (flags & 4) != 0, {}, false);
    const bool allow = flags & 2;
    bool ended = false;
    // Two questions, so the second turn starts from the first one's history.
    for (int question = 0; question < 2 && !replies.isEmpty(); ++question) {
        // Blocks until the turn's task finishes, so the locals captured by reference outlive the
        // callback.
        QCoro::waitFor(agent.ask(QStringLiteral("Who is Halvek?"), [&](const AgentEvent &event) {
            // Answered inside the callback, with the same answer for each request of this input.
            if (const auto *request = std::get_if<AgentPermissionRequest>(&event))
                request->respond(allow);
            if (std::holds_alternative<AgentAnswerReady>(event) || std::holds_alternative<AgentFailed>(event))
                ended = true;
        }));
        if (!ended)
            std::abort(); // a turn ends in an answer or a failure
        // Cleared so that the second question has to report its own end and cannot pass on the
        // first one's.
        ended = false;
    }
    return 0;
}
