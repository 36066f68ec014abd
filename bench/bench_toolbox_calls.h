// Toolbox calls made the way the shell makes them, and a clock, for the programs that
// time phases inside one process (vm_phases).
#ifndef BENCH_TOOLBOX_CALLS_H
#define BENCH_TOOLBOX_CALLS_H

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

namespace bench_calls {

using clk = std::chrono::steady_clock;

inline double since(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

// The arguments are handed over as the shell hands its own: the stack takes their arrays.
inline vdh::value one(const char *name, std::vector<vdh::value> args) {
  vdh::call_result r = vdh::call(name, std::move(args), 1);
  if (!r.ok || r.outputs.empty()) throw std::runtime_error(std::string(name) + ": " + r.error);
  return std::move(r.outputs[0]);
}

inline void none(const char *name, std::vector<vdh::value> args) {
  vdh::call_result r = vdh::call(name, std::move(args), 0);
  if (!r.ok) throw std::runtime_error(std::string(name) + ": " + r.error);
}

/// Hands the host the toolbox's entry and silences its messages.
inline void start_toolbox() {
  vdh::set_entry(scivelmor_c_);
  none("vm_util", {vdh::str("trace level"), vdh::dbl(0)});
}

/// The ticks 0, 1/N, ..., 1 of one side of the unit square or cube, as a row.
inline vdh::value unit_ticks(int N) {
  std::vector<double> x(N + 1);
  for (int i = 0; i <= N; ++i) x[i] = double(i) / N;
  return vdh::dbl(1, N + 1, x);
}

} // namespace bench_calls

#endif
