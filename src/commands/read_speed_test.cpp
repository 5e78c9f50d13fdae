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

}  // namespace commands::read_speed_test
