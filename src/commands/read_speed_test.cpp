#include "commands/read_speed_test.h"

#include "elastic_client_factory.h"
#include "interruption.h"
#include "morvane_generation.h"
#include "progress_display.h"
#include "sorted_names.h"

namespace commands::read_speed_test {

void read_test(const ParsedArguments& args) {
  interruption::wind_down_on_interrupt();  // so that Ctrl-C clears the scroll under way
  auto es = construct_elastic_client(args.text("host"), args.whole("version"), args);
  ScanOperation scan = generation(es->version).scan;
  auto names = sorted_names(get_alias(*es, "*" + args.text("data_index_name")));
  long long total = 0;
  for (const auto& name : names) total += count(*es, name);
  ProgressDisplay display(total, "classic");
  for (const auto& name : names) scan(*es, name, [&](const Hit&) { display.step(); });
  display.close();
}

}  // namespace commands::read_speed_test
