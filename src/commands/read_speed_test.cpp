#include "commands/read_speed_test.h"

#include <iostream>

#include "client/elastic_client_factory.h"
#include "client/morvane_generation.h"
#include "interruption.h"
#include "migrate/index_family.h"
#include "progress_display.h"
#include "sorted_names.h"

namespace commands::read_speed {

namespace {

// The read of nothing still ends as it would, but a family name that matches
// nothing is most often mistyped.
void say_nothing_to_read(ElasticClient& es, const std::string& index_name) {
  std::cerr << "No index on " << es.shown_host << " ends with \"" << index_name << "\": nothing to read" << std::endl;
  std::string hint = near_names_hint(es, index_name);
  if (!hint.empty()) std::cerr << hint << std::endl;
}

}  // namespace

ReadTestOptions read_options(const ParsedArguments& args) {
  return {read_server_options(args), args.text("data_index_name")};
}

void read_test(const ParsedArguments& args) {
  ReadTestOptions options = read_options(args);
  interruption::wind_down_on_interrupt();  // so that Ctrl-C clears the scroll under way
  auto es = construct_checked_client(options.server.host, options.server.version, args);
  ScanOperation scan = generation(es->version).scan;
  const std::string& index_name = options.data_index_name;
  auto names = sorted_names(get_alias(*es, "*" + index_name));
  if (names.empty()) say_nothing_to_read(*es, index_name);
  long long total = 0;
  for (const auto& name : names) total += count(*es, name);
  ProgressDisplay display(total, progress_of("read_test"));
  for (size_t i = 0; i < names.size(); ++i) {
    display.set_part(names[i], index_place(i + 1, names.size()));
    scan(*es, names[i], [&](const Hit&) { display.step(); });
    display.log_now();
  }
  // The last line is the result of the whole read.
  display.set_part("read_test", "");
  display.close();
}

}  // namespace commands::read_speed
