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

#include "lavo/lavo_error.h"
#include "lavo/lavo_col_matrix.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_integration.h"
#include "velmorint.h"
#include "vudavo_host.h"
