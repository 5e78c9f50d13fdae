#include "commands/info.h"

#include <iostream>

#include "elastic_client_factory.h"
#include "json_util.h"

namespace commands::info {

Subcommand& parser_init(SubcommandGroup& subparsers) {
  Subcommand& parser = subparsers.add("info", "", "Print the Elastic Search instance info",
                                      "Print the Elastic Search instance info");
  add_positional(parser, "host", "The URL of the Elastic Search instance to query");
  add_whole_option(parser, "-v,--version", "version", 3,
                   "The version of Morvane that is being queried (2 or 3) Default: 3");
  set_handler(parser, info);
  add_elastic_options_to_parser(parser);
  return parser;
}

void info(const ParsedArguments& args) {
  auto es = construct_elastic_client(args.text("host"), args.whole("version"), args);
  std::cout << to_json(::info(*es)) << std::endl;
}

}  // namespace commands::info
