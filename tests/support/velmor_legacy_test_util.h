// A small legacy brick for the tests of the brick base, the model state and the solve:
// on its own space it writes T = diag(c + 3 a U²) and r = c U + a U³ - f (c, f parameters,
// a the nonlinearity, 0 for a linear brick); its additional unknowns get T = I, r = U.
#ifndef VELMOR_LEGACY_TEST_UTIL_H
#define VELMOR_LEGACY_TEST_UTIL_H

#include <string>
#include <vector>

#include "core/core_error.h"
#include "legacy/velmor_md_blocks.h"
#include "space/velmor_mesh_fem.h"
#include "legacy/velmor_model_state.h"
#include "legacy/velmor_modeling.h"
#include "velmor_space_test_util.h"

namespace legacy_test {

using velmor::size_type;

/// A 1-D P1 space of n dofs (n >= 2) on its own mesh.
struct line_space {
  velmor::mesh m;
  velmor::mesh_fem mf;
  explicit line_space(size_type n) : mf(m) {
    space_test::unit_mesh(m, {n - 1});
    mf.set_classical_element(1);
  }
};

/// The members of an index set, in increasing order.
inline std::vector<size_type> members(const dal::bit_vector &b) {
  std::vector<size_type> v;
  for (size_type i : b) v.push_back(i);
  return v;
}

template <typename MS> class test_brick : public velmor::mdbrick_abstract<MS> {
public:
  using T = typename MS::value_type;
  velmor::mdbrick_parameter<std::vector<T>> c, f;
  double a = 0;
  size_type extra = 0;
  std::vector<std::string> *log = nullptr;
  std::string name;

  /// Own space mf (may be null), built on subs; `extra` additional unknowns; the unknowns
  /// `mixed` (absolute in the brick's numbering) are declared mixed.
  test_brick(const velmor::mesh_fem *mf, std::vector<velmor::mdbrick_abstract<MS> *> subs, size_type extra_ = 0,
             std::vector<size_type> mixed = {}, bool coercive = true, double nonlinearity = 0)
      : c("c", this), f("f", this), a(nonlinearity), extra(extra_), mixed_(mixed) {
    for (auto *s : subs) this->add_subbrick(*s);
    if (mf) {
      this->add_proper_mesh_fem(*mf, 111);
      c.set_constant(*mf, T(1));
      f.set_constant(*mf, T(0));
    }
    this->proper_is_coercive = coercive;
    this->proper_is_linear = (nonlinearity == 0);
    this->force_update();
  }

  void add_boundary(size_type num_fem, size_type b, size_type kind) {
    this->add_proper_boundary_info(num_fem, b, kind);
    this->force_update();
  }
  int proper_updates = 0;

protected:
  void proper_update() override {
    ++proper_updates;
    this->proper_additional_dof = extra;
    this->proper_mixed_variables.clear();
    for (size_type k : mixed_) this->proper_mixed_variables.add(k);
  }
  /// [own first unknown, count) and the first additional unknown.
  void own_range(size_type i0, size_type &p, size_type &nd, size_type &pe) const {
    p = i0, nd = 0;
    size_type subs = 0;
    for (auto *s : this->get_subbricks()) subs += s->nb_dof();
    p = i0 + subs;
    nd = this->proper_mesh_fems.empty() ? 0 : this->proper_mesh_fems[0]->nb_dof();
    pe = p + nd;
  }
  void do_compute_tangent_matrix(MS &ms, size_type i0, size_type j0) override {
    if (log) log->push_back(name + " T " + std::to_string(i0) + " " + std::to_string(j0));
    size_type p, nd, pe;
    own_range(i0, p, nd, pe);
    LAVO_ASSERT_THROW(pe + extra <= ms.tangent_matrix().nrows(), "sub matrix too large");
    const std::vector<T> &cv = nd ? c.get() : std::vector<T>();
    lavo::col_matrix<lavo::rsvector<T>> D(nd + extra, nd + extra);
    for (size_type i = 0; i < nd; ++i) {
      const T u = ms.state().at(p + i);
      D.write(i, i, cv[i] + T(3 * a) * u * u);
    }
    for (size_type i = 0; i < extra; ++i) D.write(nd + i, nd + i, T(1));
    velmor::md_replace_block(ms.tangent_matrix(), p, nd + extra, p, nd + extra, &D);
  }
  void do_compute_residual(MS &ms, size_type i0, size_type j0) override {
    if (log) log->push_back(name + " R " + std::to_string(i0) + " " + std::to_string(j0));
    size_type p, nd, pe;
    own_range(i0, p, nd, pe);
    LAVO_ASSERT_THROW(pe + extra <= ms.state().size(), "sub vector too large");
    if (nd == 0 && extra == 0) return;
    const std::vector<T> &cv = nd ? c.get() : std::vector<T>(), &fv = nd ? f.get() : std::vector<T>();
    for (size_type i = 0; i < nd; ++i) {
      const T u = ms.state().at(p + i);
      ms.residual().at(p + i) = cv[i] * u + T(a) * u * u * u - fv[i];
    }
    for (size_type i = 0; i < extra; ++i) ms.residual().at(pe + i) = ms.state().at(pe + i);
  }

private:
  std::vector<size_type> mixed_;
};

} // namespace legacy_test

#endif
