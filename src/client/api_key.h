#pragma once

#include <string>
#include <vector>

// An Elasticsearch API key as the tool sends it: "Authorization: ApiKey "
// and the base64 of "id:api_key". POST /_security/api_key answers with the
// "id" and the "api_key", and (since 7.16) with their "encoded" form, so an
// operator may paste either.

// The encoded form of `given`, which is "id:api_key" or already the encoded
// form. Throws RunFailure naming `option` (never the value) for anything else.
std::string api_key_credential(const std::string& given, const std::string& option);

// Every form of the key that a message could hold: as given, encoded, and the
// secret half alone.
std::vector<std::string> api_key_secrets(const std::string& given);
