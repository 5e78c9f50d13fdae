#include "docs/man_page.h"

#include <gtest/gtest.h>

#include <string>

#include "run_failure.h"

namespace {

const char* const k_sections[] = {"Migrating a historian",
                                  "Verifying a migration",
                                  "Cutover: moving a live historian",
                                  "The other commands",
                                  "Connection options and credentials",
                                  "Exit statuses",
                                  "Troubleshooting",
                                  "Where the tool finds its mapping files"};

// A README with every operator section, each body naming its own title.
std::string readme_without(const std::string& left_out) {
  std::string readme = "# morvane_tool\n\nThe intro.\n\n";
  for (const char* title : k_sections)
    if (title != left_out) readme += "## " + std::string(title) + "\n\nAbout " + title + ".\n\n";
  return readme;
}

ManPageSources sources(std::string readme) { return {"9.8.7", "2026-01-02", std::move(readme), "share/doc/pkg"}; }

TEST(ManPage, HoldsEverySubcommandAndEveryOperatorSection) {
  std::string page = man_page(subcommand_table(), sources(readme_without("")));
  EXPECT_EQ(page.find(".TH MORVANE_TOOL 1 \"2026\\-01\\-02\" \"morvane_tool 9.8.7\""), page.find(".TH"));
  for (const auto& row : subcommand_table())
    EXPECT_NE(page.find(".SS \"" + row.name + (row.alias.empty() ? "" : ", " + row.alias) + "\"\n"), std::string::npos)
        << row.name;
  for (const char* title : k_sections) EXPECT_NE(page.find(std::string("About ") + title), std::string::npos) << title;
  EXPECT_NE(page.find("The intro."), std::string::npos);
  EXPECT_NE(page.find("\\fBshare/doc/pkg/\\fR"), std::string::npos);
}

TEST(ManPage, RefusesAReadmeThatLacksAnOperatorSection) {
  for (const char* title : k_sections)
    EXPECT_THROW(man_page(subcommand_table(), sources(readme_without(title))), RunFailure) << title;
}

}  // namespace
