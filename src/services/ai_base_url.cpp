#include "services/ai_base_url.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

AiBaseUrl AiBaseUrl::check(const QString &text)
{
    AiBaseUrl result;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return result;
    static const QRegularExpression schemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch scheme = schemePrefix.match(trimmed);
    QString candidate = trimmed;
    if (scheme.hasMatch()) {
        const QString name = scheme.captured(1).toLower();
        if (name != QLatin1String("http") && name != QLatin1String("https")) {
            result.problem = Problem::needsScheme;
            return result;
        }
    } else {
        // Added before the local check because QUrl needs a scheme to find the host; a public name
        // such as example.com is still refused below.
        candidate = QStringLiteral("http://") + trimmed;
    }
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        // Text typed without a scheme is told to add one even when parsing is what failed.
        result.problem = scheme.hasMatch() ? Problem::invalid : Problem::needsScheme;
        return result;
    }
    if (!scheme.hasMatch()) {
        if (!isLocalHost(url.host())) {
            result.problem = Problem::needsScheme;
            return result;
        }
        result.schemeAdded = true;
    }
    result.url = candidate;
    return result;
}

bool AiBaseUrl::isLocalHost(const QString &host)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    for (const char *suffix : {".local", ".lan", ".home.arpa", ".internal"})
        if (name.endsWith(QLatin1String(suffix)) && name.size() > qsizetype(qstrlen(suffix)))
            return true;
    // This reads an address literal and looks up no name, so a host name that got this far is null
    // and not local.
    const QHostAddress address(name);
    if (address.isNull())
        return false;
    if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast() || address.isSiteLocal())
        return true;
    for (const char *range : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"})
        if (address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(range))))
            return true;
    return false;
}

QString AiBaseUrl::problemText(Problem problem)
{
    switch (problem) {
    case Problem::needsScheme: return QStringLiteral("the URL needs http:// or https:// at its start");
    case Problem::invalid: return QStringLiteral("the URL is not valid");
    case Problem::none: break;
    }
    return {};
}
