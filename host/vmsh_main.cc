// vmsh: runs a script over the Vudavo stand-in with the toolbox loaded.
//   vmsh [--keep-going] FILE | -e TEXT | (standard input)
#include "vmsh.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

extern "C" int scivelmor_c_(void);

namespace {

int usage() {
  std::cerr << "usage: vmsh [--keep-going] [FILE | -e TEXT]\n"
               "  Runs FILE, TEXT or standard input. A toolbox error ends the run with\n"
               "  status 1 unless --keep-going is given.\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  bool keep_going = false;
  std::string text, source;
  bool have_source = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep-going") {
      keep_going = true;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (a == "-e" && i + 1 < argc && !have_source) {
      text = argv[++i];
      have_source = true;
    } else if (!a.empty() && a[0] != '-' && !have_source) {
      std::ifstream in(a, std::ios::binary);
      if (!in) {
        std::cerr << "vmsh: cannot read " << a << "\n";
        return 2;
      }
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      have_source = true;
    } else {
      return usage();
    }
  }
  if (!have_source)
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

  std::vector<vmsh::statement> program;
  try {
    program = vmsh::parse(text);
  } catch (const vmsh::syntax_error &e) {
    std::cerr << "vmsh: line " << e.line << ": syntax error: " << e.what() << std::endl;
    return 1;
  }
  std::string().swap(text);  // the program runs from its tree
  vdh::set_entry(&scivelmor_c_);
  vmsh::interpreter interp(std::cout, std::cerr, keep_going);
  return interp.run(program);
}
