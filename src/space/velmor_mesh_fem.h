// The finite-element space: an element on some convexes of a mesh, a vector dimension
// Qdim (optionally an m by n matrix field), a numbering of the degrees of freedom that
// identifies the dofs neighbouring convexes share, and optional reduction (R) and
// extension (E) matrices onto another set of dofs.
//
// A field on a space holds q copies of nb_dof values; the value of dof d in copy w is at
// d * q + w. Element-level work uses unreduced fields (extend_field / reduce_field).
//
// The space follows its mesh through the context dependencies: a changed mesh marks it,
// and the next use compares the convexes' version numbers with the space's and applies
// the automatic rule (an element, or a classical Lagrange degree) to changed convexes.
// Dofs are numbered lazily, in the mesh's Cuthill-McKee order of convexes.
//
// Sources: velmor_mesh_fem.cc (elements, numbering, queries), velmor_mesh_fem_file.cc
// (the MESH_FEM text block).
#ifndef VELMOR_MESH_FEM_H
#define VELMOR_MESH_FEM_H

#include <cassert>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/dal_handle_table.h"
#include "lavo/lavo_compressed.h"
#include "geometry/bgeot_mesh_structure.h"
#include "fem/velmor_fem.h"
#include "mesh/velmor_mesh.h"

namespace velmor {

typedef lavo::csc_matrix<double> reduction_matrix_type;
typedef lavo::csr_matrix<double> extension_matrix_type;

/// A read-only view of consecutive dof numbers, valid until the space changes.
class dof_span {
public:
  dof_span() = default;
  dof_span(const size_type *b, const size_type *e) : b_(b), e_(e) {}
  const size_type *begin() const { return b_; }
  const size_type *end() const { return e_; }
  size_type size() const { return size_type(e_ - b_); }
  bool empty() const { return b_ == e_; }
  size_type operator[](size_type i) const { return b_[i]; }

private:
  const size_type *b_ = nullptr, *e_ = nullptr;
};

class mesh_fem : public context_dependencies {
public:
  explicit mesh_fem(const mesh &m, dim_type q = 1);
  mesh_fem(const mesh_fem &) = delete;
  mesh_fem &operator=(const mesh_fem &) = delete;
  ~mesh_fem() override;

  // ----------------------------------------------------------- virtual operations
  /// Applies the automatic rule to changed convexes, drops elements of convexes that
  /// left the mesh or changed without a rule, then numbers the dofs.
  void update_from_context() const override;
  virtual dim_type get_qdim() const { return qdim_; }
  /// Qdim = q, shape q x 1. "invalid qdim: q" outside 1..255.
  virtual void set_qdim(dim_type q) { set_qdim_checked(q); }
  /// Qdim = m * n; "invalid qdim: m*n" when the product is outside 1..255.
  virtual void set_qdim_mn(dim_type m, dim_type n) { set_qdim_mn_checked(m, n); }
  /// The element stored for cv (also after cv left the space), null when none.
  virtual pfem element_of_convex(size_type cv) const;
  /// Unreduced dofs of cv: node blocks of Qdim / target_dim dofs, node after node.
  virtual dof_span dofs_of_convex(size_type cv) const;
  virtual std::vector<size_type> dofs_of_convex_face(size_type cv, short_type f) const;
  virtual size_type dof_count_of_convex_face(size_type cv, short_type f) const;
  virtual size_type dof_count_of_convex(size_type cv) const;
  /// "Inexistent dof" when d belongs to no node.
  virtual base_node point_of_dof(size_type d) const;
  /// Point of the i-th entry of dofs_of_convex(cv).
  virtual base_node point_of_dof(size_type cv, size_type i) const;
  virtual dim_type component_of_dof(size_type d) const;
  /// size_type(-1) when d belongs to no node.
  virtual size_type first_convex_of_dof(size_type d) const;
  virtual bgeot::index_view convexes_of_dof(size_type d) const;
  virtual size_type nb_unreduced_dof() const;
  virtual size_type nb_dof() const;
  virtual dal::bit_vector unreduced_dofs_on_region(const mesh_region &r) const;
  virtual void clear();
  virtual void read_from_stream(std::istream &in);
  virtual void write_to_stream(std::ostream &out) const;

  // ---------------------------------------------------------------- access
  const mesh &linked_mesh() const { return *mesh_; }
  /// The convexes that have an element, after bringing the space up to date.
  const dal::bit_vector &convex_index() const;
  /// The stamp of the space's dofs as they are now: renewed by every new numbering (a
  /// change of element, Qdim, partition or mesh, a file) and every change of reduction,
  /// never by a read. Brings the numbering up to date first, so that a key read before
  /// the dofs are is the key of those dofs.
  virtual std::uint64_t version_stamp() const;
  std::size_t memsize() const;
  dim_type get_qdim_m() const { return qdim_m_; }
  dim_type get_qdim_n() const { return qdim_n_; }
  bool dofs_are_numbered() const { return dofs_numbered_; }

  // ---------------------------------------------------------------- elements
  /// "Incompatibility between fem ... and mesh element ..." for another shape,
  /// "Incompatibility between Qdim=..." when target_dim does not divide Qdim.
  void set_element(size_type cv, const pfem &pf);
  void set_element(const dal::bit_vector &cvs, const pfem &pf);
  /// Every convex of the mesh, and the automatic rule.
  void set_element(const pfem &pf);
  void set_classical_element(size_type cv, short_type k);
  void set_classical_element(const dal::bit_vector &cvs, short_type k);
  void set_classical_element(short_type k);
  void set_classical_discontinuous_element(size_type cv, short_type k, double alpha = 0);
  void set_classical_discontinuous_element(const dal::bit_vector &cvs, short_type k, double alpha = 0);
  void set_classical_discontinuous_element(short_type k, double alpha = 0);
  void set_auto_element(const pfem &pf);
  void set_auto_classical_element(short_type k, bool disc, double alpha);
  const pfem &auto_element() const { return auto_element_; }
  /// 255 when there is no automatic classical element.
  dim_type auto_degree() const { return auto_degree_; }

  // ---------------------------------------------------------------- partition
  size_type dof_partition(size_type cv) const { return cv < partition_.size() ? partition_[cv] : 0; }
  void set_dof_partition(size_type cv, size_type p);
  const std::vector<size_type> &partition() const { return partition_; }

  // ---------------------------------------------------------------- reduction
  bool is_reduced() const { return reduced_; }
  const reduction_matrix_type &reduction_matrix() const { return R_; }
  const extension_matrix_type &extension_matrix() const { return E_; }
  /// "Wrong dimension of reduction and/or extension matrices" unless R is
  /// nb_dof x nb_unreduced_dof and E is nb_unreduced_dof x nb_dof.
  void assign_reduction_matrices(const reduction_matrix_type &R, const extension_matrix_type &E);
  template <class MR, class ME> void set_reduction_matrices(const MR &R, const ME &E) {
    assign_reduction_matrices(reduction_matrix_type(R), extension_matrix_type(E));
  }
  void set_reduction(bool b);
  /// The dofs (reduced when the space is) on a region.
  dal::bit_vector dofs_on_region(const mesh_region &r) const;

  /// Numbers the dofs now, under a new stamp.
  void number_dofs() const;
  /// When this space has no numbering yet and o is a plain space with the same definition
  /// (mesh, element on every convex, Qdim, dof partition) and a numbering computed by
  /// number_dofs, shares it: the one number_dofs would give, without redoing the work nor
  /// holding it twice. True when shared; the two spaces stay independent (a new numbering
  /// of either replaces its own share only).
  bool copy_numbering_of(const mesh_fem &o) const;
  /// "Mesh_fem file '<name>' does not exist" when it cannot be opened.
  void read_from_file(const std::string &name);
  /// The dof-node first dof that d belongs to, size_type(-1) when none.
  size_type node_of_dof(size_type d) const;

  /// A reduced field (q copies) extended to unreduced dofs, and back. Sizes must be
  /// multiples of nb_dof / nb_unreduced_dof ("dimensions mismatch").
  template <class V1, class V2> void extend_field(const V1 &in, V2 &out) const;
  template <class V1, class V2> void reduce_field(const V1 &in, V2 &out) const;

protected:
  /// Marks the numbering out of date and touches dependents; the next numbering brings
  /// the new stamp.
  void changed();
  void renew_stamp() const;
  void set_qdim_checked(unsigned q);
  void set_qdim_mn_checked(unsigned m, unsigned n);
  /// The numbering of the base class, for derived spaces that override the slots (the
  /// convexes of its nodes listed).
  const bgeot::mesh_structure &dof_table() const;
  void apply_auto_rule(size_type cv);
  /// set_element without the final changed(): true when cv's element changed.
  bool store_element(size_type cv, const pfem &pf);
  /// store_element on a space already brought in line with its mesh.
  bool store_checked_element(size_type cv, const pfem &pf);
  /// The checks of store_checked_element for a non-null pf (raising its errors): true
  /// when storing pf on cv would change cv's element.
  bool element_changes(size_type cv, const pfem &pf);
  /// set_element for each convex of cvs, in increasing order, with the element element_of
  /// gives for it; one changed() for the whole set (also when a convex is refused, once
  /// those before it are set).
  template <class F> void store_elements(const dal::bit_vector &cvs, F element_of);
  /// The MESH_FEM block with the elements, partition and numbering of body and the
  /// reduction of matrices.
  static void write_block(std::ostream &o, const mesh_fem &body, const mesh_fem &matrices);

  dal::handle_table<pfem> elements_;
  // The last element and convex structure store_element found compatible (held, so that
  // neither address can come back as another object's).
  pfem checked_element_;
  pconvex_structure checked_structure_;
  dal::bit_vector convex_index_;
  const mesh *mesh_;
  reduction_matrix_type R_;
  extension_matrix_type E_;
  // The numbering: the node numbers of every convex and the convexes of every node (the
  // nodes as points, listed at the first query that needs them); with several dofs per
  // node, the dofs of every convex expanded, flat: cv_dofs[cv_start[cv] .. cv_start[cv +
  // 1]) (else both empty). A same space may share it (copy_numbering_of): once built it
  // only gains the node lists, the same for every sharer; a new numbering takes a fresh one.
  struct dof_numbering {
    bgeot::mesh_structure table;
    std::vector<size_type> cv_start, cv_dofs;
  };
  mutable std::shared_ptr<dof_numbering> num_ = std::make_shared<dof_numbering>();
  /// A fresh, empty numbering of this space's own (a shared one is left to its other users).
  void renew_numbering() const { num_ = std::make_shared<dof_numbering>(); }
  mutable bool dofs_numbered_ = false;
  // The numbering is number_dofs's own (not read from a file): one a same space may share.
  mutable bool numbering_computed_ = false;
  mutable size_type dof_count_ = 0;
  pfem auto_element_;
  dim_type auto_degree_ = 255;
  bool auto_discontinuous_ = false;
  double auto_alpha_ = 0;
  dim_type qdim_ = 1, qdim_m_ = 1, qdim_n_ = 1;
  std::vector<size_type> partition_;
  mutable std::uint64_t update_stamp_;
  mutable std::uint64_t version_stamp_;
  bool reduced_ = false;

private:
  friend class convex_dofs_reader;
  void expand_convex_dofs() const;
  // The two numberings behind number_dofs (see there): into the numbering's table, unlinked.
  bool number_dofs_by_nodes(const std::vector<size_type> &order, size_type &count) const;
  size_type number_dofs_in_order(const std::vector<size_type> &order) const;
  // Their common last step: the numbers given in that order into the numbering's table, unlinked, the
  // node of linkable dof i of cv from node_of(cv, pf, i, points, first linkable dof of cv);
  // returns the count.
  template <class S, class F> size_type give_numbers(const std::vector<size_type> &order, S &st, F node_of) const;
  void read_matrix_block(std::istream &in, bool reduction);
};

/// dofs_of_convex of one space, for a loop over many convexes during which the space does
/// not change: a plain mesh_fem is brought up to date once, then read from its own tables
/// (no virtual call, no context check per convex); a derived space answers through its
/// dofs_of_convex.
class convex_dofs_reader {
public:
  explicit convex_dofs_reader(const mesh_fem &mf);
  dof_span operator()(size_type cv) const {
    if (table_ && (!index_->is_in(cv) || !table_->is_convex_valid(cv))) return dof_span();
    return known(cv);
  }
  /// The same for a convex known to carry an element of the space, the space numbered
  /// (a convex of an assembly's run, say): the index checks are left out. One dof per
  /// node, the node numbers being the dofs, is the usual case, read inline (an assembly
  /// reads it several times per convex); the others go out of line.
  dof_span known(size_type cv) const {
    if (table_) {
      assert(index_->is_in(cv) && table_->is_convex_valid(cv));
      const bgeot::index_view v = table_->ind_points_of_convex(cv);
      return dof_span(v.begin(), v.end());
    }
    return others(cv);
  }
  /// element_of_convex(cv).get(), with no reference count taken for a plain mesh_fem.
  const virtual_fem *element(size_type cv) const {
    if (!plain_) return mf_->element_of_convex(cv).get();
    return cv < mf_->elements_.size() ? mf_->elements_[cv].get() : nullptr;
  }
  /// The element of every convex of the space when that is one and the same reference
  /// element throughout (so each convex also holds as many dofs); null otherwise, and for
  /// a derived space, which may answer per convex.
  const virtual_fem *uniform_element() const;

private:
  friend class mesh_fem;
  convex_dofs_reader() = default;
  /// Reads mf's own tables; mf is numbered and up to date.
  void bind(const mesh_fem &mf);
  /// The expanded lists (several dofs per node), or a derived space's own answer.
  dof_span others(size_type cv) const;

  const mesh_fem *mf_ = nullptr;
  bool plain_ = false;  // mf_ is a mesh_fem itself, not a derived space
  const dal::bit_vector *index_ = nullptr;
  const bgeot::mesh_structure *table_ = nullptr;
  const size_type *start_ = nullptr, *dofs_ = nullptr;
  size_type slots_ = 0;  // convexes with a place in the expanded lists
};

/// The nrows x ncols row-compressed matrix whose rows are the columns of C.
extension_matrix_type rows_from_columns(reduction_matrix_type C, size_type nrows, size_type ncols);

/// Mesh point of local node i (reference node i transformed on cv).
base_node node_point_of_convex(const mesh &m, size_type cv, const pfem &pf, size_type i);

template <class V1, class V2> void mesh_fem::extend_field(const V1 &in, V2 &out) const {
  if (!is_reduced()) {
    if (std::size_t(out.size()) != std::size_t(in.size())) LAVO_THROW_ERROR("dimensions mismatch");
    for (std::size_t i = 0; i < std::size_t(in.size()); ++i) out[i] = in[i];
    return;
  }
  const size_type nd = nb_dof(), nu = nb_unreduced_dof();
  const std::size_t q = nd ? std::size_t(in.size()) / nd : 0;
  if (nd == 0 || q * nd != std::size_t(in.size()) || std::size_t(out.size()) != q * nu)
    LAVO_THROW_ERROR("dimensions mismatch");
  typedef typename std::decay<decltype(out[0])>::type T;
  for (size_type i = 0; i < nu; ++i)
    for (std::size_t w = 0; w < q; ++w) {
      T s(0);
      for (size_type k = E_.jc[i]; k < E_.jc[i + 1]; ++k) s += E_.pr[k] * in[E_.ir[k] * q + w];
      out[i * q + w] = s;
    }
}

template <class V1, class V2> void mesh_fem::reduce_field(const V1 &in, V2 &out) const {
  if (!is_reduced()) {
    if (std::size_t(out.size()) != std::size_t(in.size())) LAVO_THROW_ERROR("dimensions mismatch");
    for (std::size_t i = 0; i < std::size_t(in.size()); ++i) out[i] = in[i];
    return;
  }
  const size_type nd = nb_dof(), nu = nb_unreduced_dof();
  const std::size_t q = nu ? std::size_t(in.size()) / nu : 0;
  if (nu == 0 || q * nu != std::size_t(in.size()) || std::size_t(out.size()) != q * nd)
    LAVO_THROW_ERROR("dimensions mismatch");
  typedef typename std::decay<decltype(out[0])>::type T;
  for (std::size_t k = 0; k < std::size_t(out.size()); ++k) out[k] = T(0);
  for (size_type j = 0; j < nu; ++j)
    for (size_type k = R_.jc[j]; k < R_.jc[j + 1]; ++k)
      for (std::size_t w = 0; w < q; ++w) out[R_.ir[k] * q + w] += R_.pr[k] * in[j * q + w];
}

} // namespace velmor

#endif
