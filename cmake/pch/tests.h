// Headers nearly every test reads (the test framework first), compiled once
// per configuration; a build-time aid only, each test still includes what it uses.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "lavo/lavo_col_matrix.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "integration/velmor_integration.h"
#include "interface/core/velmorint.h"
#include "vudavo_host.h"
