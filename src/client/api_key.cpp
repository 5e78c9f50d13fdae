#include "client/api_key.h"

#include <algorithm>
#include <optional>

#include "client/base64.h"

namespace {

// Both halves are tokens that Elasticsearch generates: a space or a control
// character is a slip of the paste (and must not reach a header line).
bool is_token(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

// "id:api_key" split at its first ':', when both halves are tokens.
std::optional<std::pair<std::string, std::string>> id_and_key(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string id = text.substr(0, colon), key = text.substr(colon + 1);
  if (!is_token(id) || !is_token(key)) return std::nullopt;
  return std::make_pair(id, key);
}

// The "id:api_key" that `given` stands for, in either form.
std::optional<std::string> plain_form(const std::string& given) {
  if (given.find(':') != std::string::npos) return given;
  return base64_decoded(given);
}

}  // namespace

std::optional<std::string> api_key_credential(const std::string& given) {
  std::optional<std::string> plain = plain_form(given);
  if (!plain || !id_and_key(*plain)) return std::nullopt;
  return base64(*plain);
}

std::string api_key_refusal(const std::string& option) {
  return "The value of " + option +
         " is not an Elasticsearch API key: give it as id:api_key (the \"id\" and \"api_key\" that POST "
         "/_security/api_key answers) or as their base64 \"encoded\" form";
}

std::vector<std::string> api_key_secrets(const std::string& given) {
  std::vector<std::string> secrets{given};
  std::optional<std::string> plain = plain_form(given);
  if (!plain) return secrets;
  secrets.push_back(*plain);
  secrets.push_back(base64(*plain));
  if (auto halves = id_and_key(*plain)) secrets.push_back(halves->second);
  return secrets;
}
