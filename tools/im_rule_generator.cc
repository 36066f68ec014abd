// Generator of the fully symmetric quadrature rules that the library stores as tables
// (src/integration/velmor_integration_rules.cc). Run by hand, never at build time:
//   g++ -O2 -std=gnu++17 tools/im_rule_generator.cc -lquadmath -o /tmp/im_rule_generator
//   /tmp/im_rule_generator RULE [seconds] [seed]     # e.g. IM_TRIANGLE(19) 600
// Environment: IMGEN_CANDIDATE=k keeps to the k-th orbit structure listed for the rule;
// IMGEN_WARM=FILE starts from an earlier output whose orbits are a prefix of these (a rule
// of lower degree); IMGEN_DEBUG=1 prints the residual each start reaches. When no rule
// with positive weights turns up in half the time, weights of any sign are accepted (the
// output says so); points are always strictly inside.
#include <quadmath.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

typedef __float128 quad;

namespace {

enum domain { TRI, TET, SQUARE, CUBE, CUBE4 };

// One coordinate of an image as an affine form of the rule's unknowns.
struct affine {
  quad c = 0; // exact in quadruple precision (1/3 is no double)
  std::vector<std::pair<int, double>> terms; // (unknown index, coefficient)
};

struct orbit {
  const char *type;
  int first_param = 0, nparams = 0, weight_index = 0;
  std::vector<std::vector<affine>> images; // each image: n coordinates
};

struct problem {
  domain dom;
  int n = 0, degree = 0, nunknowns = 0;
  std::vector<orbit> orbits;
  std::vector<std::vector<int>> alphas; // basis exponents
  std::vector<quad> exact;              // integrals of the basis functions
};

int dim_of(domain d) { return d == TRI || d == SQUARE ? 2 : d == TET || d == CUBE ? 3 : 4; }
bool is_simplex(domain d) { return d == TRI || d == TET; }

// Symbolic pattern of an orbit: on simplices the n + 1 barycentric entries, each a
// parameter number (>= 0), -1 for "the rest" (1 minus the others) or -2 for 1/(n+1);
// on cubes the n centred coordinates, each 0 (the centre) or +(k + 1) for parameter k.
struct pattern_def {
  const char *name;
  domain dom;
  int nparams;
  std::vector<int> codes;
};

const pattern_def patterns[] = {
    {"C", TRI, 0, {-2, -2, -2}},          {"S21", TRI, 1, {0, 0, -1}},
    {"S111", TRI, 2, {0, 1, -1}},         {"C", TET, 0, {-2, -2, -2, -2}},
    {"S31", TET, 1, {0, 0, 0, -1}},       {"S22", TET, 1, {0, 0, -3, -3}},
    {"S211", TET, 2, {0, 0, 1, -1}},      {"S1111", TET, 3, {0, 1, 2, -1}},
    {"C", SQUARE, 0, {0, 0}},             {"A", SQUARE, 1, {1, 0}},
    {"D", SQUARE, 1, {1, 1}},             {"G", SQUARE, 2, {1, 2}},
    {"C", CUBE, 0, {0, 0, 0}},            {"A", CUBE, 1, {1, 0, 0}},
    {"E", CUBE, 1, {1, 1, 0}},            {"V", CUBE, 1, {1, 1, 1}},
    {"F", CUBE, 2, {1, 2, 0}},            {"K", CUBE, 2, {1, 1, 2}},
    {"G", CUBE, 3, {1, 2, 3}},            {"C", CUBE4, 0, {0, 0, 0, 0}},
    {"A", CUBE4, 1, {1, 0, 0, 0}},        {"B", CUBE4, 1, {1, 1, 0, 0}},
    {"T", CUBE4, 1, {1, 1, 1, 0}},        {"V", CUBE4, 1, {1, 1, 1, 1}},
    {"X", CUBE4, 2, {1, 1, 1, 2}},        {"Y", CUBE4, 2, {1, 2, 0, 0}},
};

const pattern_def &find_pattern(domain d, const std::string &name) {
  for (const auto &p : patterns)
    if (p.dom == d && name == p.name) return p;
  std::fprintf(stderr, "unknown orbit %s\n", name.c_str());
  std::exit(2);
}

// The entry of a barycentric code as an affine form of the parameters starting at p0.
affine bary_entry(int code, int p0, int np, int n) {
  affine a;
  if (code >= 0) a.terms.push_back({p0 + code, 1.0});
  else if (code == -2) a.c = quad(1) / (n + 1);
  else if (code == -3) { a.c = 0.5; a.terms.push_back({p0, -1.0}); } // 1/2 - a (S22)
  else { // the rest: 1 minus the parameters as they occur in the other entries
    a.c = 1.0;
    (void)np;
  }
  return a;
}

void add_orbit(problem &pb, const std::string &type) {
  const pattern_def &pd = find_pattern(pb.dom, type);
  orbit o;
  o.type = pd.name;
  o.first_param = pb.nunknowns;
  o.nparams = pd.nparams;
  o.weight_index = pb.nunknowns + pd.nparams;
  pb.nunknowns += pd.nparams + 1;
  int n = pb.n;
  std::vector<int> codes = pd.codes;
  std::vector<std::vector<int>> seen;
  if (is_simplex(pb.dom)) {
    std::vector<int> perm(n + 1);
    for (int i = 0; i <= n; ++i) perm[i] = i;
    std::sort(perm.begin(), perm.end());
    do {
      std::vector<int> img(n + 1);
      for (int i = 0; i <= n; ++i) img[i] = codes[perm[i]];
      bool dup = false;
      for (auto &s : seen) dup = dup || s == img;
      if (dup) continue;
      seen.push_back(img);
      std::vector<affine> coords(n);
      for (int i = 0; i < n; ++i) {
        coords[i] = bary_entry(img[i], o.first_param, pd.nparams, n);
        if (img[i] == -1) { // the rest, from every other entry
          for (int j = 0; j <= n; ++j) {
            if (j == perm[i]) continue;
            affine e = bary_entry(codes[j], o.first_param, pd.nparams, n);
            coords[i].c -= e.c;
            for (auto &t : e.terms) coords[i].terms.push_back({t.first, -t.second});
          }
        }
      }
      o.images.push_back(coords);
    } while (std::next_permutation(perm.begin(), perm.end()));
  } else {
    std::vector<int> perm(n);
    for (int i = 0; i < n; ++i) perm[i] = i;
    do {
      for (int s = 0; s < (1 << n); ++s) {
        std::vector<int> img(n);
        for (int i = 0; i < n; ++i) img[i] = ((s >> i) & 1) ? -codes[perm[i]] : codes[perm[i]];
        bool dup = false;
        for (auto &q : seen) dup = dup || q == img;
        if (dup) continue;
        seen.push_back(img);
        std::vector<affine> coords(n);
        for (int i = 0; i < n; ++i) { // x = (1 + u) / 2
          coords[i].c = 0.5;
          if (img[i] != 0) coords[i].terms.push_back({o.first_param + std::abs(img[i]) - 1, img[i] > 0 ? 0.5 : -0.5});
        }
        o.images.push_back(coords);
      }
    } while (std::next_permutation(perm.begin(), perm.end()));
  }
  pb.orbits.push_back(o);
}

// Shifted Legendre values P_j(2x - 1), j <= d, and their x-derivatives.
template <class T> void legendre(T x, int d, T *p, T *dp) {
  T t = 2 * x - 1;
  p[0] = 1;
  dp[0] = 0;
  if (d >= 1) { p[1] = t; dp[1] = 2; }
  for (int j = 1; j < d; ++j) {
    p[j + 1] = (T(2 * j + 1) * t * p[j] - T(j) * p[j - 1]) / T(j + 1);
    dp[j + 1] = dp[j - 1] + T(2 * (2 * j + 1)) * p[j];
  }
}

// Gauss-Legendre on [0, 1] in quadruple precision (Newton on the recurrence).
void gauss_quad(int m, std::vector<quad> &x, std::vector<quad> &w) {
  x.resize(m);
  w.resize(m);
  for (int i = 0; i < m; ++i) {
    quad t = cosq(M_PIq * (i + 0.75Q) / (m + 0.5Q));
    for (int it = 0; it < 100; ++it) {
      quad p0 = 1, p1 = t;
      for (int j = 1; j < m; ++j) {
        quad p2 = ((2 * j + 1) * t * p1 - j * p0) / (j + 1);
        p0 = p1;
        p1 = p2;
      }
      quad dp = m * (t * p1 - p0) / (t * t - 1);
      quad dt = p1 / dp;
      t -= dt;
      if (fabsq(dt) < 1e-33Q) break;
    }
    quad p0 = 1, p1 = t;
    for (int j = 1; j < m; ++j) {
      quad p2 = ((2 * j + 1) * t * p1 - j * p0) / (j + 1);
      p0 = p1;
      p1 = p2;
    }
    quad dp = m * (t * p1 - p0) / (t * t - 1);
    x[i] = (1 + t) / 2;
    w[i] = 1 / ((1 - t * t) * dp * dp);
  }
}

// A rule is a list of symmetry orbits, each with its free coordinates and one weight; its
// moment equations (sum over orbits of w times the sum over images of phi = the integral
// of phi) are set for every product phi of shifted Legendre polynomials up to the rule's
// degree, an orthogonal basis that keeps the equations well scaled. The exact integrals
// come from a collapsed-coordinate Gauss rule on simplices; on cubes they are 1 for the
// constant and 0 otherwise.
void build_basis(problem &pb) {
  int n = pb.n, d = pb.degree;
  std::vector<int> a(n, 0);
  // every exponent vector of total degree <= d
  std::function<void(int, int)> rec = [&](int k, int left) {
    if (k == n) {
      // On cubes every image set is symmetric under x -> 1 - x per coordinate, so the
      // moments of odd shifted Legendre polynomials vanish by themselves.
      bool odd = false;
      for (int e : a) odd = odd || e % 2;
      if (is_simplex(pb.dom) || !odd) pb.alphas.push_back(a);
      return;
    }
    for (int e = 0; e <= left; ++e) { a[k] = e; rec(k + 1, left - e); }
    a[k] = 0;
  };
  rec(0, d);
  pb.exact.assign(pb.alphas.size(), 0);
  if (!is_simplex(pb.dom)) {
    for (size_t r = 0; r < pb.alphas.size(); ++r) {
      bool zero = true;
      for (int e : pb.alphas[r]) zero = zero && e == 0;
      pb.exact[r] = zero ? 1 : 0;
    }
    return;
  }
  // Collapsed coordinates: x0 = u0, x1 = (1 - u0) u1, x2 = (1 - u0)(1 - u1) u2, with
  // Jacobian (1 - u0)^(n-1) (1 - u1)^(n-2); m points per direction integrate the
  // degree d + n - 1 integrand exactly.
  int m = (d + n) / 2 + 2;
  std::vector<quad> gx, gw;
  gauss_quad(m, gx, gw);
  std::vector<quad> p(d + 1), dp(d + 1), vals;
  std::vector<int> idx(n, 0);
  for (;;) {
    quad x[4], jac = 1, scale = 1;
    for (int k = 0; k < n; ++k) {
      quad u = gx[idx[k]];
      x[k] = scale * u;
      scale *= (1 - u);
    }
    // weights times the Jacobian, the product over k of (1 - u_k)^(n - 1 - k)
    for (int k = 0; k < n; ++k) {
      jac *= gw[idx[k]];
      for (int e = 0; e < n - 1 - k; ++e) jac *= (1 - gx[idx[k]]);
    }
    std::vector<std::vector<quad>> P(n, std::vector<quad>(d + 1));
    for (int k = 0; k < n; ++k) legendre<quad>(x[k], d, P[k].data(), dp.data());
    for (size_t r = 0; r < pb.alphas.size(); ++r) {
      quad v = jac;
      for (int k = 0; k < n; ++k) v *= P[k][pb.alphas[r][k]];
      pb.exact[r] += v;
    }
    int k = 0;
    while (k < n && ++idx[k] == m) idx[k++] = 0;
    if (k == n) break;
  }
}

// Residuals r (one per basis function) and, when J is given, the Jacobian (row-major).
template <class T> void residual(const problem &pb, const std::vector<T> &z, std::vector<T> &r, std::vector<T> *J) {
  size_t m = pb.alphas.size();
  int n = pb.n, d = pb.degree, nz = pb.nunknowns;
  r.assign(m, T(0));
  if (J) J->assign(m * nz, T(0));
  for (size_t r0 = 0; r0 < m; ++r0) r[r0] = -T(pb.exact[r0]);
  std::vector<std::vector<T>> P(n, std::vector<T>(d + 1)), D(n, std::vector<T>(d + 1));
  for (const orbit &o : pb.orbits) {
    T w = z[o.weight_index];
    for (const auto &img : o.images) {
      T x[4];
      for (int k = 0; k < n; ++k) {
        x[k] = T(img[k].c);
        for (auto &t : img[k].terms) x[k] += T(t.second) * z[t.first];
        legendre<T>(x[k], d, P[k].data(), D[k].data());
      }
      for (size_t a = 0; a < m; ++a) {
        const int *al = pb.alphas[a].data();
        T v = 1;
        for (int k = 0; k < n; ++k) v *= P[k][al[k]];
        r[a] += w * v;
        if (!J) continue;
        T *row = J->data() + a * nz;
        row[o.weight_index] += v;
        for (int k = 0; k < n; ++k) {
          if (img[k].terms.empty()) continue;
          T g = D[k][al[k]];
          for (int q = 0; q < n; ++q)
            if (q != k) g *= P[q][al[q]];
          for (auto &t : img[k].terms) row[t.first] += w * g * T(t.second);
        }
      }
    }
  }
}

// Solves (A + lambda diag) x = b, A symmetric positive semi-definite of size nz.
template <class T> bool solve_damped(std::vector<T> A, std::vector<T> b, int nz, T lambda, std::vector<T> &x) {
  for (int i = 0; i < nz; ++i) A[i * nz + i] += lambda * (A[i * nz + i] + T(1e-30));
  for (int k = 0; k < nz; ++k) {
    int piv = k;
    for (int i = k + 1; i < nz; ++i)
      if ((A[i * nz + k] < 0 ? -A[i * nz + k] : A[i * nz + k]) > (A[piv * nz + k] < 0 ? -A[piv * nz + k] : A[piv * nz + k])) piv = i;
    if (A[piv * nz + k] == T(0)) return false;
    if (piv != k) {
      for (int j = 0; j < nz; ++j) std::swap(A[k * nz + j], A[piv * nz + j]);
      std::swap(b[k], b[piv]);
    }
    for (int i = k + 1; i < nz; ++i) {
      T f = A[i * nz + k] / A[k * nz + k];
      for (int j = k; j < nz; ++j) A[i * nz + j] -= f * A[k * nz + j];
      b[i] -= f * b[k];
    }
  }
  x.assign(nz, T(0));
  for (int i = nz - 1; i >= 0; --i) {
    T s = b[i];
    for (int j = i + 1; j < nz; ++j) s -= A[i * nz + j] * x[j];
    x[i] = s / A[i * nz + i];
  }
  return true;
}

template <class T> T norm2(const std::vector<T> &r) {
  T s = 0;
  for (auto v : r) s += v * v;
  return s;
}

// Levenberg-Marquardt; returns the final squared residual. Run in double from random
// starts to find a rule cheaply; a solution strictly inside with positive weights is then
// polished in quadruple precision, so that the 25 digits printed are all right.
template <class T> T levenberg(const problem &pb, std::vector<T> &z, int iters, T lambda0, T stop) {
  int nz = pb.nunknowns;
  std::vector<T> r, J, rn;
  residual<T>(pb, z, r, &J);
  T f = norm2(r), lambda = lambda0;
  size_t m = r.size();
  for (int it = 0; it < iters && f > stop; ++it) {
    std::vector<T> A(nz * nz, T(0)), g(nz, T(0)), dz;
    for (size_t a = 0; a < m; ++a) {
      const T *row = J.data() + a * nz;
      for (int i = 0; i < nz; ++i) {
        if (row[i] == T(0)) continue;
        g[i] -= row[i] * r[a];
        for (int j = 0; j < nz; ++j) A[i * nz + j] += row[i] * row[j];
      }
    }
    bool improved = false;
    for (int tries = 0; tries < 12 && !improved; ++tries) {
      if (!solve_damped(A, g, nz, lambda, dz)) { lambda *= 10; continue; }
      std::vector<T> zn = z;
      for (int i = 0; i < nz; ++i) zn[i] += dz[i];
      residual<T>(pb, zn, rn, nullptr);
      T fn = norm2(rn);
      if (fn < f) {
        z = zn;
        lambda = lambda / 5 < T(1e-30) ? T(1e-30) : lambda / 5;
        improved = true;
      } else lambda *= 10;
    }
    if (!improved) break;
    residual<T>(pb, z, r, &J);
    f = norm2(r);
    // Starts that stall in a local minimum are dropped early: a fresh start costs less.
    if ((it == 100 && f > T(1e-5)) || (it == 300 && f > T(1e-9)) || (it == 1000 && f > T(1e-13))) break;
  }
  return f;
}

// Barycentric or centred coordinates of every image must lie strictly inside.
template <class T> bool inside(const problem &pb, const std::vector<T> &z, double margin, bool positive) {
  for (const orbit &o : pb.orbits) {
    if (positive && !(double(z[o.weight_index]) > 0)) return false;
    for (const auto &img : o.images) {
      double sum = 0;
      for (int k = 0; k < pb.n; ++k) {
        double x = double(img[k].c);
        for (auto &t : img[k].terms) x += t.second * double(z[t.first]);
        if (!(x > margin && x < 1 - margin)) return false;
        sum += x;
      }
      if (is_simplex(pb.dom) && !(sum < 1 - margin)) return false;
    }
  }
  return true;
}

struct rule_def {
  const char *name;
  domain dom;
  int degree, npoints;
  std::vector<std::vector<std::string>> candidates;
  bool positive = true; // false: a weight may be negative (no positive rule of this size)
};

std::vector<rule_def> rule_defs() {
  return {
      {"IM_TRIANGLE(3)", TRI, 3, 4, {{"C", "S21"}}},
      {"IM_TRIANGLE(4)", TRI, 4, 6, {{"S21", "S21"}}},
      {"IM_TRIANGLE(6)", TRI, 6, 12, {{"S21", "S21", "S111"}}},
      {"IM_TRIANGLE(7)", TRI, 7, 13, {{"S21", "S21", "S111", "C"}, {"C", "S21", "S21", "S21", "S21"}}, false},
      {"IM_TRIANGLE(8)", TRI, 8, 16, {{"C", "S21", "S21", "S21", "S111"}}},
      {"IM_TRIANGLE(9)", TRI, 9, 19, {{"C", "S21", "S21", "S21", "S21", "S111"}}},
      {"IM_TRIANGLE(10)", TRI, 10, 25, {{"C", "S21", "S21", "S111", "S111", "S111"}, {"C", "S21", "S21", "S21", "S21", "S111", "S111"}}},
      {"IM_TRIANGLE(13)", TRI, 13, 37,
       {{"C", "S21", "S21", "S21", "S21", "S21", "S21", "S111", "S111", "S111"},
        {"C", "S21", "S21", "S21", "S21", "S111", "S111", "S111", "S111"},
        {"C", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S111", "S111"}}},
      {"IM_TRIANGLE(17)", TRI, 17, 61,
       {{"C", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S111", "S111", "S111", "S111", "S111", "S111"},
        {"C", "S21", "S21", "S21", "S21", "S21", "S21", "S111", "S111", "S111", "S111", "S111", "S111", "S111"},
        {"C", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S111", "S111", "S111", "S111", "S111"}}},
      {"IM_TRIANGLE(19)", TRI, 19, 73,
       {{"C", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S111", "S111", "S111", "S111", "S111", "S111", "S111", "S111"},
        {"C", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S21", "S111", "S111", "S111", "S111", "S111", "S111", "S111"},
        {"C", "S21", "S21", "S21", "S21", "S21", "S21", "S111", "S111", "S111", "S111", "S111", "S111", "S111", "S111", "S111"}}},
      {"IM_TETRAHEDRON(5)", TET, 5, 15, {{"C", "S31", "S31", "S22"}}},
      {"IM_TETRAHEDRON(6)", TET, 6, 24, {{"S31", "S31", "S31", "S211"}, {"S31", "S31", "S31", "S22", "S22"}}},
      {"IM_TETRAHEDRON(8)", TET, 8, 43,
       {{"C", "S31", "S31", "S31", "S22", "S211", "S211"}, {"C", "S31", "S31", "S31", "S22", "S22", "S22", "S211"},
        {"C", "S31", "S31", "S31", "S31", "S31", "S31", "S22", "S22", "S22"}}},
      {"IM_QUAD(7)", SQUARE, 7, 12, {{"A", "D", "D"}, {"A", "A", "D"}, {"D", "D", "D"}, {"A", "A", "A"}}},
      {"IM_QUAD(9)", SQUARE, 9, 20, {{"A", "A", "D", "G"}, {"A", "D", "D", "G"}, {"A", "A", "A", "D", "D"}, {"A", "A", "D", "D", "D"}}},
      {"IM_QUAD(17)", SQUARE, 17, 60,
       {{"A", "A", "D", "D", "D", "G", "G", "G", "G", "G"}, {"A", "A", "A", "D", "D", "G", "G", "G", "G", "G"},
        {"A", "D", "D", "D", "D", "G", "G", "G", "G", "G"}, {"A", "A", "A", "A", "D", "G", "G", "G", "G", "G"}}},
      {"IM_HEXAHEDRON(9)", CUBE, 9, 58, {{"A", "E", "V", "V", "K"}, {"A", "E", "V", "V", "F"}, {"A", "V", "V", "E", "E", "E"}}},
      {"IM_HEXAHEDRON(11)", CUBE, 11, 90,
       {{"A", "E", "V", "V", "V", "K", "K"}, {"A", "E", "V", "V", "V", "F", "K"}, {"A", "E", "V", "V", "V", "F", "F"}}},
      {"IM_CUBE4D(9)", CUBE4, 9, 145, {{"C", "A", "V", "B", "T", "X"}, {"C", "A", "B", "V", "Y", "Y"}}},
  };
}

std::string q2s(quad v) {
  char b[80];
  quadmath_snprintf(b, sizeof b, "%.25Qe", v);
  return b;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s RULE [seconds] [seed]\n", argv[0]);
    return 2;
  }
  std::string want = argv[1];
  double budget = argc > 2 ? std::atof(argv[2]) : 60;
  unsigned seed = argc > 3 ? unsigned(std::atoi(argv[3])) : 1u;
  for (const rule_def &rd : rule_defs()) {
    if (want != rd.name) continue;
    std::mt19937 rng(seed);
    auto t0 = std::chrono::steady_clock::now();
    long attempt = 0;
    bool positive = rd.positive;
    for (;;) {
      double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (elapsed >= budget) break;
      // No rule with positive weights in the first half of the time: accept negative ones.
      if (positive && elapsed > budget / 2) {
        positive = false;
        std::fprintf(stderr, "%s: accepting negative weights from now on\n", rd.name);
      }
      // IMGEN_CANDIDATE=k keeps to the k-th orbit structure of the rule.
      const char *only = getenv("IMGEN_CANDIDATE");
      size_t pick = only ? size_t(std::atoi(only)) : size_t(attempt);
      ++attempt;
      const auto &cand = rd.candidates[pick % rd.candidates.size()];
      problem pb;
      pb.dom = rd.dom;
      pb.n = dim_of(rd.dom);
      pb.degree = rd.degree;
      for (auto &t : cand) add_orbit(pb, t);
      int npts = 0;
      for (auto &o : pb.orbits) npts += int(o.images.size());
      if (npts != rd.npoints) {
        std::fprintf(stderr, "%s: candidate has %d points\n", rd.name, npts);
        return 2;
      }
      build_basis(pb);
      double volume = rd.dom == TRI ? 0.5 : rd.dom == TET ? 1.0 / 6 : 1.0;
      std::uniform_real_distribution<double> U(0.0, 1.0);
      std::vector<double> z(pb.nunknowns);
      for (const orbit &o : pb.orbits) {
        std::string t = o.type;
        for (int k = 0; k < o.nparams; ++k) {
          double u = U(rng);
          if (is_simplex(rd.dom)) {
            // barycentric parameters: keep their sum well below 1
            z[o.first_param + k] = (t == "S31" ? u / 3 : t == "S22" ? u / 2 : u / (o.nparams + 1.5));
            if (t == "S21") z[o.first_param] = u / 2;
          } else z[o.first_param + k] = u;
        }
        z[o.weight_index] = volume / npts;
      }
      if (const char *warm = getenv("IMGEN_WARM")) {
        // Warm start from a rule of lower degree whose orbits are a prefix of these:
        // its parameters and weights, the further orbits random with small weights.
        FILE *wf = std::fopen(warm, "r");
        char line[4096];
        size_t k = 0;
        while (wf && std::fgets(line, sizeof line, wf) && k < pb.orbits.size()) {
          if (line[0] != '{') continue;
          std::vector<double> v;
          char *e = line + 1;
          for (;;) {
            char *e2;
            double x = std::strtod(e, &e2);
            if (e2 == e) break;
            v.push_back(x);
            e = e2;
            while (*e == ',' || *e == ' ') ++e;
          }
          const orbit &o = pb.orbits[k++];
          for (int q = 0; q < o.nparams; ++q) z[o.first_param + q] = v[q];
          z[o.weight_index] = v.back();
        }
        if (wf) std::fclose(wf);
        for (; k < pb.orbits.size(); ++k) z[pb.orbits[k].weight_index] = 1e-3 * U(rng);
      }
      if (const char *zs = getenv("IMGEN_Z")) { // debugging: a given start
        char *e = const_cast<char *>(zs);
        for (auto &v : z) v = std::strtod(e, &e), e += *e == ',';
        std::vector<double> r0;
        residual<double>(pb, z, r0, nullptr);
        std::fprintf(stderr, "start residual %g\n", norm2(r0));
      }
      double f = levenberg<double>(pb, z, 4000, 1e-3, 1e-26);
      if (getenv("IMGEN_DEBUG")) {
        double wmin = 1e300;
        for (auto &o : pb.orbits) wmin = std::min(wmin, z[o.weight_index]);
        std::fprintf(stderr, "f=%g inside=%d inside_any_weight=%d min weight %g\n", f, int(inside(pb, z, 1e-9, positive)),
                     int(inside(pb, z, 1e-9, false)), wmin);
      }
      // Large rules stall near a solution in double: let quadruple precision finish them.
      if (!(f < 1e-10) || !inside(pb, z, 1e-9, positive)) continue;
      std::vector<quad> zq(z.begin(), z.end());
      quad fq = levenberg<quad>(pb, zq, 300, quad(1e-20), quad(1e-64));
      if (!(fq < 1e-60Q) || !inside(pb, zq, 1e-9, positive)) continue;
      std::printf("// %s: %d points, orbits", rd.name, npts);
      for (auto &t : cand) std::printf(" %s", t.c_str());
      char buf[64];
      quadmath_snprintf(buf, sizeof buf, "%.3Qe", sqrtq(fq));
      std::printf(", moment residual %s%s\n", buf, positive ? "" : ", weights of any sign");
      for (const orbit &o : pb.orbits) {
        const auto &img = o.images[0];
        std::printf("{");
        for (int k = 0; k < pb.n; ++k) {
          quad x = quad(img[k].c);
          for (auto &t : img[k].terms) x += quad(t.second) * zq[t.first];
          std::printf("%s%s", k ? ", " : "", q2s(x).c_str());
        }
        std::printf(", %s}, // %s\n", q2s(zq[o.weight_index]).c_str(), o.type);
      }
      return 0;
    }
    std::fprintf(stderr, "%s: no solution in %.0f s (%ld starts)\n", rd.name, budget, attempt);
    return 1;
  }
  std::fprintf(stderr, "unknown rule %s\n", want.c_str());
  return 2;
}
