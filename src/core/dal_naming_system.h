// Naming systems: shared descriptors built from names such as
// GT_PRODUCT(GT_PK(2,1),GT_PK(1,1)), once per process, and their names given back.
//
// A name is a method (PREFIX_SUFFIX) with an optional list of numbers and nested names.
// The descriptor is stored in the registry under its canonical name (no blanks,
// numbers in "%g" form), so two spellings of one descriptor give the same object.
#ifndef DAL_NAMING_SYSTEM_H
#define DAL_NAMING_SYSTEM_H

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/dal_nesting.h"
#include "core/lavo_locale.h"
#include "core/dal_static_stored_objects.h"

namespace dal {

namespace naming_detail {

enum token { TK_END = 0, TK_BLANK = 1, TK_IDENT = 2, TK_NUMBER = 3, TK_OPEN = 4, TK_CLOSE = 5,
             TK_COMMA = 6 };

/// Kind and length of the token at i. Throws "Invalid character on position I of the
/// string : NAME" for a character that starts no token.
int next_token(const std::string &name, size_type i, size_type &len);
/// Reads the longest decimal number at i (classic locale); returns the count of
/// characters read (0 when none).
size_type read_number(const std::string &name, size_type i, double &value);
/// A number as written in canonical names: six significant digits, "C" locale.
std::string number_text(double v);
[[noreturn]] void syntax_error(const std::string &name, size_type i);
[[noreturn]] void unknown_method(const std::string &name);
/// "name nested deeper than 100 levels at position I of the string : NAME" (NAME cut
/// short when long).
[[noreturn]] void nesting_error(const std::string &name, size_type i);

} // namespace naming_detail

/// The registry key of a named descriptor: its canonical name. One key type per
/// descriptor type, so names of different systems never compare.
template <class METHOD> class method_key : public static_stored_object_key {
public:
  explicit method_key(const std::string &name) : name(name) {}
  bool compare(const static_stored_object_key &oo) const override {
    return name < static_cast<const method_key &>(oo).name;
  }
  std::string name;
};

template <class METHOD> class naming_system {
public:
  typedef boost::intrusive_ptr<const METHOD> pmethod;

  /// One parameter of a name: a number (kind 0) or a nested descriptor (kind 1).
  struct parameter {
    int type_;
    double num_;
    pmethod pm_;
    parameter(double e) : type_(0), num_(e) {}
    parameter(pmethod p) : type_(1), num_(0), pm_(p) {}
    int type() const { return type_; }
    double num() const { return num_; }
    const pmethod &method() const { return pm_; }
  };
  typedef std::deque<parameter> param_list;
  /// A builder: parameters and a dependency list to fill; errors are thrown.
  typedef std::function<pmethod(param_list &, std::vector<pstatic_stored_object> &)> pfunction;
  /// A generic builder: the whole canonical name; null when the name is not its own.
  typedef std::function<pmethod(const std::string &, std::vector<pstatic_stored_object> &)> pgenfunction;

  explicit naming_system(const std::string &prefix) : prefix_(prefix) {}

  const std::string &prefix() const { return prefix_; }

  /// Registers (or replaces) the builder of PREFIX_suffix.
  void add_suffix(const std::string &suffix, pfunction f) {
    std::string full = prefix_ + "_" + suffix;
    auto it = builder_index_.find(full);
    if (it != builder_index_.end()) builders_[it->second] = f;
    else {
      builder_index_[full] = size_type(builders_.size());
      builders_.push_back(f);
    }
  }
  void add_generic_builder(pgenfunction f) { generic_builders_.push_back(f); }

  /// Builds the descriptor named at position i of name; i moves past the name. Returns
  /// null for an unknown method when raise_if_unknown is false.
  pmethod build_from_name(const std::string &name, size_type &i, bool raise_if_unknown) {
    lavo::classic_locale_guard guard;
    return parse(name, i, raise_if_unknown);
  }
  /// The descriptor named by the whole text (the characters after the name are ignored).
  pmethod method(const std::string &name, bool raise_if_unknown = true) {
    size_type i = 0;
    return build_from_name(name, i, raise_if_unknown);
  }

  /// The canonical name under which pm is stored, or PREFIX_UNKNOWN.
  std::string canonical_name(const pmethod &pm) const {
    const static_stored_object_key *k = key_of_stored_object(pm);
    const method_key<METHOD> *mk = dynamic_cast<const method_key<METHOD> *>(k);
    if (!mk) return prefix_ + "_UNKNOWN";
    return mk->name;
  }
  /// As canonical_name, or the shortest alias under which pm was requested.
  std::string shorter_name(const pmethod &pm) const {
    std::string n = canonical_name(pm);
    auto it = short_names_.find(n);
    return it == short_names_.end() ? n : it->second;
  }

private:
  // depth: 1 for the outermost name, one more per nested name (bounded, so that a text
  // of thousands of nested names is refused before it exhausts the stack).
  pmethod parse(const std::string &name, size_type &i, bool raise_if_unknown, unsigned depth = 1) {
    using namespace naming_detail;
    if (depth > max_nesting_depth) nesting_error(name, i);
    int state = 0;
    bool done = false;
    std::string method_name;
    int builder = -1;
    param_list params;
    while (!done) {
      size_type len = 0;
      int t = next_token(name, i, len);
      switch (state) {
      case 0:
        if (t == TK_BLANK) i += len;
        else if (t == TK_IDENT) {
          method_name = name.substr(i, len);
          auto it = builder_index_.find(method_name);
          if (it != builder_index_.end()) builder = int(it->second);
          i += len;
          state = 1;
        } else syntax_error(name, i);
        break;
      case 1:
        if (t == TK_OPEN) {
          i += len;
          state = 2;
        } else done = true;
        break;
      case 2:
        if (t == TK_BLANK) i += len;
        else if (t == TK_IDENT) {
          pmethod pm = parse(name, i, raise_if_unknown, depth + 1);
          if (!pm) return pmethod();
          params.push_back(parameter(pm));
          state = 3;
        } else if (t == TK_NUMBER) {
          double v = 0;
          size_type nread = read_number(name, i, v);
          params.push_back(parameter(v));
          i += len;
          if (nread < len) syntax_error(name, i);
          state = 3;
        } else if (t == TK_CLOSE) {
          i += len;
          done = true;
        } else syntax_error(name, i);
        break;
      default: // 3: after a parameter
        if (t == TK_BLANK) i += len;
        else if (t == TK_COMMA) {
          i += len;
          state = 2;
        } else if (t == TK_CLOSE) {
          i += len;
          done = true;
        } else syntax_error(name, i);
      }
    }
    return complete(method_name, builder, params, raise_if_unknown);
  }

  pmethod complete(const std::string &method_name, int builder, param_list &params, bool raise_if_unknown) {
    std::string canonical = method_name;
    if (!params.empty()) {
      canonical += "(";
      for (size_type k = 0; k < params.size(); ++k) {
        if (k) canonical += ",";
        canonical += params[k].type() == 0 ? naming_detail::number_text(params[k].num())
                                           : canonical_name(params[k].method());
      }
      canonical += ")";
    }
    auto ali = alias_names_.find(canonical);
    std::string key_name = ali == alias_names_.end() ? canonical : ali->second;

    pstatic_stored_object o = search_stored_object(method_key<METHOD>(key_name));
    if (o) return stored_cast<METHOD>(o);

    std::vector<pstatic_stored_object> dependencies;
    pmethod pm;
    for (auto &g : generic_builders_) {
      pm = g(key_name, dependencies);
      if (pm) break;
    }
    if (!pm) {
      if (builder < 0) {
        if (raise_if_unknown) naming_detail::unknown_method(key_name);
        return pmethod();
      }
      pm = builders_[size_type(builder)](params, dependencies);
    }
    if (!key_of_stored_object(pm)) {
      add_stored_object(new method_key<METHOD>(key_name), pm, PERMANENT_STATIC_OBJECT);
      for (auto &d : dependencies) add_dependency(pm, d);
    } else {
      // The builder answered with a descriptor stored under another name: remember
      // this spelling as an alias, and as the shorter name when it is shorter.
      std::string stored = canonical_name(pm);
      alias_names_[key_name] = stored;
      if (key_name.size() < stored.size()) {
        auto it = short_names_.find(stored);
        if (it == short_names_.end() || it->second.size() > key_name.size()) short_names_[stored] = key_name;
      }
    }
    return pm;
  }

  std::string prefix_;
  std::map<std::string, size_type> builder_index_;
  std::vector<pfunction> builders_;
  std::vector<pgenfunction> generic_builders_;
  std::map<std::string, std::string> short_names_;
  std::map<std::string, std::string> alias_names_;
};

} // namespace dal

#endif
