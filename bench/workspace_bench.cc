// Costs of the workspace and of the command gateway, per object and per value.
//
// Deletion: clearing, popping and deleting objects one by one must cost the same per
// object with 10^3 and 10^4 objects (items_per_second flat). Crossing the gateway: a dense
// array and a sparse matrix go in and come back out of a command in time linear in their
// size (bytes_per_second flat).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <vector>

#include "interface/core/velmor_interface.h"
#include "interface/core/velmorint_args.h"
#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

using namespace velmorint;

namespace {

class bench_object : public velmor_object {
public:
  id_type class_id() const override { return MESH_CLASS_ID; }
};

// Fills the current workspace of ws with n objects; with `chained`, each uses the one
// before it, so that deletions go through the waiting state.
void fill(workspace_stack &ws, int64_t n, bool chained) {
  velmor_object *previous = nullptr;
  for (int64_t i = 0; i < n; ++i) {
    velmor_object *o = new bench_object();
    ws.push_object(o);
    if (chained && previous) ws.add_used_by(o, previous);
    previous = o;
  }
  ws.commit_newly_created_objects();
}

void BM_ClearWorkspace(benchmark::State &state) {
  const bool chained = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    workspace_stack ws;
    fill(ws, state.range(0), chained);
    state.ResumeTiming();
    ws.clear_workspace(ws.get_current_workspace());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClearWorkspace)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_PopWorkspace(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    workspace_stack ws;
    fill(ws, state.range(0), false); // objects of main stay: the pop must not pay for them
    ws.push_workspace("w");
    fill(ws, state.range(0), true);
    state.ResumeTiming();
    ws.pop_workspace();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PopWorkspace)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// vm_delete of each object in turn, through the gateway as the host calls it.
void BM_DeleteOneByOne(benchmark::State &state) {
  vdh::set_entry(scivelmor_c_);
  const int64_t n = state.range(0);
  std::vector<vdh::value> ids;
  for (int64_t i = 0; i < n; ++i) ids.push_back(vdh::dbl(double(i)));
  for (auto _ : state) {
    state.PauseTiming();
    fill(workspace(), n, false);
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) vdh::call("vm_delete", {ids[size_t(i)]}, 1);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DeleteOneByOne)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A command that gives back its one argument: a dense array copied into a new output,
// or a sparse matrix rebuilt as a native output.
void echo(mexargs_in &in, mexargs_out &out) {
  mexarg_in &a = in.pop();
  if (a.arg->storage.type == VMI_SPARSE) {
    psparse_storage s = a.to_sparse();
    out.pop().from_sparse(*s, 0);
  } else {
    darray v = a.to_darray();
    darray w = out.pop().create_darray(v.getm(), v.getn());
    std::copy(v.begin(), v.end(), w.begin());
  }
}

// Large blocks stay in the heap once freed: otherwise every round trip pays for fresh
// pages from the system, and the figures measure the machine's page faults, not the copies.
const int keep_large_blocks = [] {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return 0;
}();

struct echo_command {
  command_entry saved;
  echo_command() : saved(replace_command_entry("eltm", echo)) { vdh::set_entry(scivelmor_c_); }
  ~echo_command() { replace_command_entry("eltm", saved); }
};

void BM_DenseRoundTrip(benchmark::State &state) {
  echo_command cmd;
  const int n = int(state.range(0));
  vdh::value v = vdh::dbl(n, 1, std::vector<double>(size_t(n), 1.5));
  vdh::call("vm_eltm", {v}, 1); // warm-up: the heap grows to its working size once
  for (auto _ : state) {
    vdh::call_result r = vdh::call("vm_eltm", {v}, 1);
    if (!r.ok || r.outputs.size() != 1 || r.outputs[0].re.size() != size_t(n)) state.SkipWithError("echo failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t(n) * 8);
}
BENCHMARK(BM_DenseRoundTrip)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_SparseRoundTrip(benchmark::State &state) {
  echo_command cmd;
  // An m x 1000 matrix with 10 entries per row (the host caps the size m x n of a matrix).
  const int nnz = int(state.range(0)), per_row = 10, m = nnz / per_row, n = 1000;
  std::vector<int> i, j;
  std::vector<double> v;
  for (int r = 0; r < m; ++r)
    for (int k = 0; k < per_row; ++k) {
      i.push_back(r + 1);
      j.push_back((r * 7 + k * 97) % n + 1);
      v.push_back(1.0 + k);
    }
  vdh::value mat = vdh::sparse(m, n, i, j, v);
  vdh::call("vm_eltm", {mat}, 1); // warm-up, as above
  for (auto _ : state) {
    vdh::call_result r = vdh::call("vm_eltm", {mat}, 1);
    if (!r.ok || r.outputs.size() != 1 || r.outputs[0].re.size() != size_t(nnz)) state.SkipWithError("echo failed");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(nnz));
}
BENCHMARK(BM_SparseRoundTrip)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
