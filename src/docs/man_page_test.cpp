/*
 * Checks the man page against the real subcommand table and a small made-up manual. Each section
 * of that manual has a body naming its own title, so finding the body in the page proves that the
 * section was carried over. Leaving out one title at a time shows that each of them is required.
 */
#include "docs/man_page.h"

#include <gtest/gtest.h>

#include <string>

#include "run_failure.h"

namespace {

// The manual's operator sections, then the page that continues it.
const char* const k_sections[] = {"Migrating a historian",
                                  "Verifying a migration",
                                  "Cutover: moving a live historian",
                                  "The other commands",
                                  "Connection options and credentials",
                                  "Exit statuses",
                                  "Files",
                                  "Troubleshooting"};

// The manual followed by the troubleshooting page, as the build joins them:
// every operator section, each body naming its own title.
std::string manual_without(const std::string& left_out) {
  std::string manual = "# morvane_tool: the operator's manual\n\nThe intro.\n\n";
  for (const char* title : k_sections) {
    // Compares text, not pointers, since left_out is a std::string. An empty left_out matches no
    // title and gives the complete manual.
    if (title == left_out) continue;
    // Troubleshooting is the title of a page of its own, hence the first level; as such it also
    // closes the section before it.
    std::string level = std::string(title) == "Troubleshooting" ? "# " : "## ";
    manual += level + title + "\n\nAbout " + title + ".\n\n";
  }
  return manual;
}

ManPageSources sources(std::string manual) { return {"9.8.7", "2026-01-02", std::move(manual), "share/doc/pkg"}; }

TEST(ManPage, HoldsEverySubcommandAndEveryOperatorSection) {
  std::string page = man_page(subcommand_table(), sources(manual_without("")));
  // Equal positions mean that the page's first .TH is this complete line. The date's hyphens
  // arrive escaped as "\-".
  EXPECT_EQ(page.find(".TH MORVANE_TOOL 1 \"2026\\-01\\-02\" \"morvane_tool 9.8.7\""), page.find(".TH"));
  for (const auto& row : subcommand_table())
    EXPECT_NE(page.find(".SS \"" + row.name + (row.alias.empty() ? "" : ", " + row.alias) + "\"\n"), std::string::npos)
        << row.name;
  for (const char* title : k_sections) EXPECT_NE(page.find(std::string("About ") + title), std::string::npos) << title;
  // The intro stands before the first section, so this covers the description.
  EXPECT_NE(page.find("The intro."), std::string::npos);
  EXPECT_NE(page.find("\\fBshare/doc/pkg/\\fR"), std::string::npos);
}

TEST(ManPage, RefusesAManualThatLacksAnOperatorSection) {
  // Includes the connection options, which man_page fetches apart from its section table.
  for (const char* title : k_sections)
    EXPECT_THROW(man_page(subcommand_table(), sources(manual_without(title))), RunFailure) << title;
}

}  // namespace
