// morvane_tool: migrates Morvane historian indices from Elasticsearch 2 to
// Elasticsearch 7, and administers one instance.

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands/delete_indices.h"
#include "commands/index_settings.h"
#include "commands/info.h"
#include "commands/list_indices.h"
#include "commands/read_speed_test.h"
#include "migrate/migrate.h"
#include "migrate/verify.h"
#include "run_failure.h"

namespace {

using ParserInit = Subcommand& (*)(SubcommandGroup&);

// Registration order is the order of the root help.
const ParserInit k_subcommands[] = {
    commands::info::parser_init, commands::list_indices::parser_init, migrate::parser_init,
    commands::delete_indices::parser_init, commands::read_speed_test::parser_init, commands::index_settings::get_parser_init,
    commands::index_settings::set_parser_init, migrate::verify_parser_init,
};

// Ctrl-C ends the run at once. Everything a migration records is already
// flushed line by line, so nothing half-written is left behind, and the index
// under way is never recorded.
void on_interrupt(int) {
  static const char k_message[] = "\nInterrupted\n";
  ssize_t ignored = write(STDERR_FILENO, k_message, sizeof k_message - 1);
  (void)ignored;
  _exit(130);
}

int run(int argc, char** argv) {
  CLI::App root("Command line utility for migrating Morvane Elastic Search Indices from Elastic Search 2 to Elastic Search 7",
                "morvane_tool");
  root.footer("Documentation: https://github.com/morvane/morvane_tool#readme");
  SubcommandGroup subparsers(root);
  for (ParserInit parser_init : k_subcommands) parser_init(subparsers);
  return parse_and_dispatch(root, subparsers, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const RunFailure& failure) {
    std::cout.flush();
    std::cerr << "morvane_tool: error: " << failure.what() << std::endl;
  } catch (const std::exception& failure) {
    std::cout.flush();
    std::cerr << "morvane_tool: error: " << failure.what() << std::endl;
  }
  return 1;
}
