#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

// The files a connection's TLS uses beyond libcurl's defaults. A secured
// Elasticsearch serves a certificate from the cluster's own authority, which
// no system trust store holds, and may ask every client for a certificate of
// its own. Each file unset keeps the default: the system's trust store, no
// client certificate.
struct TlsSettings {
  std::optional<std::string> ca_cert;      // PEM authorities the server's certificate must chain to
  std::optional<std::string> client_cert;  // PEM certificate shown to a server that asks for one
  std::optional<std::string> client_key;   // its PEM private key; unset: the key is in client_cert's file
};

// Sets the handle's peer and host verification on, and the files of `tls`.
// Nothing here turns verification off: a cluster's own authority is trusted
// by naming it, never by trusting every certificate. Throws RunFailure when
// libcurl refuses an option.
void apply_tls_settings(CURL* handle, const TlsSettings& tls);
