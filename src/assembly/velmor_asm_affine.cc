// Planned contractions of comp() terms and their affine form.
#include "assembly/velmor_asm_affine.h"

#include <algorithm>
#include <cmath>

#include "core/core_error.h"
#include "geometry/bgeot_geometric_trans.h"
#include "geometry/bgeot_small_dense.h"

namespace velmor {

bool affine_contraction::plan(const bgeot::tensor_ranges &r, const std::string &letters,
                              const std::vector<bool> &gradient, size_type coefficient) {
  const size_type n = size_type(r.size());
  if (letters.size() != n || gradient.size() != n) return false;
  const bool weighed = coefficient < n;
  if (weighed && (gradient[coefficient] || letters[coefficient] == ' ')) return false;
  P = 0;
  std::uint64_t full = 1;
  for (size_type k = 0; k < n; ++k) {
    if (gradient[k]) {
      if (P && r[k] != P) return false;
      P = r[k];
    }
    full *= r[k];
  }
  if (full == 0 || full > (1u << 24)) return false;
  full_size = size_type(full);
  std::vector<std::uint32_t> stride(n + 1, 1);
  for (size_type k = 0; k < n; ++k) stride[k + 1] = stride[k] * r[k];
  // Letters: each names exactly two gradient indexes.
  pair_positions.clear();
  pair_strides.clear();
  for (size_type k = 0; k < n; ++k) {
    const char c = letters[k];
    if (c == ' ' || k == coefficient || letters.find(c) != k) continue;
    const size_type second = size_type(letters.find(c, k + 1));
    if (second == size_type(std::string::npos) || letters.find(c, second + 1) != std::string::npos) return false;
    if (!gradient[k] || !gradient[second]) return false;
    pair_positions.emplace_back(k, second);
  }
  if (pair_positions.size() > 3) return false;
  // Kept indexes, their strides in the result.
  kept_ranges.clear();
  kept_gradient_strides.clear();
  std::vector<std::uint32_t> result_stride(n, 0);
  std::uint32_t rs = 1;
  for (size_type k = 0; k < n; ++k)
    if (letters[k] == ' ') {
      kept_ranges.push_back(r[k]);
      result_stride[k] = rs;
      if (gradient[k]) kept_gradient_strides.push_back(rs);
      rs *= r[k];
    }
  result_size_ = rs;
  // Per entry of the full tensor: its place in the result and its weight's code.
  target.assign(full_size, 0);
  code.assign(full_size, 0);
  coefficient_of.assign(weighed ? full_size : 0, 0);
  coefficient_range = weighed ? r[coefficient] : 0;
  std::vector<size_type> idx(n, 0);
  for (size_type e = 0; e < full_size; ++e) {
    std::uint32_t t = 0, c = 0, w = 1;
    for (size_type k = 0; k < n; ++k) t += std::uint32_t(idx[k]) * result_stride[k];
    for (const auto &pq : pair_positions) {
      c += std::uint32_t(idx[pq.first] * P + idx[pq.second]) * w;
      w *= std::uint32_t(P * P);
    }
    target[e] = t;
    code[e] = c;
    if (weighed) coefficient_of[e] = std::uint32_t(idx[coefficient]);
    for (size_type k = 0; k < n && ++idx[k] == r[k]; ++k) idx[k] = 0;
  }
  size_type ncodes = 1;
  for (size_type k = 0; k < pair_positions.size(); ++k) ncodes *= P * P;
  weights.assign(ncodes, 0.0);
  identity_weights.assign(ncodes, 0.0);
  for (size_type c = 0; c < ncodes; ++c) {
    double w = 1;
    size_type rest = c;
    for (size_type k = 0; k < pair_positions.size(); ++k, rest /= P * P)
      if ((rest % (P * P)) / P != rest % P) w = 0;
    identity_weights[c] = w;
  }
  nz.clear();
  group_start.clear();
  group_coefficient.clear();
  return true;
}

void affine_contraction::run_real(const double *T, double *out, const double *c) const {
  std::fill(out, out + result_size_, 0.0);
  if (!coefficient_of.empty()) {
    const std::uint32_t *ci = coefficient_of.data();
    if (pair_positions.empty())
      for (size_type e = 0; e < full_size; ++e) out[target[e]] += T[e] * c[ci[e]];
    else
      for (size_type e = 0; e < full_size; ++e) out[target[e]] += T[e] * identity_weights[code[e]] * c[ci[e]];
  } else if (pair_positions.empty())
    for (size_type e = 0; e < full_size; ++e) out[target[e]] += T[e];
  else
    for (size_type e = 0; e < full_size; ++e) out[target[e]] += T[e] * identity_weights[code[e]];
}

void affine_contraction::set_reference(const bgeot::base_tensor &R, const pgeometric_trans &pgt) {
  nz.clear();
  group_start.clear();
  group_coefficient.clear();
  // Without a coefficient every entry has index 0 below: groups by target alone.
  std::vector<std::uint32_t> ci;
  for (size_type e = 0; e < full_size; ++e)
    if (R[e] != 0) {
      nz.push_back(nz_entry{R[e], target[e], code[e]});
      ci.push_back(coefficient_of.empty() ? 0 : coefficient_of[e]);
    }
  std::vector<std::uint32_t> order(nz.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return nz[a].target != nz[b].target ? nz[a].target < nz[b].target : ci[a] < ci[b];
  });
  std::vector<nz_entry> sorted(nz.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) sorted[k] = nz[order[k]];
  nz.swap(sorted);
  for (std::uint32_t k = 0; k < nz.size(); ++k)
    if (k == 0 || nz[k].target != nz[k - 1].target || ci[order[k]] != ci[order[k - 1]]) {
      group_start.push_back(k);
      group_coefficient.push_back(ci[order[k]]);
    }
  group_start.push_back(std::uint32_t(nz.size()));
  pgt->shape_gradients(pgt->geometric_nodes()[0], DN);
}

void affine_contraction::weights_from_metric(const double *M, double scale) {
  const size_type np = size_type(pair_positions.size()), pp = P * P;
  if (np == 0) {
    weights[0] = scale;
    return;
  }
  if (np == 1) {  // the code of (p, q) is p * P + q, M's own layout
    for (size_type c = 0; c < pp; ++c) weights[c] = scale * M[c];
    return;
  }
  for (size_type c = 0; c < weights.size(); ++c) {
    double w = scale;
    size_type rest = c;
    for (size_type k = 0; k < np; ++k, rest /= pp) w *= M[rest % pp];  // M(p, q) at p * P + q
    weights[c] = w;
  }
}

void affine_contraction::apply_kept_gradients(const double *B, double *out) const {
  // out(.., i, ..) = sum_p B(i, p) out(.., p, ..) along each kept gradient index.
  double v[3];
  for (std::uint32_t s : kept_gradient_strides)
    for (size_type base = 0; base < result_size_; ++base) {
      if ((base / s) % P != 0) continue;
      for (size_type p = 0; p < P; ++p) v[p] = out[base + p * s];
      for (size_type i = 0; i < P; ++i) {
        double x = 0;
        for (size_type p = 0; p < P; ++p) x += B[i + P * p] * v[p];
        out[base + i * s] = x;
      }
    }
}

namespace {

/// k = G DN (column-major, D x D) for G of D rows and nb nodes, the sums in node order.
/// NB = 0: nb read at run time; a fixed NB lets the compiler unroll.
template <size_type D, size_type NB>
void jacobian(const double *g, const double *dn, size_type nb, double *k) {
  if (NB) nb = NB;
#pragma GCC unroll 3
  for (size_type i = 0; i < D; ++i)
#pragma GCC unroll 3
    for (size_type p = 0; p < D; ++p) {
      double x = 0;
#pragma GCC unroll 4
      for (size_type a = 0; a < nb; ++a) x += g[a * D + i] * dn[p * nb + a];
      k[p * D + i] = x;
    }
}

/// From K^{-1} (column-major, D x D): B = K^{-T} (B(i, p) at i + P p) and M = B^T B
/// (M(p, q) at p P + q), for P = D, or nothing for P = 0.
template <size_type P>
void metric(const double *kinv, double *B, double *M) {
#pragma GCC unroll 3
  for (size_type i = 0; i < P; ++i)
#pragma GCC unroll 3
    for (size_type p = 0; p < P; ++p) B[i + P * p] = kinv[i * P + p];
#pragma GCC unroll 3
  for (size_type p = 0; p < P; ++p)
#pragma GCC unroll 3
    for (size_type q = 0; q < P; ++q) {
      double x = 0;
#pragma GCC unroll 3
      for (size_type i = 0; i < P; ++i) x += B[i + P * p] * B[i + P * q];
      M[p * P + q] = x;
    }
}

} // namespace

void affine_contraction::run_affine(const base_matrix &G, double *out, const double *c) {
  const size_type N = size_type(G.nrows()), nb = size_type(G.ncols()), D = size_type(DN.ncols());
  if (nb != DN.nrows() || N != D || (P != 0 && P != D) || D == 0 || D > 3) LAVO_THROW_ERROR("dimensions mismatch");
  // K = G DN (N x N), then its inverse and determinant (singular: "non invertible matrix").
  if (K.nrows() != D) K = base_matrix(D, D);
  // The shapes are checked above: the products read the column-major storage directly,
  // in loops of fixed sizes for the linear triangles and tetrahedra.
  const double *g = G.data(), *dn = DN.data();
  double *k = K.data();
  if (D == 3)
    nb == 4 ? jacobian<3, 4>(g, dn, nb, k) : jacobian<3, 0>(g, dn, nb, k);
  else if (D == 2)
    nb == 3 ? jacobian<2, 3>(g, dn, nb, k) : jacobian<2, 0>(g, dn, nb, k);
  else
    jacobian<1, 0>(g, dn, nb, k);
  const double det = bgeot::small_inverse_cofactors(K);
  // B = K^{-T}: B(i, p) = K^{-1}(p, i); M = B^T B.
  double B[9], M[9];
  switch (P) {
    case 3: metric<3>(k, B, M); break;
    case 2: metric<2>(k, B, M); break;
    case 1: metric<1>(k, B, M); break;
    default: break;
  }
  double scale = std::fabs(det);
  if (coefficient_range == 1) scale *= c[0];  // one value weighs every entry alike
  weights_from_metric(M, scale);
  std::fill(out, out + result_size_, 0.0);
  if (coefficient_range > 1)
    sum_weighed_groups(c, out);
  else {
    const double *w = weights.data();
    const nz_entry *z = nz.data();
    for (std::size_t g = 0; g + 1 < group_start.size(); ++g) {
      const nz_entry *b = z + group_start[g], *e = z + group_start[g + 1];
      double x = 0.0;  // as the stored value starts: the same sums, in the same order
      for (; b != e; ++b) x += b->value * w[b->code];
      out[e[-1].target] = x;
    }
  }
  if (!kept_gradient_strides.empty()) apply_kept_gradients(B, out);
}

void affine_contraction::sum_weighed_groups(const double *c, double *out) const {
  // Each value of the unweighed integral times its coefficient, summed in the order of
  // the coefficient's index: the reduction by the coefficient, done in place.
  const double *w = weights.data();
  const nz_entry *z = nz.data();
  for (std::size_t g = 0; g + 1 < group_start.size(); ++g) {
    const nz_entry *b = z + group_start[g], *e = z + group_start[g + 1];
    double x = 0.0;
    for (; b != e; ++b) x += b->value * w[b->code];
    out[e[-1].target] += x * c[group_coefficient[g]];
  }
}

} // namespace velmor
