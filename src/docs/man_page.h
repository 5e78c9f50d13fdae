#pragma once

#include <string>
#include <vector>

#include "subcommand_table.h"

struct ManPageSources {
  std::string version;  // the project's version
  std::string date;     // the page's date, YYYY-MM-DD
  std::string readme;   // README.md: its operator sections become sections of the page
  std::string doc_dir;  // where the packages install README.md, under the install prefix
};

// morvane_tool(1) in man(7) requests: the synopsis and every subcommand with
// its arguments from the table, the operator sections of the README. Throws
// RunFailure when the README lacks one of those sections.
std::string man_page(const std::vector<SubcommandRow>& table, const ManPageSources& sources);
