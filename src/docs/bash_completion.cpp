/*
 * Builds the bash completion script as one string from the subcommand table. The script is a
 * single shell function: the head finds the subcommand already typed and opens a case statement,
 * each table row adds one branch that sets two word lists, and the tail closes the case and picks
 * the words to offer. The three parts are only valid shell when joined in that order.
 */
#include "docs/bash_completion.h"

namespace {

// The head defines the function under this name and the tail registers it, so both must use the
// same one.
const char* const k_function = "_morvane_tool";

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::vector<std::string> subcommand_words(const std::vector<SubcommandRow>& table) {
  std::vector<std::string> words;
  for (const auto& row : table) {
    words.push_back(row.name);
    if (!row.alias.empty()) words.push_back(row.alias);
  }
  return words;
}

// Every spelling of the row's options, and those that take a value.
std::pair<std::vector<std::string>, std::vector<std::string>> option_words(const SubcommandRow& row) {
  // The help spellings are put in by hand. They take no value, so they stay out of the second
  // list.
  std::vector<std::string> options = {"-h", "--help"};
  std::vector<std::string> valued;
  for (const auto& argument : all_arguments(row)) {
    // Positionals have no spelling to complete.
    if (argument.kind == ArgumentKind::positional) continue;
    for (const auto& spelling : spellings(argument)) {
      options.push_back(spelling);
      if (takes_value(argument.kind)) valued.push_back(spelling);
    }
  }
  return {options, valued};
}

std::string subcommand_case(const SubcommandRow& row) {
  auto [options, valued] = option_words(row);
  // A row named "a" with alias "b" gives the shell pattern a|b, so either word selects the same
  // options. The lists below stand in single quotes, so no spelling may contain one.
  std::string pattern = row.alias.empty() ? row.name : row.name + "|" + row.alias;
  return "        " + pattern + ")\n            options='" + joined(options) + "'\n            valued='" +
         joined(valued) + "' ;;\n";
}

// The search loop looks only at words before the cursor. While the first word is being typed it
// finds nothing, and the empty branch offers the subcommand names, or the help options after a
// dash.
std::string head(const std::vector<SubcommandRow>& table) {
  return std::string("# bash completion for ") + k_program_name +
         ", generated at build time from the tool's command table.\n\n" + k_function +
         "()\n"
         "{\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    local subcommand='' options valued i\n"
         "    # The first word that is not an option names the subcommand.\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        if [[ ${COMP_WORDS[i]} != -* ]]; then\n"
         "            subcommand=${COMP_WORDS[i]}\n"
         "            break\n"
         "        fi\n"
         "    done\n"
         "    case $subcommand in\n"
         "        '')\n"
         "            if [[ $cur == -* ]]; then\n"
         "                COMPREPLY=($(compgen -W '-h --help' -- \"$cur\"))\n"
         "            else\n"
         "                COMPREPLY=($(compgen -W '" +
         joined(subcommand_words(table)) +
         "' -- \"$cur\"))\n"
         "            fi\n"
         "            return ;;\n";
}

// An unknown subcommand returns with nothing offered. The spaces around $valued and $prev make the
// match one of whole words, so "--ver" does not pass for "--version".
std::string tail() {
  return std::string(
             "        *) return ;;\n"
             "    esac\n"
             "    # The word after an option that takes a value is that value.\n"
             "    if [[ \" $valued \" == *\" $prev \"* ]]; then\n"
             "        COMPREPLY=()\n"
             "    elif [[ $cur == -* ]]; then\n"
             "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
             "    fi\n"
             "}\n"
             "complete -F ") +
         k_function + " " + k_program_name + "\n";
}

}  // namespace

std::string bash_completion(const std::vector<SubcommandRow>& table) {
  std::string script = head(table);
  for (const auto& row : table) script += subcommand_case(row);
  return script + tail();
}
