// Answers stored before a failure had a field of its own: the program's own
// failure texts move out of the answer, every other text stays.
#include "services/ai_stored_failure.h"

#include "services/ai_error.h"
#include "services/ai_service.h"

#include <gtest/gtest.h>

namespace {

// One row for both parameterised suites below: stored goes into the reading function, and text and
// error say how it must come out split. The pointers refer to string literals, so copying a row
// copies no text and owns nothing.
struct StoredAnswerCase
{
    const char *name;
    const char *stored;
    const char *text;                 // the answer's text after reading
    // Empty means that the stored text must stay whole. The tests turn an empty error into
    // "(none)", so a wrongly split answer shows up as a readable difference.
    std::optional<const char *> error; // its error after reading
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StoredAnswerCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const StoredAnswerCase &c, std::ostream *out)
{
    *out << c.name;
}

// Holds no state; the class exists because INSTANTIATE_TEST_SUITE_P ties a set of rows to a
// fixture name, and the library's rows need a set of their own.
class ReaderAnswer : public ::testing::TestWithParam<StoredAnswerCase>
{
};

// In the reader's form the failure text stands without a prefix, either alone or at the end of the
// answer behind a blank line.
TEST_P(ReaderAnswer, GivesUpOnlyTheProgramsOwnFailureText)
{
    const StoredAnswerCase c = GetParam();
    const ChatMessage read = AiStoredFailure::fromReaderAnswer(ChatMessage{false, QString::fromUtf8(c.stored)});
    EXPECT_EQ(read.content.toStdString(), c.text);
    // Both sides fall back to the same "(none)", so this one comparison checks whether there is an
    // error as well as its wording.
    EXPECT_EQ(read.error.value_or(QStringLiteral("(none)")).toStdString(), c.error.value_or("(none)"));
}

// The cut lies where a known failure text begins, not at the first or last blank line:
// "A\n\nB\n\nAI service failed ... Details: x\n\ny" gives "A\n\nB" and keeps "x\n\ny" in the
// error. The blank line before the failure belongs to neither part. The rows without an error mark
// the limits: a code followed by more text, a code inside a sentence, and a provider name that is
// not known all stay in the answer.
INSTANTIATE_TEST_SUITE_P(
    Stored, ReaderAnswer,
    ::testing::Values(
        StoredAnswerCase{"failureAlone",
                         "Default(Free) failed while generating this response.\n\nDetails: HTTP 500: {\"e\":1}", "",
                         "Default(Free) failed while generating this response.\n\nDetails: HTTP 500: {\"e\":1}"},
        StoredAnswerCase{"failureAfterTheTextThatArrived",
                         "Partial text\n\nOllama(Beta) is not reachable. Check the service, network, base URL, and "
                         "model settings.\n\nDetails: Request to http://127.0.0.1:1/v1 failed: Connection refused",
                         "Partial text",
                         "Ollama(Beta) is not reachable. Check the service, network, base URL, and model "
                         "settings.\n\nDetails: Request to http://127.0.0.1:1/v1 failed: Connection refused"},
        StoredAnswerCase{"detailsWithBlankLinesOfTheirOwn",
                         "A\n\nB\n\nAI service failed while generating this response.\n\nDetails: x\n\ny", "A\n\nB",
                         "AI service failed while generating this response.\n\nDetails: x\n\ny"},
        StoredAnswerCase{"signInCode", "not_authenticated", "", "not_authenticated"},
        StoredAnswerCase{"emptyStream", "The AI service ended the stream without returning any response.", "",
                         "The AI service ended the stream without returning any response."},
        StoredAnswerCase{"inputTooLong", "Input size exceeds the maximum limit of 30,000 characters.", "",
                         "Input size exceeds the maximum limit of 30,000 characters."},
        StoredAnswerCase{"anAnswerBeginningWithError", "Error: the loop never ends because i is never increased.",
                         "Error: the loop never ends because i is never increased.", std::nullopt},
        StoredAnswerCase{"anAnswerNamingACode", "The server answers not_authenticated when the token expired.",
                         "The server answers not_authenticated when the token expired.", std::nullopt},
        StoredAnswerCase{"aFailureTextInsideTheAnswer",
                         "not_authenticated\n\nis what the server said; sign in again.",
                         "not_authenticated\n\nis what the server said; sign in again.", std::nullopt},
        StoredAnswerCase{"anUnknownProviderName",
                         "Text\n\nMy Server failed while generating this response.\n\nDetails: x",
                         "Text\n\nMy Server failed while generating this response.\n\nDetails: x", std::nullopt},
        StoredAnswerCase{"aStoppedAnswer", "Half\n\n[Generation stopped by user]", "Half\n\n[Generation stopped by user]",
                         std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

class LibraryAnswer : public ::testing::TestWithParam<StoredAnswerCase>
{
};

// In the library's form the whole stored text is the error behind "Error: ". It is not just moved:
// the expected error is the user's text for it, so "Error: Server returned 500: oops" becomes the
// "AI service failed" sentence with "Server returned 500: oops" as its details.
TEST_P(LibraryAnswer, GivesUpOnlyTheRequestsOwnErrorText)
{
    const StoredAnswerCase c = GetParam();
    const ChatMessage read = AiStoredFailure::fromLibraryAnswer(ChatMessage{false, QString::fromUtf8(c.stored)});
    EXPECT_EQ(read.content.toStdString(), c.text);
    EXPECT_EQ(read.error.value_or(QStringLiteral("(none)")).toStdString(), c.error.value_or("(none)"));
}

// The rows lead to different user texts: a status gives "failed", a transport error or a cut
// stream gives "not reachable", and the sign-in error shrinks to its bare code, losing the
// sentence behind it. The prefix alone decides nothing, since "Error: HTTP status 404 means the
// page is missing." stays an answer. The last row keeps the two forms apart: a bare code, which
// the reader's function takes as a failure, is plain text here.
INSTANTIATE_TEST_SUITE_P(
    Stored, LibraryAnswer,
    ::testing::Values(
        StoredAnswerCase{"statusFromTheService", "Error: Server returned 500: oops", "",
                         "AI service failed while generating this response.\n\nDetails: Server returned 500: oops"},
        StoredAnswerCase{"transportBehindTheRequestsPrefix",
                         "Error: Failed to get streaming response from AI (openai): Request to "
                         "https://api.example.com/v1/chat/completions failed: Connection refused",
                         "",
                         "AI service is not reachable. Check the service, network, base URL, and model "
                         "settings.\n\nDetails: Failed to get streaming response from AI (openai): Request to "
                         "https://api.example.com/v1/chat/completions failed: Connection refused"},
        StoredAnswerCase{"signIn", "Error: not_authenticated: Please sign in to use AI features.", "",
                         "not_authenticated"},
        StoredAnswerCase{"noModel", "Error: No active AI model is selected. Open AI settings and choose a model.", "",
                         "The selected AI model is not available anymore. Open AI settings to fix it or switch "
                         "LLM.\n\nDetails: No active AI model is selected. Open AI settings and choose a model."},
        StoredAnswerCase{"aCutStream",
                         "Error: The connection closed before the answer was complete (the stream ended without its "
                         "end signal)",
                         "",
                         "AI service is not reachable. Check the service, network, base URL, and model "
                         "settings.\n\nDetails: The connection closed before the answer was complete (the stream "
                         "ended without its end signal)"},
        StoredAnswerCase{"anAnswerBeginningWithError", "Error: the loop never ends because i is never increased.",
                         "Error: the loop never ends because i is never increased.", std::nullopt},
        StoredAnswerCase{"anAnswerQuotingAStatus", "Error: HTTP status 404 means the page is missing.",
                         "Error: HTTP status 404 means the page is missing.", std::nullopt},
        StoredAnswerCase{"theReadersFormIsNotTheLibrarys", "not_authenticated", "not_authenticated", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// The user's texts the program gives today are the ones it stored then: a
// change of wording must keep the old words recognised too.
TEST(AiStoredFailure, EveryUserTextTheProgramGivesIsRecognised)
{
    // Each row pairs an error with the provider it came from; an empty provider stands for a
    // failure that names none. Rows of the same kind differ in provider or detail because the
    // wording can depend on both. The 600 letters check that a long detail does not hide the
    // failure text around it.
    const QList<std::pair<AiError, std::optional<AIProvider>>> failures = {
        {{AiError::Kind::input, QStringLiteral("input_too_long: The message has 30001 characters")}, std::nullopt},
        {{AiError::Kind::auth, QStringLiteral("not_authenticated: Sign in")}, AIProvider::quorvelAI},
        {{AiError::Kind::credits, QStringLiteral("out_of_credits: Daily AI credit limit reached.")},
         AIProvider::quorvelAI},
        {{AiError::Kind::config, QStringLiteral("No active AI model is selected.")}, AIProvider::openai},
        {{AiError::Kind::http, QStringLiteral("No LM Studio LLM is loaded")}, AIProvider::lmStudio},
        {{AiError::Kind::network, QStringLiteral("Request failed")}, AIProvider::lmStudio},
        {{AiError::Kind::http, QStringLiteral("HTTP 500")}, AIProvider::lmStudio},
        {{AiError::Kind::network, QStringLiteral("Connection refused")}, AIProvider::googleAI},
        {{AiError::Kind::http, QString(600, QLatin1Char('x'))}, AIProvider::ollama},
        {{AiError::Kind::http, QStringLiteral("HTTP 500: boom")}, std::nullopt},
        {{AiError::Kind::http, QStringLiteral("HTTP 401: Incorrect API key provided")}, AIProvider::ollama},
        {{AiError::Kind::http, QStringLiteral("Google AI returned 400: API_KEY_INVALID")}, AIProvider::googleAI},
    };
    // The text comes from AIService at run time, so new wording there fails here until
    // isUserFailureText knows it. Older wording is held only by the literals in the suites above,
    // which therefore must not be updated along with it.
    for (const auto &[error, provider] : failures) {
        const QString text = AIService::userMessageForError(error, provider);
        EXPECT_TRUE(AiStoredFailure::isUserFailureText(text)) << text.toStdString();
    }
}

} // namespace
