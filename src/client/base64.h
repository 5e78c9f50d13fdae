#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard base64 (RFC 4648, with padding): the form of the credentials in an
// Authorization header.
std::string base64(std::string_view text);

// The bytes that padded standard base64 `text` stands for; std::nullopt when
// `text` is not that.
std::optional<std::string> base64_decoded(std::string_view text);
