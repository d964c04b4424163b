#pragma once

#include <QByteArray>
#include <QString>

class EpubV2Resolver;

// The book of a command-line run (the render, view, timing and EPUB tools):
// the engine's load, run to its end on a local event loop, as the tools
// have no other loop running.
class CommandLineBook
{
public:
    // The load's error text, empty when the book loaded.
    static QString load(EpubV2Resolver &resolver, const QByteArray &bytes);
};
