/*
 * Builds the tool's man page from two sources: the subcommand table gives the synopsis, the
 * subcommand entries and the option lists, and the operator manual gives the prose. The helpers
 * each return a piece of roff text, and man_page joins them in page order. Plain text is escaped
 * as it enters a piece, while manual sections pass through the Markdown converter. A section the
 * manual lacks raises RunFailure, so no partial page is returned.
 */
#include "docs/man_page.h"

#include "client/elastic_client_factory.h"
#include "docs/markdown_roff.h"
#include "docs/roff_text.h"

namespace {

// The manual's sections an operator needs, in the page's order, under the
// page's section names.
struct ManualSection {
  // Must equal the manual's heading text exactly, case and punctuation included, or the page
  // cannot be built.
  const char* manual_title;
  const char* page_title;
};

// The order here is the order on the page. The section on connection options is not listed because
// man_page places it itself.
const ManualSection k_manual_sections[] = {
    {"Migrating a historian", "MIGRATING A HISTORIAN"},
    {"Verifying a migration", "VERIFYING A MIGRATION"},
    {"Cutover: moving a live historian", "CUTOVER"},
    {"The other commands", "ADMINISTERING ONE SERVER"},
    {"Exit statuses", "EXIT STATUS"},
    {"Troubleshooting", "TROUBLESHOOTING"},
    {"Files", "FILES"},
};

// The text is escaped before the font changes go around it; the other way round, their backslashes
// would be escaped too. Callers therefore pass plain text.
std::string bold(const std::string& text) { return "\\fB" + roff_escape(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + roff_escape(text) + "\\fR"; }

std::string usage(const SubcommandRow& row) {
  std::string line = bold(k_program_name) + " " + bold(row.name) + " [" + italic("OPTIONS") + "]";
  for (const auto& argument : row.arguments)
    if (argument.kind == ArgumentKind::positional) line += " " + italic(argument.name);
  return line;
}

std::string synopsis(const std::vector<SubcommandRow>& table) {
  std::string out = ".SH SYNOPSIS\n";
  // Without the .br break, roff would fill the usage lines into one paragraph.
  for (const auto& row : table) out += usage(row) + "\n.br\n";
  return out;
}

// A positional is its name in italics. An option is all its spellings in bold, joined by commas,
// then the placeholder of its value if its kind has one.
std::string argument_tag(const ArgumentRow& argument) {
  if (argument.kind == ArgumentKind::positional) return italic(argument.name);
  std::string tag;
  for (const auto& spelling : spellings(argument)) tag += (tag.empty() ? "" : ", ") + bold(spelling);
  std::string placeholder = value_placeholder(argument.kind);
  return placeholder.empty() ? tag : tag + " " + italic(placeholder);
}

std::string argument_list(const std::vector<ArgumentRow>& arguments) {
  std::string out;
  for (const auto& argument : arguments) {
    // .TP takes the next line as the tag and what follows as its indented text, so the tag must
    // stay on one line.
    out += ".TP\n" + argument_tag(argument) + "\n";
    if (!argument.help.empty()) out += roff_line(roff_escape(argument.help)) + "\n";
  }
  return out;
}

// Names the connection options and points to their shared section instead of repeating their help
// under each subcommand.
std::string connection_note(const std::string& prefix) {
  std::string names;
  for (const auto& option : connection_option_rows(prefix)) names += (names.empty() ? "" : ", ") + bold(option.flags);
  // The last character of a prefix is dropped as its separator: "abc-" would read "the abc
  // server". An empty prefix means a subcommand without a named side.
  std::string whose = prefix.empty()
                          ? "The connection options"
                          : "The connection options of the " + prefix.substr(0, prefix.size() - 1) + " server";
  return ".PP\n" + whose + ": " + names + " (see " + bold("CONNECTION OPTIONS") + ").\n";
}

std::string subcommand_entry(const SubcommandRow& row) {
  std::string title = row.alias.empty() ? row.name : row.name + ", " + row.alias;
  std::string out = ".SS " + roff_argument(title) + "\n.PP\n" + roff_line(roff_escape(row.description)) + "\n";
  out += ".PP\n" + usage(row) + "\n" + argument_list(row.arguments);
  // A subcommand with several prefixes gets one note for each.
  for (const auto& prefix : row.connection_prefixes) out += connection_note(prefix);
  return out;
}

std::string subcommands(const std::vector<SubcommandRow>& table) {
  std::string out =
      ".SH SUBCOMMANDS\n.PP\nA subcommand is named by its name or its alias. The tool and every "
      "subcommand also take " +
      bold("-h") + ", " + bold("--help") + ": print the help and exit.\n";
  for (const auto& row : table) out += subcommand_entry(row);
  return out;
}

// The heading line itself is not part of the section found, so the page's own title replaces it.
std::string manual_section(const std::string& manual, const ManualSection& section) {
  return ".SH " + roff_argument(section.page_title) + "\n" +
         markdown_to_roff(markdown_section(Markdown{manual}, section.manual_title));
}

// .TH has to come before the sections because it sets up the page. .nh and .ad l turn off
// hyphenation and right justification, which would break up or stretch option names. The NAME line
// keeps the "name \- description" form that whatis and apropos index.
std::string header(const ManPageSources& sources) {
  return ".\\\" morvane_tool(1), generated at build time from the tool's command table and manual.\n"
         ".TH MORVANE_TOOL 1 " +
         roff_argument(sources.date) + " " + roff_argument(std::string(k_program_name) + " " + sources.version) +
         " \"User Commands\"\n"
         ".nh\n.ad l\n.SH NAME\n" +
         roff_escape(k_program_name) + " \\- " + roff_escape(k_program_description) + "\n";
}

// The documents' directory is given both relative to the install prefix and under /usr.
std::string see_also(const ManPageSources& sources) {
  return ".SH \"SEE ALSO\"\nThe whole operator manual is " + bold("doc/manual.md") + ", with " +
         bold("doc/troubleshooting.md") + " and every command's help in " + bold("doc/reference.md") + ", in " +
         bold(sources.doc_dir + "/") + " under the install prefix (" + bold("/usr/" + sources.doc_dir + "/") +
         " from the Debian package); what changed in each version is in " + bold("CHANGELOG.md") + " there.\n.PP\n" +
         roff_escape(k_program_footer) + "\n";
}

}  // namespace

std::string man_page(const std::vector<SubcommandRow>& table, const ManPageSources& sources) {
  // The manual's text before its first second-level heading becomes the description.
  std::string page = header(sources) + synopsis(table) + ".SH DESCRIPTION\n" +
                     markdown_to_roff(markdown_preamble(sources.manual)) + subcommands(table);
  // The empty prefix gives the options in their plain form. This is the section that each
  // connection_note refers to, so its title must match the one named there.
  page += ".SH \"CONNECTION OPTIONS\"\n" + argument_list(connection_option_rows("")) +
          markdown_to_roff(markdown_section(Markdown{sources.manual}, "Connection options and credentials"));
  for (const auto& section : k_manual_sections) page += manual_section(sources.manual, section);
  return page + see_also(sources);
}
