#include "commands/list_indices.h"

#include <iostream>

#include "client/elastic_client_factory.h"
#include "json_util.h"
#include "sorted_names.h"

namespace commands::list_indices {

void list_indices(const ParsedArguments& args) {
  auto es = construct_checked_client(args.text("host"), args.whole("version"), args);
  rapidjson::Document indices = get_alias(*es, args.text("filter"));
  bool with_aliases = args.flag("aliases");
  std::string out;
  for (const auto& name : sorted_names(indices)) {
    out += name;
    if (with_aliases) {
      const auto& aliases = json_member(indices[name.c_str()], "aliases", "get_alias response for " + name);
      if (aliases.IsObject())
        for (const auto& alias : aliases.GetObject())
          (out += ' ').append(alias.name.GetString(), alias.name.GetStringLength());
    }
    out += '\n';
  }
  std::cout << out << std::flush;
}

}  // namespace commands::list_indices
