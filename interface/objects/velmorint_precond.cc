/*
 * Builds, stores and applies preconditioners for the interface's linear solvers, and hands them
 * out as workspace objects. A new object starts as IDENTITY; build then puts a factor in its
 * record, or set_gsparse points it at a shared matrix. Every apply overload goes through
 * apply_kind, which picks the library call from the record's kind, so kind must agree with the
 * member that is filled. Callers reach the record through precond, which first checks the scalar
 * type against is_complex.
 */
#include "interface/objects/velmorint_precond.h"

#include "lavo/lavo_mult.h"
#include "lavo/lavo_precond.h"
#include "lavo/velmor_superlu.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"

namespace velmorint {

void (*linsolve_test_hook)(const lavo::iteration_controller &) = nullptr;

// ------------------------------------------------------------------ records --

gprecond_base::~gprecond_base() = default;

// GSPARSE asks the shared storage at each call, so changes to the matrix object show at once and
// the recorded nrows_ is ignored.
size_type gprecond_base::nrows() const { return kind == GSPARSE && gsparse ? gsparse->nrows() : nrows_; }
size_type gprecond_base::ncols() const { return kind == GSPARSE && gsparse ? gsparse->ncols() : ncols_; }

// The table follows the order of kind_type, which indexes it directly: ILUT is 5 and gives
// names[5]. A new kind needs its name at the same position.
const char *gprecond_base::kind_name() const {
  static const char *const names[] = {"IDENTITY", "DIAG", "ILDLT", "ILDLTT", "ILU", "ILUT", "SUPERLU", "GSPARSE"};
  return names[kind];
}

// Defined here because the unique_ptr members need complete factor types to delete them, and the
// header only declares those.
template <typename T> gprecond<T>::gprecond() = default;
template <typename T> gprecond<T>::~gprecond() = default;

template <typename T> std::size_t gprecond<T>::memsize() const {
  std::size_t m = sizeof(*this);
  switch (kind) {
  case DIAG: m += diagonal ? diagonal->memsize() : 0; break;
  case ILDLT: m += ildlt ? ildlt->memsize() : 0; break;
  case ILDLTT: m += ildltt ? ildltt->memsize() : 0; break;
  case ILU: m += ilu ? ilu->memsize() : 0; break;
  case ILUT: m += ilut ? ilut->memsize() : 0; break;
  case SUPERLU: m += superlu ? std::size_t(superlu->memsize()) : 0; break;
  case GSPARSE: // the matrix object is the workspace's, and counts itself
  case IDENTITY: break;
  }
  return m;
}

template <typename T> void gprecond<T>::build(kind_type k, const matrix_type &a, lavo::size_type K, double eps) {
  kind = k;
  switch (k) {
  case DIAG: diagonal.reset(new lavo::diagonal_precond<matrix_type>(a)); break;
  case ILDLT: ildlt.reset(new lavo::ildlt_precond<matrix_type>(a)); break;
  case ILDLTT: ildltt.reset(new lavo::ildltt_precond<matrix_type>(a, K, eps)); break;
  case ILU: ilu.reset(new lavo::ilu_precond<matrix_type>(a)); break;
  case ILUT: ilut.reset(new lavo::ilut_precond<matrix_type>(a, K, eps)); break;
  case SUPERLU:
    superlu.reset(new lavo::SuperLU_factor<T>());
    superlu->build_with(a);
    break;
  // IDENTITY and GSPARSE have no factor to compute and end here.
  default: VELMORINT_INTERNAL_ERROR;
  }
}

// Other sources see only the declarations of these members, so both scalar types are instantiated
// here.
template struct gprecond<double>;
template struct gprecond<std::complex<double>>;

// -------------------------------------------------------------- application --

namespace {

// conjugated gives the conjugate transpose, which for real values is the plain transpose.
template <typename M, typename X, typename Y> void mult_by(const M &m, const X &x, Y &&y, bool transposed) {
  if (transposed)
    lavo::mult(lavo::conjugated(m), x, y);
  else
    lavo::mult(m, x, y);
}

template <typename X, typename Y> void gsparse_product(const sparse_storage &a0, const X &x, Y &&y, bool transposed) {
  using T = typename X::value_type;
  // The matrix is only read; its accessors for write-optimised storage are not const.
  sparse_storage &a = const_cast<sparse_storage &>(a0);
  // A real matrix may act on complex vectors, but a complex product has no place in real ones.
  if (a.is_complex() && !lavo::is_complex_v<T>) VELMORINT_INTERNAL_ERROR;
  if (a.storage() == sparse_storage::WSC) {
    if (a.is_complex())
      mult_by(a.cplx_wsc(), x, y, transposed);
    else
      mult_by(a.real_wsc(), x, y, transposed);
  } else if (a.storage() == sparse_storage::CSC) {
    if (a.is_complex())
      mult_by(a.cplx_csc(), x, y, transposed);
    else
      mult_by(a.real_csc(), x, y, transposed);
  } else {
    VELMORINT_INTERNAL_ERROR;
  }
}

// A false plain asks for the transposed solve, which only ILU, ILUT, SUPERLU and GSPARSE tell
// apart; the other kinds make the same call either way.
template <typename T, typename V, typename W> void apply_kind(const gprecond<T> &p, const V &v, W &&w, bool plain) {
  typedef gprecond_base G;
  switch (p.kind) {
  case G::IDENTITY: lavo::copy(v, w); break;
  case G::DIAG: lavo::apply(*p.diagonal, v, w); break;
  case G::ILDLT: lavo::apply(*p.ildlt, v, w); break;
  case G::ILDLTT: lavo::apply(*p.ildltt, v, w); break;
  case G::ILU: plain ? lavo::apply(*p.ilu, v, w) : lavo::apply_transposed(*p.ilu, v, w); break;
  case G::ILUT: plain ? lavo::apply(*p.ilut, v, w) : lavo::apply_transposed(*p.ilut, v, w); break;
  // solve takes the result first, unlike lavo::apply, and 1 selects the transposed system.
  case G::SUPERLU: p.superlu->solve(w, v, plain ? 0 : 1); break;
  case G::GSPARSE: gsparse_product(*p.gsparse, v, w, !plain); break;
  }
}

} // namespace

#define VELMORINT_PRECOND_APPLY(T)                                                                                 \
  void apply(const gprecond<T> &p, const std::vector<T> &v, std::vector<T> &w) { apply_kind(p, v, w, true); }    \
  void apply(const gprecond<T> &p, const garray<T> &v, std::vector<T> &w) { apply_kind(p, v, w, true); }         \
  void apply(const gprecond<T> &p, const std::vector<T> &v, lavo::tab_ref_with_origin<T> w) {                    \
    apply_kind(p, v, w, true);                                                                                     \
  }                                                                                                                \
  void apply(const gprecond<T> &p, const garray<T> &v, garray<T> &w) { apply_kind(p, v, w, true); }              \
  void apply_transposed(const gprecond<T> &p, const garray<T> &v, garray<T> &w) { apply_kind(p, v, w, false); }
VELMORINT_PRECOND_APPLY(double)
VELMORINT_PRECOND_APPLY(std::complex<double>)
#undef VELMORINT_PRECOND_APPLY

// ------------------------------------------------------------------- object --

velmorint_precond::velmorint_precond(bool complex_values) : complex_(complex_values) {
  if (complex_)
    records_[1].reset(new gprecond<std::complex<double>>());
  else
    records_[0].reset(new gprecond<double>());
}

velmorint_precond::~velmorint_precond() = default;

// base() goes by complex_ alone and so cannot recurse here; a GSPARSE object made with complex_
// false still reports complex when its matrix is.
bool velmorint_precond::is_complex() const {
  const gprecond_base &b = base();
  if (b.kind == gprecond_base::GSPARSE && b.gsparse) return b.gsparse->is_complex();
  return complex_;
}

// The argument only selects the overload. The cast holds because slot 0 is only ever filled with a
// gprecond<double>.
gprecond<double> &velmorint_precond::precond(double) {
  if (is_complex()) LAVO_THROW_ERROR("cannot use a COMPLEX preconditionner with REAL data");
  return static_cast<gprecond<double> &>(*records_[0]);
}

gprecond<std::complex<double>> &velmorint_precond::precond(std::complex<double>) {
  if (!is_complex()) LAVO_THROW_ERROR("cannot use a REAL preconditionner with COMPLEX data");
  return static_cast<gprecond<std::complex<double>> &>(*records_[1]);
}

// The constructor fills one slot, so the other is made here; both then share one storage, and
// base() and precond see the same matrix whichever slot they use.
void velmorint_precond::set_gsparse(const psparse_storage &s) {
  if (!records_[0]) records_[0].reset(new gprecond<double>());
  if (!records_[1]) records_[1].reset(new gprecond<std::complex<double>>());
  for (auto &r : records_) {
    r->kind = gprecond_base::GSPARSE;
    r->gsparse = s;
  }
}

namespace {
// Registers p in the current workspace and outputs its handle.
id_type register_precond(std::unique_ptr<velmorint_precond> &p, mexargs_out &out) {
  const id_type id = workspace().push_object(p.get());
  // p is a reference, so release empties the caller's pointer; callers take the raw pointer
  // beforehand.
  p.release();
  out.pop().from_object_id(id, PRECOND_CLASS_ID);
  return id;
}
} // namespace

template <typename T> gprecond<T> &new_precond_object(mexargs_out &out) {
  std::unique_ptr<velmorint_precond> p(new velmorint_precond(lavo::is_complex_v<T>));
  velmorint_precond *raw = p.get();
  register_precond(p, out);
  // The object is still IDENTITY, so is_complex() returns the constructor's flag and matches T.
  return raw->precond(T());
}
template gprecond<double> &new_precond_object<double>(mexargs_out &);
template gprecond<std::complex<double>> &new_precond_object<std::complex<double>>(mexargs_out &);

void new_gsparse_precond(velmorint_gsparse *gs, mexargs_out &out) {
  // false is only a starting value: after set_gsparse the value type comes from the matrix.
  std::unique_ptr<velmorint_precond> p(new velmorint_precond(false));
  velmorint_precond *raw = p.get();
  register_precond(p, out);
  raw->set_gsparse(gs->shared_storage());
  workspace().add_used_by(raw, gs);
}

velmorint_precond *to_velmorint_precond(const mexarg_in &arg) {
  return static_cast<velmorint_precond *>(
      arg.to_object_of_class(PRECOND_CLASS_ID, " should be a preconditioner descriptor, its class is "));
}

} // namespace velmorint
