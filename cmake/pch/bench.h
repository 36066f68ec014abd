// The benchmark framework and the toolbox's core headers, compiled once per
// configuration for the benchmark programs; a build-time aid only.
#pragma once
#include <benchmark/benchmark.h>

#include "library.h"
