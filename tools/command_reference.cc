// Writes the reference of the toolbox's 62 functions (doc/commands.md) from the sub-command
// tables the commands register and from a data file of argument and output names keyed by
// function and sub-command (doc/command_arguments.txt), or checks that the two agree:
//
//   command_reference DATA --write OUT    writes OUT when DATA and the tables agree
//   command_reference DATA --check OUT    fails unless they agree and OUT is what --write writes
//
// Both ways are checked: a table entry missing from DATA and a DATA entry absent from the
// tables are errors, and so are names whose count does not fit the limits the command
// checks (required names = the least number of arguments, all names = the most, "..." when
// there is no most; as many output names as outputs at most) and names other than those the
// table entry declares beside its code. The sp_ functions have no tables: their counts are
// tried on the gateway itself, through the host stand-in.

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interface/core/velmorint_command_listing.h"
#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

namespace {

struct names {
  std::vector<std::string> tokens;
  int required = 0, total = 0;
  bool unbounded = false;
  bool given = true; // false ("?"): not named yet, the reference shows the table's count
  std::string fault; // why the text is not a list of names, empty when it is
};

struct data_entry {
  std::string keyword;
  names args, outs;
  std::vector<std::string> note;
  int line = 0;
};

struct data_section {
  std::string function, part, lead, summary;
  std::vector<data_entry> entries;
  int line = 0;
};

std::string trim(const std::string &s) {
  const auto b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> split_blanks(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// The words of a names text, those of a bracketed group joined into one.
std::vector<std::string> split_groups(const std::string &text, std::string &fault) {
  std::vector<std::string> v;
  int depth = 0;
  for (const std::string &w : split_blanks(text)) {
    if (depth > 0) v.back() += " " + w;
    else v.push_back(w);
    depth += int(std::count(w.begin(), w.end(), '[')) - int(std::count(w.begin(), w.end(), ']'));
    if (depth < 0) break;
  }
  if (depth != 0) fault = "unbalanced brackets in '" + trim(text) + "'";
  return v;
}

bool more_up_to(const std::string &w, int &limit) {
  if (w.size() <= 3 || w.compare(0, 3, "...") != 0 ||
      w.find_first_not_of("0123456789", 3) != std::string::npos)
    return false;
  limit = std::stoi(w.substr(3));
  return true;
}

names parse_names(const std::string &text) {
  names n;
  if (trim(text) == "?") {
    n.given = false;
    return n;
  }
  int limit = -1;
  for (const std::string &w : split_groups(text, n.fault)) {
    if (w == "-") continue;
    n.tokens.push_back(w);
    if (w == "..." || w == "[...]") n.unbounded = true;
    else if (more_up_to(w, limit)) continue;
    else if (w.front() == '[') n.total += int(split_blanks(w).size());
    else ++n.required, ++n.total;
  }
  if (limit >= 0) {
    if (n.unbounded || limit < n.total)
      n.fault = "'..." + std::to_string(limit) + "' below the names before it or beside '...'";
    n.total = limit;
  }
  return n;
}

std::string show(const names &n) {
  if (n.tokens.empty()) return "-";
  std::string s;
  for (const std::string &w : n.tokens) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The data file: '#' starts a comment line. A line at the margin opens a function:
//   NAME[:PART] [LEADING ARGUMENTS] -- one-line summary
// (PART names a table of its own inside the function, the slicers of vm_slice). Indented
// lines below it give its entries:
//   KEYWORD: ARGUMENTS -> OUTPUTS
// with names separated by blanks, [NAME] for an optional one ([OPTION VALUE] an optional
// group, counting its words), "..." for any number more, "...N" for more up to N in all, and
// "-" for none; "?" on either side, or the keyword alone, leaves those names to be given and
// the reference shows the table's count instead. The keyword "*" is the call without a
// sub-command (vm_geotrans(NAME), the sp_ functions), whose counts no table holds. Lines
// indented by four blanks below an entry are its note, printed under the function's table
// (a deeper indent kept, for a list inside the note).
std::vector<data_section> read_data(const std::string &path, std::vector<std::string> &errors) {
  std::ifstream f(path);
  if (!f) {
    errors.push_back("cannot read " + path);
    return {};
  }
  std::vector<data_section> sections;
  std::string line;
  for (int no = 1; std::getline(f, line); ++no) {
    const std::string where = path + ":" + std::to_string(no) + ": ";
    if (trim(line).empty() || trim(line)[0] == '#') continue;
    if (line.compare(0, 4, "    ") == 0) {
      if (sections.empty() || sections.back().entries.empty()) errors.push_back(where + "a note below no entry");
      else sections.back().entries.back().note.push_back(line.substr(4, line.find_last_not_of(" \t") - 3));
      continue;
    }
    if (line[0] != ' ') {
      data_section s;
      s.line = no;
      std::string head = line;
      const auto dash = head.find(" -- ");
      if (dash != std::string::npos) {
        s.summary = trim(head.substr(dash + 4));
        head = head.substr(0, dash);
      }
      auto words = split_blanks(head);
      std::string name = words.empty() ? std::string() : words[0];
      const auto colon = name.find(':');
      s.function = name.substr(0, colon);
      if (colon != std::string::npos) s.part = name.substr(colon + 1);
      s.lead = trim(head.substr(head.find(name) + name.size()));
      sections.push_back(s);
      continue;
    }
    const auto colon = line.find(':'), arrow = line.find("->");
    data_entry e;
    e.line = no;
    if (sections.empty() || (colon == std::string::npos) != (arrow == std::string::npos) ||
        (colon != std::string::npos && arrow < colon)) {
      errors.push_back(where + "expected 'KEYWORD: ARGUMENTS -> OUTPUTS' or 'KEYWORD' below a function line");
      continue;
    }
    if (colon == std::string::npos) {
      e.keyword = trim(line);
      e.args = e.outs = parse_names("?");
    } else {
      e.keyword = trim(line.substr(0, colon));
      e.args = parse_names(line.substr(colon + 1, arrow - colon - 1));
      e.outs = parse_names(line.substr(arrow + 2));
    }
    for (const names *n : {&e.args, &e.outs})
      if (!n->fault.empty()) errors.push_back(where + n->fault);
    sections.back().entries.push_back(e);
  }
  return sections;
}

std::string limits(int lo, int hi) {
  if (hi == -1) return std::to_string(lo) + " or more";
  return lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
}

// The names must fit the table's limits.
void check_counts(const std::string &where, const data_entry &d, const velmorint::listed_sub_command &t,
                  std::vector<std::string> &errors) {
  const bool bound_fits = t.in_max == -1 ? d.args.unbounded : !d.args.unbounded && d.args.total == t.in_max;
  const bool args_fit = !d.args.given || (d.args.required == t.in_min && bound_fits);
  if (!args_fit)
    errors.push_back(where + "'" + d.keyword + "' takes " + limits(t.in_min, t.in_max) + " arguments, named '" +
                     show(d.args) + "'");
  if (d.outs.given && t.out_max != -1 && (d.outs.total > t.out_max || d.outs.unbounded))
    errors.push_back(where + "'" + d.keyword + "' gives at most " + std::to_string(t.out_max) +
                     " outputs, named '" + show(d.outs) + "'");
}

std::string side(const names &n) { return n.given ? show(n) : "?"; }

// The names must be those the table entry declares beside the code that reads them.
void check_signature(const std::string &where, const data_entry &d, const velmorint::listed_sub_command &t,
                     std::vector<std::string> &errors) {
  const std::string named = side(d.args) + " -> " + side(d.outs);
  const auto arrow = t.signature.find("->");
  if (t.signature.empty() || arrow == std::string::npos) {
    errors.push_back(where + "'" + d.keyword + "' declares no names in its table (give it \"" + named + "\")");
    return;
  }
  const names a = parse_names(t.signature.substr(0, arrow)), o = parse_names(t.signature.substr(arrow + 2));
  if (a.tokens != d.args.tokens || a.given != d.args.given || o.tokens != d.outs.tokens || o.given != d.outs.given)
    errors.push_back(where + "'" + d.keyword + "' is named '" + named + "' where its table declares '" + side(a) +
                     " -> " + side(o) + "'");
}

// Whether the gateway refuses `in` arguments or `out` outputs for their number (Vudavo's
// error 77 of the argument-count checks); dummy arguments fail later, on their type.
bool count_refused(const std::string &fn, int in, int out) {
  std::vector<vdh::value> args(size_t(in), vdh::dbl(0.0));
  const vdh::call_result r = vdh::call(fn, args, out);
  return !r.ok && r.error_code == 77;
}

// The sp_ function's counts, tried on the gateway: inputs between the required and all the
// names pass the count check, one fewer or one more does not; likewise the outputs, which
// Vudavo always asks at least one of.
void check_gateway_counts(const std::string &where, const std::string &fn, const data_entry &d,
                          std::vector<std::string> &errors) {
  const int lo = d.args.required, hi = d.args.total, outs = std::max(1, d.outs.total);
  bool fit = !count_refused(fn, lo, 1) && !count_refused(fn, hi, 1) && !count_refused(fn, lo, outs) &&
             count_refused(fn, hi + 1, 1) && count_refused(fn, lo, outs + 1);
  if (lo > 0) fit = fit && count_refused(fn, lo - 1, 1);
  if (d.args.unbounded || !fit)
    errors.push_back(where + fn + " does not take the counts of '" + show(d.args) + " -> " + show(d.outs) + "'");
}

std::string md_names(const names &n) {
  if (n.tokens.empty()) return "-";
  std::string s;
  int limit;
  for (const std::string &w : n.tokens)
    s += more_up_to(w, limit) ? ", ... (" + std::to_string(limit) + " in all)" : (s.empty() ? "" : ", ") + w;
  return "`" + s + "`";
}

std::string md_count(int lo, int hi) {
  if (hi == -1) return lo ? std::to_string(lo) + " or more" : "any";
  if (hi == 0) return "-";
  if (lo == 0) return "up to " + std::to_string(hi);
  return lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
}

typedef std::map<std::pair<std::string, std::string>, std::vector<velmorint::listed_sub_command>> table_map;

std::string shown_call(const data_section &s, const data_entry &e) {
  return e.keyword == "*" ? "`" + s.function + "(...)`" : "`'" + e.keyword + "'`";
}

std::string render(const std::vector<data_section> &sections, const table_map &tables) {
  std::ostringstream md;
  md << "# The toolbox's functions\n\n"
     << "Written by `tools/command_reference.cc` from the sub-command tables the commands register\n"
     << "and from `doc/command_arguments.txt`; the test `command_reference` fails when the two\n"
     << "disagree or this file is not what they give. Rebuild it with\n"
     << "`build/command_reference doc/command_arguments.txt --write doc/commands.md`.\n\n"
     << "Each row is one sub-command: its name (case, and `_` or `-` for a blank, do not matter),\n"
     << "its arguments after the name and its outputs. `[X]` is optional (`[OPTION VALUE]` an\n"
     << "optional pair), `...` any number more (`... (15 in all)`: up to 15 arguments in all),\n"
     << "`-` none; a count (`1 to 3`, `up to 1`) stands where the names are not given yet. A\n"
     << "`vm_` call reads `vm_mesh_get(M, 'outer faces', CVIDS)`: the leading arguments shown\n"
     << "beside the function, the sub-command, then its arguments. Numbers of points, convexes\n"
     << "and degrees of freedom start at 1.\n\n";
  md << "Functions:";
  std::string last;
  for (const auto &s : sections)
    if (s.function != last) {
      md << (last.empty() ? " " : ", ") << "[`" << s.function << "`](#" << s.function << ")";
      last = s.function;
    }
  md << ".\n";
  for (const auto &s : sections) {
    if (s.part.empty()) md << "\n## " << s.function << "\n\n";
    else md << "\n### " << s.function << ": " << s.part << "\n\n";
    if (!s.summary.empty()) md << s.summary << "\n\n";
    if (!s.lead.empty()) md << "Leading arguments: `" << s.lead << "`.\n\n";
    std::vector<data_entry> rows = s.entries;
    std::stable_sort(rows.begin(), rows.end(), [](const data_entry &a, const data_entry &b) {
      return (a.keyword != "*") < (b.keyword != "*");
    });
    const auto t = tables.find({s.function, s.part});
    md << "| call | arguments | outputs |\n|---|---|---|\n";
    for (const auto &e : rows) {
      std::string args = md_names(e.args), outs = md_names(e.outs);
      if (t != tables.end())
        for (const auto &x : t->second)
          if (x.keyword == e.keyword) {
            if (!e.args.given) args = md_count(x.in_min, x.in_max);
            if (!e.outs.given) outs = md_count(x.out_min, x.out_max);
          }
      md << "| " << shown_call(s, e) << " | " << args << " | " << outs << " |\n";
    }
    bool first = true;
    for (const auto &e : rows) {
      if (e.note.empty()) continue;
      md << (first ? "\n" : "") << "- " << shown_call(s, e) << ":";
      for (size_t i = 0; i < e.note.size(); ++i) md << (i ? "\n  " : " ") << e.note[i];
      md << "\n";
      first = false;
    }
  }
  return md.str();
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4 || (std::string(argv[2]) != "--write" && std::string(argv[2]) != "--check")) {
    std::cerr << "usage: command_reference DATA --write|--check OUT\n";
    return 2;
  }
  const std::string data_path = argv[1], mode = argv[2], out_path = argv[3];
  vdh::set_entry(scivelmor_c_);
  std::vector<std::string> errors;
  const std::vector<data_section> sections = read_data(data_path, errors);

  table_map tables;
  for (const auto &t : velmorint::listed_tables()) tables[{t.command, t.part}] = t.list();

  const auto &functions = vdh::function_names();
  const std::set<std::string> known(functions.begin(), functions.end());
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto &s : sections) {
    const std::string where = data_path + ":" + std::to_string(s.line) + ": ";
    if (!known.count(s.function)) errors.push_back(where + s.function + " is not a function of the toolbox");
    if (!seen.insert({s.function, s.part}).second) errors.push_back(where + s.function + " is given twice");
    const auto t = tables.find({s.function, s.part});
    if (!s.part.empty() && t == tables.end())
      errors.push_back(where + s.function + " has no table '" + s.part + "'");
    std::set<std::string> keys;
    for (const auto &e : s.entries) {
      const std::string at = data_path + ":" + std::to_string(e.line) + ": ";
      if (!keys.insert(e.keyword).second) errors.push_back(at + "'" + e.keyword + "' is given twice");
      if (e.keyword == "*") {
        if (!e.args.given || !e.outs.given) errors.push_back(at + "the call without a sub-command needs its names");
        else if (s.function.rfind("sp_", 0) == 0) check_gateway_counts(at, s.function, e, errors);
        continue;
      }
      const velmorint::listed_sub_command *found = nullptr;
      if (t != tables.end())
        for (const auto &x : t->second)
          if (x.keyword == e.keyword) found = &x;
      if (!found) errors.push_back(at + s.function + " has no sub-command '" + e.keyword + "'");
      else {
        check_counts(at, e, *found, errors);
        check_signature(at, e, *found, errors);
      }
    }
    if (t != tables.end())
      for (const auto &x : t->second)
        if (!keys.count(x.keyword))
          errors.push_back(where + s.function + (s.part.empty() ? "" : ":" + s.part) + " lacks '" + x.keyword +
                           "' (" + limits(x.in_min, x.in_max) + " arguments, " + limits(x.out_min, x.out_max) +
                           " outputs)");
    if (t == tables.end() && std::none_of(s.entries.begin(), s.entries.end(),
                                          [](const data_entry &e) { return e.keyword == "*"; }))
      errors.push_back(where + s.function + " has no table: give its call as '*'");
  }
  for (const std::string &f : functions)
    if (!seen.count({f, ""})) errors.push_back(data_path + ": " + f + " is missing");
  for (const auto &t : tables)
    if (!seen.count(t.first))
      errors.push_back(data_path + ": the table " + t.first.first + (t.first.second.empty() ? "" : ":") +
                       t.first.second + " is missing");

  const std::string text = render(sections, tables);
  if (errors.empty() && mode == "--check") {
    std::ifstream f(out_path);
    std::stringstream have;
    have << f.rdbuf();
    if (!f || have.str() != text)
      errors.push_back(out_path + " is not what " + data_path + " and the tables give: rewrite it with --write");
  }
  for (const std::string &e : errors) std::cerr << e << "\n";
  if (!errors.empty()) return 1;
  if (mode == "--write") {
    std::ofstream f(out_path);
    f << text;
    if (!f) {
      std::cerr << "cannot write " << out_path << "\n";
      return 1;
    }
  }
  return 0;
}
