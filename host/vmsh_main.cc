// vmsh: runs a script over the Vudavo stand-in with the toolbox loaded.
//   vmsh [--keep-going] FILE | -e TEXT | (standard input)
#include "vmsh.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>

extern "C" int scivelmor_c_(void);

namespace {

// The address space a start takes beyond what is mapped before the libraries initialise:
// the toolbox makes OpenBLAS's work buffer as it loads (128 MiB and a page in the serial
// build), and OpenBLAS retries a failed allocation of it without end; one MiB more covers
// what the libraries allocate before it.
constexpr size_t start_bytes = (size_t{129} << 20) + 4096;

// Runs before every library's initialisation (an executable's preinit array): under an
// address-space limit that leaves no room for what the start takes, the start ends at
// once, with a message, rather than in OpenBLAS's endless retries.
void check_room_to_start(int, char **, char **) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  void *room = mmap(nullptr, start_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room != MAP_FAILED) {
    munmap(room, start_bytes);
    return;
  }
  char text[200];
  int n = std::snprintf(text, sizeof text,
                        "vmsh: not enough memory to start: the address-space limit (ulimit -v) of %llu MB "
                        "leaves less than the %llu MB the start needs beside the libraries\n",
                        static_cast<unsigned long long>(limit.rlim_cur / 1000000),
                        static_cast<unsigned long long>(start_bytes / 1000000 + 1));
  if (n > 0) {
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, text, std::min(static_cast<size_t>(n), sizeof text - 1));
  }
  _exit(2);
}

__attribute__((section(".preinit_array"), used)) void (*const check_at_start)(int, char **, char **) =
    check_room_to_start;

int usage() {
  std::cerr << "usage: vmsh [--keep-going] [FILE | -e TEXT]\n"
               "  Runs FILE, TEXT or standard input. A toolbox error ends the run with\n"
               "  status 1 unless --keep-going is given.\n";
  return 2;
}

int run(int argc, char **argv) {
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
  } catch (const std::bad_alloc &) {
    std::cerr << "vmsh: out of memory while reading a program of " << text.size() << " bytes" << std::endl;
    return 1;
  }
  std::string().swap(text);  // the program runs from its tree
  vdh::set_entry(&scivelmor_c_);
  vmsh::interpreter interp(std::cout, std::cerr, keep_going);
  return interp.run(program);
}
} // namespace

int main(int argc, char **argv) {
  // The program's text and tree may not fit; the statements report their own shortages.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::cerr << "vmsh: out of memory" << std::endl;
    return 1;
  }
}
