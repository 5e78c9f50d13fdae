#include "commands/info.h"

#include <iostream>

#include "client/elastic_client_factory.h"
#include "json_util.h"

namespace commands::info {

void info(const ParsedArguments& args) {
  auto es = construct_checked_client(args.text("host"), args.whole("version"), args);
  std::cout << to_json(::info(*es)) << std::endl;
}

}  // namespace commands::info
