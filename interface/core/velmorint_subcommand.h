// Sub-commands: how a typed sub-command name is compared with a keyword, the test of the
// argument counts that every sub-command applies, and the per-command tables from
// normalised names to sub-command objects.
#ifndef VELMORINT_SUBCOMMAND_H
#define VELMORINT_SUBCOMMAND_H

#include <map>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "core/dal_static_stored_objects.h"

namespace velmorint {

class mexargs_in;
class mexargs_out;

/// name upper-cased, with every '_' and '-' turned into a blank (nothing else changes).
std::string cmd_normalize(const std::string &name);

/// Case-insensitive comparison of a typed name with a keyword over their whole lengths,
/// or over their first n characters when n >= 0. A typed blank or underscore matches a
/// blank, underscore or hyphen of the keyword; a typed hyphen only a hyphen.
bool cmd_strmatch(const std::string &typed, const char *keyword, int n = -1);

/// False when typed does not match keyword; otherwise checks that the inputs left in `in`
/// lie in [min_in, max_in] (-1: no upper limit) and returns true, or throws
/// velmorint_bad_arg "Not enough input arguments for command '<typed>' (got N, expected at
/// least M)" / "Too much input arguments ...". Totals count every argument of the command.
bool check_cmd(const std::string &typed, const char *keyword, const mexargs_in &in, int min_in, int max_in);
/// The same for the number of outputs asked of `out`.
bool check_cmd(const std::string &typed, const char *keyword, const mexargs_out &out, int min_out, int max_out);
/// The input test, then the output test.
bool check_cmd(const std::string &typed, const char *keyword, const mexargs_in &in, const mexargs_out &out,
               int min_in, int max_in, int min_out, int max_out);

/// The count tests of check_cmd alone, for a sub-command already found; their errors name
/// it `shown`.
void check_counts(const std::string &shown, const mexargs_in &in, int min_in, int max_in);
void check_counts(const std::string &shown, const mexargs_out &out, int min_out, int max_out);
void check_counts(const std::string &shown, const mexargs_in &in, const mexargs_out &out, int min_in, int max_in,
                  int min_out, int max_out);

/// Throws velmorint_bad_arg "Bad command name: " + typed.
[[noreturn]] void bad_cmd(const std::string &typed);

/// Pops the sub-command name that leads a command's inputs; "Wrong number of input
/// arguments" when there is no input at all.
std::string pop_sub_command_name(mexargs_in &in);

/// Base of every sub-command object: its limits on the inputs left after the command's
/// leading arguments and the name, and on the outputs (-1: no limit). Each command derives
/// its own base with the run operation its sub-commands implement.
class sub_command : virtual public dal::static_stored_object {
public:
  int arg_in_min = 0, arg_in_max = -1, arg_out_min = 0, arg_out_max = -1;
  /// The keyword as the table lists it.
  std::string keyword;
  /// The names of the arguments and outputs, "ARGUMENTS -> OUTPUTS" as the functions'
  /// reference writes them (empty: not declared); the reference is checked against them.
  const char *signature = "";
};

/// How a table compares typed names with its keywords and quotes them in its count errors.
/// normalised: the normalised names are equal; errors quote the normalised keyword
/// ('ADD POINT'). as_typed: cmd_strmatch accepts the pair (so a typed hyphen matches only a
/// hyphen); errors quote the name as typed ('add_point').
enum class name_policy { normalised, as_typed };

/// The sub-command table of one command, from normalised keywords to objects derived from
/// SUB (itself derived from sub_command). Keep it as a function-level static of the
/// command's entry; it is filled by its first use and freed at unload.
template <class SUB> class sub_command_table {
public:
  typedef boost::intrusive_ptr<SUB> pointer;
  typedef std::map<std::string, pointer> map_type;

  explicit sub_command_table(name_policy policy = name_policy::normalised) : policy_(policy) {}

  /// Registers a new object of class D under cmd_normalize(keyword), with its limits and
  /// the names of its arguments and outputs.
  template <class D> static void add(map_type &m, const char *keyword, int in_min, int in_max, int out_min,
                                     int out_max, const char *signature = "") {
    pointer p(new D());
    p->arg_in_min = in_min;
    p->arg_in_max = in_max;
    p->arg_out_min = out_min;
    p->arg_out_max = out_max;
    p->keyword = keyword;
    p->signature = signature;
    m[cmd_normalize(keyword)] = p;
  }

  /// Fills the table with fill(map) when it is empty. The entries go into a separate map
  /// that becomes the table only once complete: a failure while filling leaves the table
  /// empty, and the next call fills it again rather than living with missing entries.
  template <class FILL> void fill_once(FILL &&fill) {
    if (!table_.empty()) return;
    map_type m;
    fill(m);
    table_.swap(m);
  }

  /// The sub-command named typed, after the count checks against its limits; null, with no
  /// check, for a name that is not in the table.
  SUB *find(const std::string &typed, const mexargs_in &in, const mexargs_out &out) const {
    auto it = table_.find(cmd_normalize(typed));
    if (it == table_.end()) return nullptr;
    SUB &s = *it->second;
    const bool as_typed = policy_ == name_policy::as_typed;
    if (as_typed && !cmd_strmatch(typed, s.keyword.c_str())) return nullptr;
    check_counts(as_typed ? typed : it->first, in, out, s.arg_in_min, s.arg_in_max, s.arg_out_min, s.arg_out_max);
    return &s;
  }

  /// The same, throwing the bad-command error for a name that is not in the table.
  SUB &select(const std::string &typed, const mexargs_in &in, const mexargs_out &out) const {
    SUB *s = find(typed, in, out);
    if (!s) bad_cmd(typed);
    return *s;
  }

  /// The entry of a command whose sub-commands take no object argument: fills the table on
  /// first use, pops the sub-command name, checks the counts and runs it (SUB::run(in, out)).
  /// With no argument at all: "Wrong number of input arguments".
  template <class FILL> void dispatch(FILL &&fill, mexargs_in &in, mexargs_out &out) {
    fill_once(fill);
    std::string name = pop_sub_command_name(in);
    select(name, in, out).run(in, out);
  }

  const map_type &entries() const { return table_; }

private:
  map_type table_;
  name_policy policy_;
};

} // namespace velmorint

#endif
