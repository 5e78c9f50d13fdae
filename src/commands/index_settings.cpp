/*
 * Reads one setting from the indices a filter matches, or writes one to them. Both commands gather
 * their options first, then build a checked client, and only then send requests. The read prints
 * one line per index and stops at the first index that lacks the setting. The write lists the
 * matching indices, waits for a yes, and sends one request by the filter, not by the listed names.
 * Failures raised here leave as RunFailure, and a setting typed with its "index." prefix adds a
 * hint to the message.
 */
#include "commands/index_settings.h"

#include <iostream>

#include "client/elastic_client_factory.h"
#include "confirmation_prompt.h"
#include "count_text.h"
#include "json_util.h"
#include "no_match_notice.h"
#include "run_failure.h"
#include "sorted_names.h"

namespace commands::index_settings {

namespace {

// Both commands name a setting without its "index." prefix (the request
// adds it); one given with it names another setting, or none.
std::string index_prefix_hint(const std::string& setting) {
  const std::string prefix = "index.";
  // A setting shorter than the prefix compares as different instead of throwing. The empty result
  // lets callers append the hint without a test of their own.
  if (setting.compare(0, prefix.size(), prefix) != 0) return "";
  return ". The setting is named without \"index.\": try \"" + setting.substr(prefix.size()) + "\"";
}

}  // namespace

SettingOptions read_get_options(const ParsedArguments& args) {
  return {read_server_options(args), args.text("filter"), args.text("setting"), ""};
}

SettingOptions read_set_options(const ParsedArguments& args) {
  return {read_server_options(args), args.text("filter"), args.text("setting"), args.text("value")};
}

void get_setting(const ParsedArguments& args) {
  SettingOptions options = read_get_options(args);
  auto es = construct_checked_client(options.server.host, options.server.version, args);
  const std::string& setting = options.setting;
  rapidjson::Document response = get_settings(*es, options.filter);
  for (const auto& name : sorted_names(response)) {
    std::string context = "get_settings response for " + name;
    const auto& index = json_member(json_member(response[name.c_str()], "settings", context), "index", context);
    // The key is looked up as one whole member name, dots included, not as a path. It refers to
    // the characters of setting without copying them, so setting must outlive the lookup.
    auto it = index.FindMember(rapidjson::Value(setting.c_str(), static_cast<rapidjson::SizeType>(setting.size())));
    if (it == index.MemberEnd()) {
      // Pushes out the lines of the indices already printed before the failure is reported.
      std::cout.flush();
      throw RunFailure("Index " + name + " has no setting \"" + setting + "\"" + index_prefix_hint(setting));
    }
    std::cout << name << ' ' << json_value_text(it->value) << '\n';
  }
  std::cout.flush();
}

void set_setting(const ParsedArguments& args) {
  SettingOptions options = read_set_options(args);
  auto es = construct_checked_client(options.server.host, options.server.version, args);
  const std::string& setting = options.setting;
  const std::string& value = options.value;
  const std::string& filter = options.filter;
  // The names serve the question and the final count; the change itself goes by the filter.
  auto names = sorted_names(get_index(*es, filter));
  if (names.empty()) say_no_match(*es, filter);
  std::string header = "\"" + setting + "\" will be set to \"" + value + "\" for the following indices";
  // A refusal is a failure here, unlike in the delete command, which returns normally.
  if (!confirm(header, names, "Confirm modification? (y/n)")) throw RunFailure("User cancelled operation");
  rapidjson::Document body(rapidjson::kObjectType);
  std::string key = "index." + setting;
  // The value is sent as a JSON string even when it looks like a number: setting "a" with value
  // "1" gives {"index.a": "1"}. Key and value are both copied into the body's allocator.
  body.AddMember(rapidjson::Value(key.c_str(), body.GetAllocator()),
                 rapidjson::Value(value.c_str(), body.GetAllocator()), body.GetAllocator());
  try {
    put_settings(*es, filter, body);
  } catch (const RunFailure& failure) {
    // Rethrown with the same exit status, so only the message changes.
    throw RunFailure(std::string(failure.what()) + index_prefix_hint(setting), failure.exit_status);
  }
  std::cout << "Set \"" << setting << "\" to \"" << value << "\" on "
            << counted(static_cast<long long>(names.size()), "index", "indices") << std::endl;
}

}  // namespace commands::index_settings
