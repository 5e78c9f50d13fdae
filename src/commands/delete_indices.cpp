#include "commands/delete_indices.h"

#include <iostream>

#include "confirmation_prompt.h"
#include "count_text.h"
#include "elastic_client_factory.h"
#include "sorted_names.h"

namespace commands::delete_indices {

void delete_indices(const ParsedArguments& args) {
  auto es = construct_elastic_client(args.text("host"), args.whole("version"), args);
  const std::string& filter = args.text("filter");
  auto names = sorted_names(get_alias(*es, filter));
  if (!confirm("The following indices will be deleted", names, "Confirm deletion? (y/n)")) {
    std::cout << "Deletion cancelled" << std::endl;
    return;
  }
  delete_index(*es, filter);
  std::cout << "Deleted " << counted(static_cast<long long>(names.size()), "index", "indices") << std::endl;
}

}  // namespace commands::delete_indices
