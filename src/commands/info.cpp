/*
 * Fetches the server's information document through a checked client and prints it.
 */
#include "commands/info.h"

#include <iostream>

#include "client/elastic_client_factory.h"
#include "json_util.h"

namespace commands::info {

ServerOptions read_options(const ParsedArguments& args) { return read_server_options(args); }

void info(const ParsedArguments& args) {
  ServerOptions options = read_options(args);
  auto es = construct_checked_client(options.host, options.version, args);
  // The leading :: reaches the client's function; plain info would find this command's own.
  std::cout << to_json(::info(*es)) << std::endl;
}

}  // namespace commands::info
