// morvane_docs: writes the man page and the bash completion script from the
// tool's own command table at build time, so both always describe the
// binary they ship with.
//
//   morvane_docs man VERSION DATE DOC_DIR OUTPUT MANUAL.md [MORE.md...]
//   morvane_docs completion OUTPUT

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "docs/bash_completion.h"
#include "docs/man_page.h"
#include "run_failure.h"
#include "subcommand_table.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw RunFailure("Cannot read " + path);
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw RunFailure("Cannot write " + path.string());
}

// The manual and the pages that continue it, one after the other: a section
// is found in whichever of them holds it, and each page's "# " title closes
// the last section of the page before it.
std::string joined_documents(int first, int argc, char** argv) {
  std::string joined;
  for (int i = first; i < argc; ++i) (joined += read_file(argv[i])) += '\n';
  return joined;
}

int generate(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "man" && argc >= 7) {
    write_file(argv[5], man_page(subcommand_table(), {argv[2], argv[3], joined_documents(6, argc, argv), argv[4]}));
    return 0;
  }
  if (what == "completion" && argc == 3) {
    write_file(argv[2], bash_completion(subcommand_table()));
    return 0;
  }
  std::cerr << "usage: morvane_docs man VERSION DATE DOC_DIR OUTPUT MANUAL.md [MORE.md...]\n"
               "       morvane_docs completion OUTPUT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return generate(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << "morvane_docs: " << failure.what() << std::endl;
  }
  return 1;
}
