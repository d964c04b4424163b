#pragma once

#include <QString>

// The base URL of a local provider (LM Studio, Ollama) as typed or stored.
// Requests need an http:// or https:// address: without a scheme Qt reads
// "localhost:1234" as the scheme "localhost" and every request fails. An
// address without a scheme whose host is this machine or the local network
// ("localhost:1234", "127.0.0.1:11434/v1", "192.168.1.5:1234") gets
// http://, which those servers speak; any other one is refused with the
// reason, as is a URL that does not parse.
struct AiBaseUrl
{
    enum class Problem {
        none,
        // No http:// or https:// and not an address that may be given one.
        needsScheme,
        // http(s):// but no host, or characters a URL cannot hold.
        invalid,
    };

    // The address to use ("" for an empty text: the provider's default),
    // or why the text cannot be used.
    QString url;
    Problem problem = Problem::none;
    // "http://" was put in front of the text.
    bool schemeAdded = false;

    bool isUsable() const { return problem == Problem::none; }

    static AiBaseUrl check(const QString &text);
    // localhost, loopback, private, link-local and unique-local addresses,
    // and names of the local network (".local", ".lan", ".home.arpa",
    // ".internal").
    static bool isLocalHost(const QString &host);
    // The reason in English (logs and command-line tools).
    static QString problemText(Problem problem);
};
