/*
 * Builds the line of arguments by looking up each argument's row for its masking, then rendering
 * its value by type.
 */
#include "migrate/argument_echo.h"

#include "client/url.h"
#include "json_util.h"

namespace migrate {

namespace {

// One fixed text, so the output does not tell a secret's length.
constexpr const char* k_mask = "********";

// How a value is shown, from its argument's row (none: shown as it is).
struct Masking {
  bool secret = false;
  bool url = false;
};

// An argument without a row counts as neither secret nor URL; its text still passes through
// mask_passwords_in_text.
Masking masking_of(std::span<const ArgumentRow> rows, const std::string& name) {
  const ArgumentRow* row = find_argument_row(rows, name);
  if (row == nullptr) return {};
  return {row->secret, row->url};
}

// The order matters: a secret left out reads "(not given)", and one that was given is masked
// before its type is looked at.
std::string shown_value(const std::optional<ArgumentValue>& value, Masking masking) {
  if (!value) return "(not given)";
  if (masking.secret) return k_mask;
  if (auto text = std::get_if<std::string>(&*value))
    return json_quote(masking.url ? redact_url(mask_passwords_in_host_urls(*text)) : mask_passwords_in_text(*text));
  if (auto whole = std::get_if<long long>(&*value)) return std::to_string(*whole);
  // std::to_string prints six decimals, so 0.5 shows as 0.500000.
  if (auto real = std::get_if<double>(&*value)) return std::to_string(*real);
  return std::get<bool>(*value) ? "true" : "false";
}

}  // namespace

std::string masked_arguments(const ParsedArguments& args, std::span<const ArgumentRow> rows) {
  std::string text;
  for (const auto& name : args.names())
    text += (text.empty() ? "" : " ") + name + "=" + shown_value(args.find(name), masking_of(rows, name));
  return text;
}

std::string echo_line(const std::string& masked_arguments) { return "Arguments: " + masked_arguments; }

}  // namespace migrate
