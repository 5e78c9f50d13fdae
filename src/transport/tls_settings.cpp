#include "transport/tls_settings.h"

#include "transport/curl_option.h"

void apply_tls_settings(CURL* handle, const TlsSettings& tls) {
  set_curl_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_curl_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // The authority named replaces the system's store for this server alone:
  // a certificate some public authority issued for the host is then refused.
  if (tls.ca_cert) {
    set_curl_option(handle, CURLOPT_CAINFO, tls.ca_cert->c_str());
    set_curl_option(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (tls.client_cert) {
    set_curl_option(handle, CURLOPT_SSLCERTTYPE, "PEM");
    set_curl_option(handle, CURLOPT_SSLCERT, tls.client_cert->c_str());
  }
  if (tls.client_key) {
    set_curl_option(handle, CURLOPT_SSLKEYTYPE, "PEM");
    set_curl_option(handle, CURLOPT_SSLKEY, tls.client_key->c_str());
  }
}
