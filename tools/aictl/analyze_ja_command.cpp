// quorvel-aictl analyze-ja [--dictionary DIR] TEXT
//
// Japanese tokens of TEXT from quorvel_native (the library installed beside
// the program, else the build tree's) with the MeCab dictionary in DIR
// (the system's UTF-8 IPA dictionary by default):
//   {"tokens": [{"surface": …, "partOfSpeech": …, "baseForm": …, "reading": …}, …]}
// or {"error": "…"} with exit 1.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "native_bridge/native_bridge.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

namespace {

struct Analysis
{
    std::vector<NativeToken> tokens;
    QString error;
};

QCoro::Task<Analysis> analyze(NativeBridge &bridge, QString dictionary, QString text)
{
    Analysis out;
    try {
        co_await bridge.init();
        if (!bridge.isAvailable()) {
            out.error = bridge.loadError();
            co_return out;
        }
        co_await bridge.initDictionaries(dictionary);
        out.tokens = co_await bridge.analyzeJapanese(text);
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}

} // namespace

int runAnalyzeJaCommand(AictlContext &, QStringList &args)
{
    bool ok = true;
    const QString dictionary = aictl::takeOption(args, QStringLiteral("--dictionary"), &ok)
                                   .value_or(QStringLiteral("/var/lib/mecab/dic/ipadic-utf8"));
    if (!ok || args.size() != 1)
        return 2;
    NativeBridge bridge;
    const Analysis result = waitForTask(analyze(bridge, dictionary, args.first()));
    if (!result.error.isEmpty()) {
        aictl::printJson({{"error", result.error.toStdString()}});
        return 1;
    }
    nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
    for (const NativeToken &token : result.tokens) {
        nlohmann::ordered_json entry;
        entry["surface"] = token.surface.toStdString();
        entry["partOfSpeech"] = token.partOfSpeech.toStdString();
        entry["baseForm"] = token.baseForm.toStdString();
        entry["reading"] = token.reading.toStdString();
        tokens.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["tokens"] = std::move(tokens);
    aictl::printJson(out);
    return 0;
}
