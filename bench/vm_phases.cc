// The phases of the Poisson set-up and assembly timed inside one process, the way the peer
// programs of bench/peers time theirs, every step a toolbox call through the host as the
// shell makes it:
//   vm_phases DIM N K [generic|laplacian|none]
// builds the 'regular simplices' mesh of the unit square (cube) with N cells per side
// (t_mesh), the degree-K Lagrange space and its dof count (t_dofs), then assembles the
// stiffness matrix once (t_asm) with the generic text or with 'laplacian' and a constant
// P0 coefficient (its space and values not timed), with the lowest exact rule. Prints one
// JSON line. One process per figure: the first assembly builds its pattern, as the peers'
// sparsity phase does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_toolbox_calls.h"

using namespace bench_calls;

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DIM N K [generic|laplacian|none]\n", argv[0]);
    return 2;
  }
  const int dim = std::atoi(argv[1]), N = std::atoi(argv[2]), k = std::atoi(argv[3]);
  const std::string how = argc > 4 ? argv[4] : "generic";
  if ((dim != 2 && dim != 3) || N < 1 || k < 1 || (how != "generic" && how != "laplacian" && how != "none")) {
    std::fprintf(stderr, "vm_phases: DIM is 2 or 3, N and K positive, the assembly generic, laplacian or none\n");
    return 2;
  }
  try {
    start_toolbox();
    const vdh::value ticks = unit_ticks(N);

    auto t0 = clk::now();
    std::vector<vdh::value> margs{vdh::str("regular simplices")};
    margs.insert(margs.end(), dim, ticks);
    const vdh::value m = one("vm_mesh", std::move(margs));
    const double t_mesh = since(t0);

    t0 = clk::now();
    const vdh::value mf = one("vm_mesh_fem", {m, vdh::dbl(1)});
    none("vm_mesh_fem_set", {mf, vdh::str("classical fem"), vdh::dbl(k)});
    const vdh::value nd = one("vm_mesh_fem_get", {mf, vdh::str("nbdof")});
    const double t_dofs = since(t0);

    double t_asm = 0;
    double entries = 0;
    if (how != "none") {
      vdh::value mfd, a;
      if (how == "laplacian") {
        mfd = one("vm_mesh_fem", {m, vdh::dbl(1)});
        none("vm_mesh_fem_set", {mfd, vdh::str("classical fem"), vdh::dbl(0)});
        const int n = int(vdh::full(one("vm_mesh_fem_get", {mfd, vdh::str("nbdof")}))[0]);
        a = vdh::dbl(1, n, std::vector<double>(n, 1.0));
      }
      const std::string rule = std::string(dim == 2 ? "IM_TRIANGLE(" : "IM_TETRAHEDRON(") +
                               std::to_string(2 * k - 2 > 0 ? 2 * k - 2 : 1) + ")";
      const vdh::value mim = one("vm_mesh_im", {m, one("vm_integ", {vdh::str(rule)})});
      std::vector<vdh::value> args;
      if (how == "generic") {
        args = {vdh::str("volumic"), vdh::str("M(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))"), mim, mf};
      } else {
        args = {vdh::str("laplacian"), mim, mf, mfd};
        args.push_back(std::move(a));  // not through a list, which would copy it
      }
      t0 = clk::now();
      const vdh::value K = one("vm_asm", std::move(args));
      t_asm = since(t0);
      entries = double(K.re.size());
    }
    std::printf("{\"dim\": %d, \"N\": %d, \"degree\": %d, \"ndofs\": %.0f, \"nnz\": %.0f, \"t_mesh\": %.6f, "
                "\"t_dofs\": %.6f, \"t_asm\": %.6f}\n",
                dim, N, k, vdh::full(nd)[0], entries, t_mesh, t_dofs, t_asm);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vm_phases: %s\n", e.what());
    return 1;
  }
  return 0;
}
