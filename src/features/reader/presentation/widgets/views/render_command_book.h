#pragma once

#include <QByteArray>
#include <QString>

class EpubV2Resolver;

// The book of a command-line render or timing run: the engine's load, run
// to its end on a local event loop (the tools have no other loop running).
class RenderCommandBook
{
public:
    // The load's error text, empty when the book loaded.
    static QString load(EpubV2Resolver &resolver, const QByteArray &bytes);
};
