#include "commands/delete_indices.h"

#include <iostream>

#include "client/elastic_client_factory.h"
#include "confirmation_prompt.h"
#include "count_text.h"
#include "no_match_notice.h"
#include "sorted_names.h"

namespace commands::delete_indices {

DeleteOptions read_options(const ParsedArguments& args) { return {read_server_options(args), args.text("filter")}; }

void delete_indices(const ParsedArguments& args) {
  DeleteOptions options = read_options(args);
  auto es = construct_checked_client(options.server.host, options.server.version, args);
  const std::string& filter = options.filter;
  // Listed as the deletion will expand the filter: closed indices included
  // (a version 2 listing leaves them out, its deletion does not), hidden
  // ones left out (a version 3 listing shows them, its deletion skips them).
  auto names = sorted_names(get_alias_including_closed(*es, filter));
  if (names.empty()) say_no_match(*es, filter);
  if (!confirm("The following indices will be deleted", names, "Confirm deletion? (y/n)")) {
    std::cout << "Deletion cancelled" << std::endl;
    return;
  }
  delete_index(*es, filter);
  std::cout << "Deleted " << counted(static_cast<long long>(names.size()), "index", "indices") << std::endl;
}

}  // namespace commands::delete_indices
