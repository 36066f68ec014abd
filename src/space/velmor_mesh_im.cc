#include "space/velmor_mesh_im.h"

#include <cctype>
#include <fstream>
#include <istream>
#include <ostream>
#include <typeinfo>
#include <vector>

#include "core/core_error.h"
#include "lavo/lavo_text_line.h"
#include "core/bgeot_ftool.h"
#include "geometry/bgeot_geometric_trans.h"
#include "mesh/velmor_mesh.h"

namespace velmor {

mesh_im::mesh_im() : synced_version_(next_version_number()), current_version_(synced_version_) {}

mesh_im::mesh_im(const mesh &m) : mesh_im() { attach_mesh(m); }

mesh_im::~mesh_im() = default;

void mesh_im::attach_mesh(const mesh &m) {
  if (mesh_) LAVO_THROW_ERROR("mesh_im already initialised with a mesh");
  mesh_ = &m;
  add_dependency(m);
  default_method_.reset();
  synced_version_ = current_version_ = next_version_number();
}

void mesh_im::check_attached() const {
  if (!mesh_) LAVO_THROW_ERROR("Uninitialized mesh_im");
}

const mesh &mesh_im::linked_mesh() const {
  check_attached();
  return *mesh_;
}

void mesh_im::store_method(size_type cv, const pintegration_method &pim) const {
  with_method_.add(cv);
  methods_.set(cv, pim);
  touch();
  current_version_ = next_version_number();
}

void mesh_im::remove_method(size_type cv) const {
  if (!with_method_.is_in(cv)) return;
  with_method_.sup(cv);
  // The handle is released now rather than when the slot is reused.
  methods_.reset(cv);
  touch();
  current_version_ = next_version_number();
}

namespace {

bool fits_convex(const integration_method &im, const mesh &m, size_type cv) {
  return im.kind() == IM_NONE_KIND ||
         m.structure_of_convex(cv)->basic_structure() == im.structure()->basic_structure();
}

} // namespace

void mesh_im::assign_method(size_type cv, const pintegration_method &pim) {
  check_attached();
  context_check();
  if (!pim) {
    remove_method(cv);
    return;
  }
  if (with_method_.is_in(cv) && methods_[cv] == pim) return;
  check_assignable(cv, pim);
  store_method(cv, pim);
}

void mesh_im::check_assignable(size_type cv, const pintegration_method &pim) const {
  // Callers pass convexes of the mesh; another number would leave a method the
  // synchronisation and the writer cannot account for.
  if (!mesh_->convex_index().is_in(cv)) LAVO_THROW_ERROR("Convex " << cv << " is not part of the mesh");
  if (!fits_convex(*pim, *mesh_, cv))
    LAVO_THROW_ERROR("Incompatibility between integration method " << integration_method_name(pim)
                                                                   << " and mesh element "
                                                                   << bgeot::geotrans_name(mesh_->trans_of_convex(cv)));
}

void mesh_im::assign_method(const dal::bit_vector &cvs, const pintegration_method &pim) {
  check_attached();
  context_check();
  if (!pim) {
    for (size_type cv : cvs) remove_method(cv);
    return;
  }
  // Every convex is checked before any changes: a refused set leaves the object as it was.
  // Whether the method fits depends on the convex's structure only: a convex of the
  // structure last checked fits alike.
  const bgeot::convex_structure *fitting = nullptr;
  for (size_type cv : cvs) {
    if (!mesh_->convex_index().is_in(cv)) LAVO_THROW_ERROR("Convex " << cv << " is not part of the mesh");
    const bgeot::convex_structure *cs = mesh_->structure_of_convex(cv).get();
    if (cs == fitting) continue;
    check_assignable(cv, pim);
    fitting = cs;
  }
  // One version for the whole set. A convex without a method holds no handle, so the
  // convexes that change are those whose handle is not pim already.
  if (methods_.assign(cvs, pim) != 0) {
    with_method_ |= cvs;
    touch();
    current_version_ = next_version_number();
  }
}

void mesh_im::assign_method(const pintegration_method &pim) {
  check_attached();
  context_check();
  assign_method(mesh_->convex_index(), pim);
  set_default_method(pim);
}

void mesh_im::assign_method(const dal::bit_vector &cvs, dim_type deg) {
  check_attached();
  if (deg == dim_type(-1)) LAVO_THROW_ERROR("im_degree==-1");
  context_check();
  // The methods are all found before any is assigned: a degree no rule reaches leaves
  // the object as it was.
  std::vector<pintegration_method> methods;
  methods.reserve(cvs.card());
  for (size_type cv : cvs) {
    if (!mesh_->convex_index().is_in(cv)) LAVO_THROW_ERROR("Convex " << cv << " is not part of the mesh");
    methods.push_back(classical_approx_integration(mesh_->trans_of_convex(cv), deg));
  }
  std::size_t k = 0;
  for (size_type cv : cvs) assign_method(cv, methods[k++]);
}

void mesh_im::clear() {
  methods_.clear();
  with_method_.clear();
  touch();
  current_version_ = next_version_number();
}

const pintegration_method &mesh_im::method_of_convex(size_type cv) const {
  return methods_[cv];
}

bool mesh_im::one_method_throughout() const {
  return typeid(*this) == typeid(mesh_im) && methods_.nb_handles() == 1;
}

const dal::bit_vector &mesh_im::convex_index() const {
  context_check();
  return with_method_;
}

std::uint64_t mesh_im::version_number() const {
  context_check();
  return current_version_;
}

void mesh_im::update_from_context() const {
  if (!mesh_) return;
  const mesh &m = *mesh_;
  // A convex whose structure the default does not fit is left without a method: the
  // mesh may hold several kinds of convexes, and a query is no place to fail.
  auto give_default = [&](size_type cv) {
    if (default_method_ && fits_convex(*default_method_, m, cv))
      store_method(cv, default_method_);
    else
      remove_method(cv);
  };
  const dal::bit_vector had = with_method_;
  for (size_type cv : had) {
    if (!m.convex_index().is_in(cv))
      remove_method(cv);
    else if (m.version_of_convex(cv) > synced_version_)
      give_default(cv);
  }
  if (default_method_)
    for (size_type cv : m.convex_index())
      if (!with_method_.is_in(cv) && m.version_of_convex(cv) > synced_version_) give_default(cv);
  synced_version_ = current_version_ = next_version_number();
}

void mesh_im::write_text(std::ostream &o) const {
  context_check();
  standard_locale guard(o);
  o << "\nBEGIN MESH_IM\n\n";
  for (size_type cv : with_method_) o << " CONVEX " << cv << " '" << integration_method_name(methods_[cv]) << "'\n";
  o << "END MESH_IM\n";
}

namespace {

// The convex number of a CONVEX line: an optional sign and decimal digits. A token
// without digits is a corrupted line, not convex 0.
bool parse_convex_number(const std::string &tok, long long &n) {
  std::size_t i = 0;
  bool neg = false;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) neg = tok[i++] == '-';
  if (i >= tok.size() || !std::isdigit(static_cast<unsigned char>(tok[i]))) return false;
  n = 0;
  for (; i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i])); ++i) {
    n = n * 10 + (tok[i] - '0');
    if (n > 0xFFFFFFFFLL) n = 0x100000000LL; // beyond every convex number; stop growing
  }
  if (neg) n = -n;
  return true;
}

} // namespace

void mesh_im::read_text(std::istream &ist) {
  check_attached();
  standard_locale guard(ist);
  ist.precision(16);
  clear();
  ist.clear();
  ist.seekg(0);
  bgeot::skip_to_word(ist, "BEGIN MESH_IM");
  std::string tok;
  for (;;) {
    ist >> std::ws;
    const int kind = bgeot::read_token(ist, tok, true, true, true);
    if (kind == bgeot::TOKEN_END)
      LAVO_THROW_ERROR("Unexpected end of stream (missing BEGIN MESH_IM/END MESH_IM ?)");
    if (bgeot::compare_nocase(tok, "END") == 0 && kind != bgeot::TOKEN_STRING) break;
    if (bgeot::compare_nocase(tok, "CONVEX") == 0 && kind != bgeot::TOKEN_STRING) {
      bgeot::read_token(ist, tok, true, true, true);
      long long n = 0;
      if (!parse_convex_number(tok, n)) {
        ist.clear();
        LAVO_THROW_ERROR("Unexpected token '" << tok << "' [pos=" << std::streamoff(ist.tellg()) << "]");
      }
      if (n < 0 || n > 0xFFFFFFFFLL || !mesh_->convex_index().is_in(size_type(n)))
        LAVO_THROW_ERROR("Convex " << n
                                   << " does not exist, are you sure that the mesh attached to this object is right one ?");
      const int nk = bgeot::read_token(ist, tok, true, true, true);
      if (nk != bgeot::TOKEN_STRING) {
        // An unquoted name is read whole, parameter list included.
        for (int c = ist.get(); c != EOF && !std::isspace(c); c = ist.get()) tok += char(c);
      }
      pintegration_method pim = integration_method_from_name(tok);
      if (!pim) LAVO_THROW_ERROR("could not create the integration method '" << tok << "'");
      assign_method(size_type(n), pim);
    } else if (!tok.empty()) {
      ist.clear();
      LAVO_THROW_ERROR("Unexpected token '" << tok << "' [pos=" << std::streamoff(ist.tellg()) << "]");
    }
  }
}

void mesh_im::read_text(const std::string &file_name) {
  lavo::bounded_text_file f(file_name);
  if (!f.is_open()) LAVO_THROW_ERROR("mesh_im file '" << file_name << "' does not exist");
  read_text(f);
}

namespace {

// Block pointers plus allocated words of a bit set, recovered from its byte count: the
// word table holds 2^t block pointers (t >= 3, the fewest that cover the blocks
// allocated) and 16 words per allocated block.
std::size_t bit_set_table_entries(const dal::bit_vector &bv) {
  const std::size_t x = bv.memsize() - sizeof(dal::bit_vector); // 8 per pointer, 4 per word
  for (std::size_t b = 8; 8 * b <= x; b *= 2) {
    const std::size_t words = (x - 8 * b) / 4, blocks = words / 16;
    if (blocks <= b && (b == 8 || blocks > b / 2)) return b + words;
  }
  return x / 4;
}

} // namespace

std::size_t mesh_im::memsize() const {
  // Four bytes per block pointer and allocated slot of the tables, over a fixed part. The
  // method table is counted as the array of one handle per convex it once was, in blocks of
  // 4096, so that the estimate keeps its meaning from one version to the next.
  typedef dal::dynamic_array<pintegration_method, 12> per_convex_array;
  const size_type n = methods_.size();
  return 248 + 4 * ((std::size_t(1) << per_convex_array::table_bits_for(n)) +
                    per_convex_array::allocated_count_for(n) + bit_set_table_entries(with_method_));
}

} // namespace velmor
