// The MESH_FEM text block: exact on writing, tolerant on reading (free spacing, any case,
// "%" comments), with the numbers checked against the space before anything is built
// from them.
#include <cctype>
#include <cstdlib>
#include <istream>
#include <ostream>

#include "lavo/lavo_col_matrix.h"
#include "core/core_error.h"
#include "core/bgeot_ftool.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

void mesh_fem::write_to_stream(std::ostream &o) const { write_block(o, *this, *this); }

// Elements, Qdim, partition and dof numbers come from body, the two matrices from matrices, so a
// space can be written with the matrices of another; write_to_stream passes the same object twice.
// The order of the sections matters to read_from_stream: QDIM is refused after the enumeration,
// partition and enumeration need the CONVEX lines, and the matrices are checked against the number
// of unreduced dofs.
void mesh_fem::write_block(std::ostream &o, const mesh_fem &body, const mesh_fem &matrices) {
  body.context_check();
  matrices.context_check();
  standard_locale guard(o);
  o << "\nBEGIN MESH_FEM\n\n";
  o << "QDIM " << unsigned(body.get_qdim()) << '\n';
  const dal::bit_vector &cvs = body.convex_index_;
  for (size_type cv : cvs) o << " CONVEX " << cv << " '" << fem_name(body.element_of_convex(cv)) << "'\n";
  if (!body.partition_.empty()) {
    o << " BEGIN DOF_PARTITION\n";
    unsigned i = 0;
    // The partition numbers carry no convex number. The reader assigns them by walking its own
    // convex set, so exactly one number per convex must be written, in the order of the set. The
    // line break after 20 numbers is layout only.
    for (size_type cv : cvs) {
      o << ' ' << body.dof_partition(cv);
      if (++i % 20 == 0) o << '\n';
    }
    o << "\n END DOF_PARTITION\n";
  }
  o << " BEGIN DOF_ENUMERATION \n";
  for (size_type cv : cvs) {
    const dof_span d = body.dofs_of_convex(cv);
    // A run of m consecutive dofs is written as its first number only. With Qdim 3 and a scalar
    // element, m is 3 and the dofs 0 1 2 6 7 8 come out as 0 6. If the target dimension exceeds
    // Qdim, m is 0, and the test on m in the loop keeps i += m from running forever.
    const size_type m = body.get_qdim() / body.element_of_convex(cv)->target_dim();
    o << "  " << cv << ": ";
    for (size_type i = 0; m && i < d.size(); i += m) o << ' ' << d[i];
    o << '\n';
  }
  o << " END DOF_ENUMERATION \n";
  if (matrices.is_reduced()) {
    o.precision(16);
    const reduction_matrix_type &R = matrices.R_;
    o << " BEGIN REDUCTION_MATRIX \n  NROWS " << R.nrows() << "\n  NCOLS " << R.ncols() << "\n  NNZ " << R.nnz()
      << '\n';
    for (size_type j = 0; j < R.ncols(); ++j) {
      // R is stored by columns: jc[j] and jc[j + 1] delimit the entries of column j. A line gives
      // the entry count, then pairs of row index and value, so a column with 1 at row 0 and 0.5 at
      // row 3 reads COL 2 0 1 3 0.5.
      o << "  COL " << (R.jc[j + 1] - R.jc[j]);
      for (size_type k = R.jc[j]; k < R.jc[j + 1]; ++k) o << ' ' << R.ir[k] << ' ' << R.pr[k];
      o << '\n';
    }
    o << " END REDUCTION_MATRIX \n";
    const extension_matrix_type &E = matrices.E_;
    o << " BEGIN EXTENSION_MATRIX \n  NROWS " << E.nrows() << "\n  NCOLS " << E.ncols() << "\n  NNZ " << E.nnz()
      << '\n';
    for (size_type i = 0; i < E.nrows(); ++i) {
      // E is stored by rows: here jc delimits rows and ir holds column indices.
      o << "  ROW " << (E.jc[i + 1] - E.jc[i]);
      for (size_type k = E.jc[i]; k < E.jc[i + 1]; ++k) o << ' ' << E.ir[k] << ' ' << E.pr[k];
      o << '\n';
    }
    o << " END EXTENSION_MATRIX \n";
  }
  o << "END MESH_FEM\n";
}

namespace {

// tellg gives -1 on a failed stream, so a message may show that as the position.
long long stream_position(std::istream &in) { return (long long)(std::streamoff)in.tellg(); }

// Empty or signed text is refused, so callers can hand accepted text to strtoul without a minus
// sign wrapping around.
bool is_unsigned_text(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit((unsigned char)c)) return false;
  return true;
}

// Reads a plain unsigned number; a missing or malformed one is a format error.
template <class T> T read_number(std::istream &in, const char *what) {
  T v;
  if (!(in >> v)) LAVO_THROW_ERROR(what);
  return v;
}

} // namespace

// Called once BEGIN and the matrix name are consumed; reads through the closing words. R comes by
// columns and E by rows, and both have one line per unreduced dof, so one loop serves both. With
// 10 unreduced dofs reduced to 4, R is 4 by 10 and E is 10 by 4, while M is 4 by 10 either way.
void mesh_fem::read_matrix_block(std::istream &in, bool reduction) {
  std::string tok;
  bgeot::read_token(in, tok);
  if (tok != "NROWS") LAVO_THROW_ERROR("Missing number of rows");
  const size_type nrows = read_number<size_type>(in, "Missing number of rows");
  bgeot::read_token(in, tok);
  if (tok != "NCOLS") LAVO_THROW_ERROR("Missing number of columns");
  const size_type ncols = read_number<size_type>(in, "Missing number of columns");
  bgeot::read_token(in, tok);
  if (tok != "NNZ") LAVO_THROW_ERROR("Missing number of nonzero elements");
  // The count must be present, but its value is not used: each line below states its own number of
  // entries.
  read_number<unsigned long long>(in, "Missing number of nonzero elements");
  // The unreduced side is known (the enumeration read, or the numbering of the elements
  // read so far): a matrix that cannot fit is refused before it is allocated.
  const size_type nu = nb_unreduced_dof();
  if ((reduction ? ncols : nrows) != nu) LAVO_THROW_ERROR("Wrong dimension of reduction and/or extension matrices");
  const size_type lines = reduction ? ncols : nrows, len = reduction ? nrows : ncols;
  lavo::col_matrix<lavo::wsvector<double>> M(len, lines);
  for (size_type j = 0; j < lines; ++j) {
    bgeot::read_token(in, tok);
    const char *missing = reduction ? "Missing some columns" : "Missing some rows";
    if (tok != (reduction ? "COL" : "ROW")) LAVO_THROW_ERROR(missing);
    const size_type k = read_number<size_type>(in, missing);
    for (size_type e = 0; e < k; ++e) {
      const size_type i = read_number<size_type>(in, missing);
      const double v = read_number<double>(in, missing);
      // i runs along the reduced side, so it must stay below len before it may address M.
      if (i >= len) LAVO_THROW_ERROR("out of range");
      if (v != 0.0) M.write(i, j, v);
    }
  }
  if (reduction) {
    R_ = reduction_matrix_type(M);
    bgeot::expect_word(in, "END");
    bgeot::expect_word(in, "REDUCTION_MATRIX");
  } else {
    // M holds the rows of E as its columns.
    E_ = rows_from_columns(reduction_matrix_type(M), nrows, ncols);
    bgeot::expect_word(in, "END");
    bgeot::expect_word(in, "EXTENSION_MATRIX");
  }
  // Set after either matrix; read_from_stream takes it back if the other one is missing or the
  // sizes disagree.
  reduced_ = true;
}

void mesh_fem::read_from_stream(std::istream &in) {
  if (!mesh_) LAVO_THROW_ERROR("Uninitialized mesh_fem");
  standard_locale guard(in);
  in.precision(16);
  clear();
  // The error flags are cleared first, because seekg does nothing while failbit is set.
  in.clear();
  in.seekg(0);
  bgeot::skip_to_word(in, "BEGIN MESH_FEM");
  bool dof_read = false, have_R = false, have_E = false;
  std::string tok;
  for (;;) {
    int kind = bgeot::read_token(in, tok);
    if (tok.empty()) {
      if (kind == bgeot::TOKEN_END || !in) LAVO_THROW_ERROR("Unexpected end of stream (missing BEGIN MESH_FEM/END MESH_FEM ?)");
      continue;
    }
    if (tok == "END") break;
    if (tok == "CONVEX") {
      bgeot::read_token(in, tok);
      const std::string num = tok;
      const size_type cv = is_unsigned_text(num) ? size_type(std::strtoul(num.c_str(), nullptr, 10)) : size_type(-1);
      if (!is_unsigned_text(num) || !mesh_->convex_index().is_in(cv))
        LAVO_THROW_ERROR("Convex " << num << " does not exist, are you sure that the mesh attached to this object is right one ?");
      std::string name;
      kind = bgeot::read_token(in, name);
      // An unquoted name goes on to the next white space, so a parameter list stays part of it; a
      // quoted one is already complete.
      if (kind != bgeot::TOKEN_STRING)
        while (in.peek() != EOF && !std::isspace(in.peek())) name += char(in.get());
      const pfem pf = fem_from_name(name);
      if (!pf) LAVO_THROW_ERROR("could not create the FEM '" << name << "'");
      set_element(cv, pf);
    } else if (tok == "BEGIN") {
      bgeot::read_token(in, tok);
      if (tok == "DOF_PARTITION") {
        // The loop runs over a copy, so a change to convex_index_ inside set_dof_partition cannot
        // disturb it.
        const dal::bit_vector cvs = convex_index_;
        for (size_type cv : cvs) set_dof_partition(cv, read_number<size_type>(in, "expected token 'END DOF_PARTITION' not found"));
        bgeot::expect_word(in, "END DOF_PARTITION");
      } else if (tok == "DOF_ENUMERATION") {
        renew_numbering();
        // The space counts as unnumbered until the whole block has passed its checks, so an error
        // midway never leaves a partial enumeration marked as valid.
        dofs_numbered_ = false;
        touch();
        renew_stamp();
        // No dof can be numbered beyond the count of local dofs of the space.
        std::size_t limit = 0;
        for (size_type cv : convex_index_) limit += dof_count_of_convex(cv);
        dal::bit_vector seen;
        std::vector<size_type> t;
        for (;;) {
          std::string a, b;
          bgeot::read_token(in, a);
          if (a == "END") break;
          bgeot::read_token(in, b);
          // Taken before the dof numbers are read, so an error in any of them reports the start of
          // this convex's list.
          const long long pos = stream_position(in);
          const size_type cv = is_unsigned_text(a) ? size_type(std::strtoul(a.c_str(), nullptr, 10)) : size_type(-1);
          if (!is_unsigned_text(a) || !convex_index_.is_in(cv) || b != ":" || num_->table.is_convex_valid(cv))
            LAVO_THROW_ERROR("Missing convex or wrong number in dof enumeration: '" << a << "' [pos=" << pos << "]");
          const pfem &pf = elements_[cv];
          const size_type k = pf->nb_dof(cv), m = qdim_ / pf->target_dim();
          t.resize(k);
          for (size_type i = 0; i < k; ++i) {
            // Digits only: a sign would wrap to a number far beyond the space.
            std::string d;
            bgeot::read_token(in, d);
            // At most 12 digits are accepted, which keeps v + m far from overflow; anything else
            // becomes the marker ~0. The whole run of m dofs must fit: with limit 6 and m 2, the
            // number 4 passes (dofs 4 and 5) and 5 is refused.
            const unsigned long long v = is_unsigned_text(d) && d.size() <= 12 ? std::strtoull(d.c_str(), nullptr, 10) : ~0ull;
            if (v == ~0ull || v + m > limit)
              LAVO_THROW_ERROR("Missing convex or wrong number in dof enumeration: '" << a << "' [pos=" << pos << "]");
            t[i] = size_type(v);
            // All m dofs of the run are marked, though the table receives only the first. Convexes
            // may share dofs, so a number seen before is no error.
            seen.add_range(t[i], m);
          }
          num_->table.add_convex(pf->node_structure(cv), t.begin(), cv);
        }
        // A usable enumeration numbers every convex of the space and uses the dofs
        // 0..n-1 without holes.
        if (num_->table.nb_convex() != convex_index_.card() ||
            (seen.card() && seen.last_true() + 1 != seen.card()))
          LAVO_THROW_ERROR("Missing convex or wrong number in dof enumeration: 'END' [pos=" << stream_position(in)
                                                                                            << "]");
        dof_read = true;
        dofs_numbered_ = true;
        numbering_computed_ = false;
        // Without holes, the number of dofs seen equals the highest one plus 1, so it is the dof
        // count. The dofs 0, 1 and 3 would have been refused above, as 3 + 1 differs from 3.
        dof_count_ = seen.card();
        expand_convex_dofs();
        touch();
        renew_stamp();
        // The loop above has already consumed END.
        bgeot::expect_word(in, "DOF_ENUMERATION");
      } else if (tok == "REDUCTION_MATRIX") {
        read_matrix_block(in, true);
        have_R = true;
      } else if (tok == "EXTENSION_MATRIX") {
        read_matrix_block(in, false);
        have_E = true;
      } else if (!tok.empty()) {
        LAVO_THROW_ERROR("Syntax error in file at token '" << tok << "' [pos=" << stream_position(in) << "]");
      }
    } else if (tok == "QDIM") {
      if (dof_read) LAVO_THROW_ERROR("Can't change QDIM after dof enumeration");
      bgeot::read_token(in, tok);
      // atoi gives 0 for text that is no number, which the range test refuses; the test also comes
      // before the narrowing to dim_type.
      const int q = std::atoi(tok.c_str());
      if (q < 1 || q > 250) LAVO_THROW_ERROR("invalid qdim: " << q);
      set_qdim(dim_type(q));
    } else {
      LAVO_THROW_ERROR("Unexpected token '" << tok << "' [pos=" << stream_position(in) << "]");
    }
  }
  if (have_R || have_E) {
    // Both matrices, fitting each other and the numbering, or the space is unusable.
    const size_type nu = nb_unreduced_dof();
    // The sizes are tested again because CONVEX or QDIM lines after a matrix can change the number
    // of unreduced dofs. On failure both matrices are dropped, so the space is left unreduced
    // rather than half reduced.
    if (!have_R || !have_E || R_.ncols() != nu || E_.nrows() != nu || R_.nrows() != E_.ncols()) {
      reduced_ = false;
      R_ = reduction_matrix_type();
      E_ = extension_matrix_type();
      LAVO_THROW_ERROR("Wrong dimension of reduction and/or extension matrices");
    }
    touch();
    renew_stamp();
  }
}

} // namespace velmor
