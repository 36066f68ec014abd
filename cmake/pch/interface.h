// Headers nearly every source of the interface reads: the library's common headers and
// the interface core's. Compiled once per
// configuration and loaded by each source instead of parsed again: this is
// a build-time aid only; every source still includes what it uses.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "fem/velmor_fem_context.h"
#include "space/velmor_mesh_im.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
