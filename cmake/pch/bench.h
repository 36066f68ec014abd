// The benchmark framework and the headers most benchmarks read, compiled once per
// configuration for the benchmark programs; a build-time aid only.
#pragma once
#include <benchmark/benchmark.h>

#include "library.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "fem/velmor_fem_context.h"
#include "space/velmor_mesh_im.h"
