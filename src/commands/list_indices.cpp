/*
 * Prints the index names a filter matches, one per line, each followed by its aliases when the
 * flag asks for them.
 */
#include "commands/list_indices.h"

#include <iostream>

#include "client/elastic_client_factory.h"
#include "json_util.h"
#include "sorted_names.h"

namespace commands::list_indices {

ListOptions read_options(const ParsedArguments& args) {
  return {read_server_options(args), args.text("filter"), args.flag("aliases")};
}

void list_indices(const ParsedArguments& args) {
  ListOptions options = read_options(args);
  auto es = construct_checked_client(options.server.host, options.server.version, args);
  rapidjson::Document indices = get_alias(*es, options.filter);
  bool with_aliases = options.aliases;
  // The whole list is gathered first and written once, so an exception midway leaves nothing
  // printed.
  std::string out;
  for (const auto& name : sorted_names(indices)) {
    out += name;
    if (with_aliases) {
      const auto& aliases = json_member(indices[name.c_str()], "aliases", "get_alias response for " + name);
      // An index "a" with aliases "b" and "c" becomes "a b c"; without an aliases object it keeps
      // its bare name.
      if (aliases.IsObject())
        for (const auto& alias : aliases.GetObject())
          (out += ' ').append(alias.name.GetString(), alias.name.GetStringLength());
    }
    out += '\n';
  }
  std::cout << out << std::flush;
}

}  // namespace commands::list_indices
