#pragma once

#include <string>
#include <vector>

#include "subcommand_table.h"

struct ManPageSources {
  std::string version;  // the project's version
  std::string date;     // the page's date, YYYY-MM-DD
  std::string manual;   // doc/manual.md, then doc/troubleshooting.md: their sections become the page's
  std::string doc_dir;  // where the packages install the documents, under the install prefix
};

// morvane_tool(1) in man(7) requests: the synopsis and every subcommand with
// its arguments from the table, the operator sections of the manual. Throws
// RunFailure when the manual lacks one of those sections.
std::string man_page(const std::vector<SubcommandRow>& table, const ManPageSources& sources);
