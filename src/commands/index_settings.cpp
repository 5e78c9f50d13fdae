#include "commands/index_settings.h"

#include <iostream>

#include "confirmation_prompt.h"
#include "count_text.h"
#include "elastic_client_factory.h"
#include "json_util.h"
#include "run_failure.h"
#include "sorted_names.h"

namespace commands::index_settings {

namespace {
constexpr const char* k_setting_help = "The name of the setting to get the value of";

void add_common_arguments(Subcommand& parser, bool with_value) {
  add_positional(parser, "host", "The URL of the Elastic Search instance to query");
  add_positional(parser, "setting", k_setting_help);
  if (with_value) add_positional(parser, "value", "The value to set the setting to");
  add_whole_option(parser, "-v,--version", "version", 3,
                   "The version of Morvane that is being queried (2 or 3) Default: 3");
  add_text_option(parser, "-f,--filter", "filter", "*", "Index name filter to apply. Default: *");
}
}  // namespace

Subcommand& get_parser_init(SubcommandGroup& subparsers) {
  Subcommand& parser = subparsers.add("get_setting", "get", "Get the value of an index setting",
                                      "Get the value of an index setting");
  add_common_arguments(parser, false);
  set_handler(parser, get_setting);
  add_elastic_options_to_parser(parser);
  return parser;
}

Subcommand& set_parser_init(SubcommandGroup& subparsers) {
  Subcommand& parser = subparsers.add("set_setting", "set", "Set the value of an index setting",
                                      "Set the value of an index setting");
  add_common_arguments(parser, true);
  set_handler(parser, set_setting);
  add_elastic_options_to_parser(parser);
  return parser;
}

void get_setting(const ParsedArguments& args) {
  auto es = construct_elastic_client(args.text("host"), args.whole("version"), args);
  const std::string& setting = args.text("setting");
  rapidjson::Document response = get_settings(*es, args.text("filter"));
  for (const auto& name : sorted_names(response)) {
    std::string context = "get_settings response for " + name;
    const auto& index = json_member(json_member(response[name.c_str()], "settings", context), "index", context);
    auto it = index.FindMember(rapidjson::Value(setting.c_str(), static_cast<rapidjson::SizeType>(setting.size())));
    if (it == index.MemberEnd()) {
      std::cout.flush();
      throw RunFailure("Index " + name + " has no setting \"" + setting + "\"");
    }
    std::cout << name << ' ' << json_value_text(it->value) << '\n';
  }
  std::cout.flush();
}

void set_setting(const ParsedArguments& args) {
  auto es = construct_elastic_client(args.text("host"), args.whole("version"), args);
  const std::string& setting = args.text("setting");
  const std::string& value = args.text("value");
  const std::string& filter = args.text("filter");
  auto names = sorted_names(get_index(*es, filter));
  std::string header = "\"" + setting + "\" will be set to \"" + value + "\" for the following indices";
  if (!confirm(header, names, "Confirm modification? (y/n)")) throw RunFailure("User cancelled operation");
  rapidjson::Document body(rapidjson::kObjectType);
  std::string key = "index." + setting;
  body.AddMember(rapidjson::Value(key.c_str(), body.GetAllocator()), rapidjson::Value(value.c_str(), body.GetAllocator()),
                 body.GetAllocator());
  put_settings(*es, filter, body);
  std::cout << "Set \"" << setting << "\" to \"" << value << "\" on "
            << counted(static_cast<long long>(names.size()), "index", "indices") << std::endl;
}

}  // namespace commands::index_settings
