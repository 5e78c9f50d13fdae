#include "commands/read_speed_test.h"

#include "elastic_client_factory.h"
#include "morvane_generation.h"
#include "progress_display.h"
#include "sorted_names.h"

namespace commands::read_speed_test {

Subcommand& parser_init(SubcommandGroup& subparsers) {
  Subcommand& parser = subparsers.add("read_test", "", "Test the maximum data read speed of the historian",
                                      "Test the maximum data read speed of the historian");
  add_positional(parser, "host", "The URL of the source Elastic Search instance");
  add_text_option(parser, "-d,--data_index_name", "data_index_name", "edge.morvane",
                  "The name used for data indices. Default: \"edge.morvane\"");
  add_whole_option(parser, "-v,--version", "version", 3, "The version of source Morvane instance (2 or 3) Default: 3");
  set_handler(parser, read_test);
  add_elastic_options_to_parser(parser);
  return parser;
}

void read_test(const ParsedArguments& args) {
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
