// Headers nearly every source of the library reads. Compiled once per
// configuration and loaded by each source instead of parsed again: this is
// a build-time aid only; every source still includes what it uses. It is forced
// into every folder of the library, the core included, so it holds standard
// headers and the core's only: a header of a higher folder here would let a lower
// one use it unseen (scripts/check_layering.py holds it to the core's layer).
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

#include "core/bgeot_small_vector.h"
#include "core/core_error.h"
#include "core/dal_basic.h"
#include "core/dal_bit_vector.h"
#include "core/dal_handle_table.h"
#include "core/dal_singleton.h"
#include "core/dal_static_stored_objects.h"
#include "core/dal_tree_sorted.h"
