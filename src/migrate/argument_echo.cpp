#include "migrate/argument_echo.h"

#include "json_util.h"
#include "subcommand_table.h"
#include "url.h"

namespace migrate {

namespace {

constexpr const char* k_mask = "********";

std::string shown_value(const std::string& name, const std::optional<ArgumentValue>& value) {
  if (!value) return "(not given)";
  const ArgumentRow* row = find_argument_row(name);
  if (row && row->secret) return k_mask;
  if (auto text = std::get_if<std::string>(&*value)) return json_quote(row && row->url ? redact_url(*text) : *text);
  if (auto whole = std::get_if<long long>(&*value)) return std::to_string(*whole);
  if (auto real = std::get_if<double>(&*value)) return std::to_string(*real);
  return std::get<bool>(*value) ? "true" : "false";
}

}  // namespace

std::string masked_arguments(const ParsedArguments& args) {
  std::string text;
  for (const auto& name : args.names())
    text += (text.empty() ? "" : " ") + name + "=" + shown_value(name, args.find(name));
  return text;
}

std::string echo_line(const ParsedArguments& args) { return "Arguments: " + masked_arguments(args); }

}  // namespace migrate
