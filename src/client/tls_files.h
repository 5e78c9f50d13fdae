#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transport/tls_settings.h"

// The PEM files of a server's TLS options, checked before any request: a
// missing CA file would otherwise surface as a handshake failure on the
// first request, and a key locked by a passphrase as a prompt libcurl cannot
// show.

// What a PEM file must hold.
enum class PemKind { certificates, private_key };

// What is wrong with `text` as a file of `kind` (no PEM block of the kind, a
// key locked by a passphrase), or std::nullopt when it will do.
std::optional<std::string> pem_problem(std::string_view text, PemKind kind);

// Throws RunFailure for the first file of `tls` that cannot be read or is not
// PEM of its kind, and for a client key without its certificate or a client
// certificate whose key is nowhere; the message names the file, its option
// (spelled with `option_prefix`) and what to give instead.
void check_tls_files(const TlsSettings& tls, const std::string& option_prefix);
