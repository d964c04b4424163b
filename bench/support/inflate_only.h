#pragma once

#include <QByteArray>

#include <benchmark/benchmark.h>

// Loads the EPUB's archive (every entry inflated) and nothing more: the
// floor the import and analysis benchmarks are compared with.
void inflateOnly(benchmark::State &state, const QByteArray &bytes);
