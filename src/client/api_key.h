#pragma once

#include <optional>
#include <string>
#include <vector>

// An Elasticsearch API key as the tool sends it: "Authorization: ApiKey "
// and the base64 of "id:api_key". POST /_security/api_key answers with the
// "id" and the "api_key", and (since 7.16) with their "encoded" form, so an
// operator may paste either.

// The encoded form of `given`, which is "id:api_key" or already the encoded
// form; std::nullopt for anything else.
std::optional<std::string> api_key_credential(const std::string& given);

// Why the value of `option` is refused when api_key_credential gives nothing,
// and what to give instead; it never holds the value.
std::string api_key_refusal(const std::string& option);

// Every form of the key that a message could hold: as given, as id:api_key,
// encoded, and the secret half alone.
std::vector<std::string> api_key_secrets(const std::string& given);
