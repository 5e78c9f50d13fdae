#include "migrate/argument_echo.h"

#include "json_util.h"
#include "url.h"

namespace migrate {

namespace {

constexpr const char* k_mask = "********";

bool is_secret(const std::string& name) {
  auto ends_with = [&](const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends_with("basic_password") || ends_with("bearer_auth");
}

bool is_host(const std::string& name) { return name == "source_host" || name == "destination_host"; }

std::string shown_value(const std::string& name, const std::optional<ArgumentValue>& value) {
  if (!value) return "(not given)";
  if (is_secret(name)) return k_mask;
  if (auto text = std::get_if<std::string>(&*value)) return json_quote(is_host(name) ? redact_url(*text) : *text);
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
