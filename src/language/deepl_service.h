#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class AuthAccess;
class HttpClient;

struct DeepLTranslationResult
{
    QString translatedText;
};

// The back end's translation service (POST "/v1/deepl/translate") for the
// signed-in user. Requests go through the window's checked client, which adds
// the client headers and refuses an API call without a bearer token. Failures
// raise std::runtime_error; the texts the selection menu looks for start with
// "not_authenticated: " and "out_of_credits: ".
class DeepLService
{
public:
    struct Dependencies
    {
        HttpClient *http = nullptr;
        AuthAccess *auth = nullptr;
        QString apiBaseUrl;
        // The account's remaining translation characters (daily, weekly).
        std::function<void(qint64, std::optional<qint64>)> updateDeeplCredits;
        std::chrono::milliseconds timeout{30000};
    };

    static const QString defaultNotAuthenticatedMessage;
    static const QString defaultOutOfCreditsMessage;

    explicit DeepLService(Dependencies dependencies);

    QCoro::Task<DeepLTranslationResult> translate(QString text, std::optional<QString> sourceLang, QString targetLang);

    // The JSON body: "text", "targetLang" and, when given, "sourceLang".
    static QByteArray requestBody(const QString &text, const std::optional<QString> &sourceLang,
                                  const QString &targetLang);
    // The failure text of an answer with an error status.
    static QString errorText(int status, const QByteArray &body);

private:
    Dependencies _deps;
};
