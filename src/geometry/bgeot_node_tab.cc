#include "geometry/bgeot_node_tab.h"

#include "core/lavo_error.h"

#include <cmath>
#include <limits>

namespace bgeot {

namespace {

constexpr unsigned max_candidates = 20; // distance checks per sorter before another direction
constexpr unsigned max_sorters = 11;

double dot(const double *a, const double *b, size_type n) {
  double s = 0;
  for (size_type k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

double dist2(const base_node &a, const base_node &b) {
  double s = 0;
  for (size_type k = 0; k < a.size(); ++k) {
    double d = a[k] - b[k];
    s += d * d;
  }
  return s;
}

double norm(const base_node &a) { return std::sqrt(dot(a.begin(), a.begin(), a.size())); }

} // namespace

double node_tab::sorter::project(const base_node &p) const { return dot(p.begin(), v.data(), size_type(v.size())); }

// The generator is seeded so that the same insertions give the same sorters.
node_tab::node_tab(double prec_factor)
    : eps_(0), prec_factor_(prec_factor * std::numeric_limits<double>::epsilon()), max_radius_(1e-60),
      rng_(5489u) {
  eps_ = prec_factor_ * max_radius_;
  sorters_.reserve(5);
}

node_tab::node_tab(const node_tab &o)
    : pts_(o.pts_), eps_(o.eps_), prec_factor_(o.prec_factor_), max_radius_(o.max_radius_), dim_(o.dim_),
      rng_(5489u) {
  sorters_.reserve(5);
}

node_tab &node_tab::operator=(const node_tab &o) {
  if (this != &o) {
    pts_ = o.pts_;
    sorters_.clear();
    eps_ = o.eps_;
    prec_factor_ = o.prec_factor_;
    max_radius_ = o.max_radius_;
    dim_ = o.dim_;
  }
  return *this;
}

void node_tab::add_sorter() const {
  if (!sorters_.empty()) LAVO_WARNING(3, "Multiple sort needed for node tab");
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::unique_ptr<sorter> st(new sorter);
  st->v.resize(dim_);
  double n = 0;
  do {
    for (double &c : st->v) c = u(rng_);
    n = std::sqrt(dot(st->v.data(), st->v.data(), dim_));
  } while (n == 0 && dim_ > 0);
  for (double &c : st->v) c /= n;
  for (size_type i : pts_.index()) st->s.insert({st->project(pts_[i]), i});
  sorters_.push_back(std::move(st));
}

size_type node_tab::lookup(const base_node &P, double t, bool new_sorters) const {
  const double t2 = t * t;
  for (size_type s = 0;; ++s) {
    if (s >= sorters_.size()) add_sorter();
    const sorter &st = *sorters_[s];
    const double vp = st.project(P), upper = vp + 2 * t;
    // Another direction may separate crowded candidates better; but a direction never
    // fails to decide if walked within the band, so the last one allowed is walked to
    // the end of the band instead of giving up.
    const bool last = !new_sorters ? s + 1 >= sorters_.size() : s + 1 >= max_sorters;
    unsigned count = 0;
    auto it = st.s.lower_bound({vp - t, 0});
    for (; it != st.s.end(); ++it, ++count) {
      if (count == max_candidates && !last) break;
      if (dist2(pts_[it->second], P) < t2) return it->second;
      if (it->first > upper) return none;
    }
    if (it == st.s.end()) return none;
  }
}

void node_tab::insert_in_sorters(size_type i) {
  for (auto &s : sorters_) s->s.insert({s->project(pts_[i]), i});
}

size_type node_tab::add_node(const base_node &P) {
  max_radius_ = std::max(max_radius_, norm(P));
  eps_ = prec_factor_ * max_radius_;
  if (pts_.card() == 0) {
    // The sorters project on dim_ components: they cannot serve another dimension.
    if (P.size() != dim_) sorters_.clear();
    dim_ = P.size();
    size_type i = pts_.add(P);
    insert_in_sorters(i);
    return i;
  }
  if (P.size() != dim_) LAVO_THROW_ERROR("Nodes should have the same dimension");
  size_type f = lookup(P, eps_, true);
  if (f != none) return f;
  size_type i = pts_.add(P);
  insert_in_sorters(i);
  for (auto &s : sorters_)
    if (s->s.size() != pts_.card()) LAVO_THROW_ERROR("internal error");
  return i;
}

size_type node_tab::search_node(const base_node &P, double radius) const {
  if (pts_.card() == 0) return none;
  if (P.size() != dim_) LAVO_THROW_ERROR("dimensions mismatch");
  return lookup(P, std::max(eps_, radius), radius <= eps_);
}

void node_tab::sup_node(size_type i) {
  if (!pts_.index().is_in(i)) return;
  for (auto &s : sorters_) s->s.erase({s->project(pts_[i]), i});
  pts_.sup(i);
}

void node_tab::swap_points(size_type i, size_type j) {
  if (i == j) return;
  const bool vi = pts_.index().is_in(i), vj = pts_.index().is_in(j);
  for (auto &s : sorters_) {
    if (vi) s->s.erase({s->project(pts_[i]), i});
    if (vj) s->s.erase({s->project(pts_[j]), j});
  }
  pts_.swap(i, j);
  for (auto &s : sorters_) {
    if (vi) s->s.insert({s->project(pts_[j]), j});
    if (vj) s->s.insert({s->project(pts_[i]), i});
  }
}

void node_tab::translation(const base_small_vector &V) {
  if (pts_.card() && V.size() != dim_) LAVO_THROW_ERROR("dimensions mismatch");
  for (size_type i : pts_.index()) pts_[i] += V;
  sorters_.clear();
}

void node_tab::transformation(const base_matrix &M) {
  if (M.nrows() == 0 || M.ncols() != dim_) LAVO_THROW_ERROR("invalid dimensions for the transformation matrix");
  for (size_type i : pts_.index()) {
    base_node old = pts_[i];
    base_node p(M.nrows());
    small_mult_vec(M, old.begin(), p.write_access());
    pts_[i] = p;
  }
  dim_ = M.nrows();
  sorters_.clear();
}

void node_tab::clear() {
  pts_.clear();
  sorters_.clear();
  max_radius_ = 1e-60;
  eps_ = prec_factor_ * max_radius_;
}

} // namespace bgeot
