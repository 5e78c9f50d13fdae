#include "transport/transport_error.h"

#include <cstdio>

namespace {

// Codes whose libcurl text would mislead: the tool itself ended the
// transfer, or refused to send it again.
struct FixedText {
  CURLcode code;
  const char* text;
};

constexpr FixedText k_fixed_texts[] = {
    {CURLE_WRITE_ERROR, "the response is larger than the tool accepts"},
    {CURLE_SEND_FAIL_REWIND,
     "the connection was lost after the request was sent; it is not sent again, as the server may have acted on it"},
    {CURLE_ABORTED_BY_CALLBACK, "interrupted (Ctrl-C)"},
};

// What a failure to reach a server usually means, when its words point to
// one of the mistakes operators make with a URL.
struct TransportHint {
  std::string_view words;  // in the transport error
  const char* hint;
};

constexpr TransportHint k_transport_hints[] = {
    // Elasticsearch's transport port answers an HTTP request with a bare line
    // of text, "This is not an HTTP port".
    {"HTTP/0.9", "this looks like Elasticsearch's transport port: use its HTTP port, in the 9200 range by default"},
};

constexpr const char* k_no_tls_hint = "the server does not speak TLS: use http://";

std::string seconds_text(long milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", milliseconds / 1000.0);
  return text;
}

std::string with_hint(const TransportFailure& failure) {
  std::string error(failure.curl_words.empty() ? curl_easy_strerror(failure.code) : failure.curl_words);
  while (!error.empty() && error.back() == ' ') error.pop_back();
  // Servers answer a TLS handshake on a plain-HTTP port in several ways (a
  // protocol error, a closed connection), so only asking in plain HTTP tells.
  if (failure.code == CURLE_SSL_CONNECT_ERROR && failure.answers_plain_http) return error + " (" + k_no_tls_hint + ")";
  for (const auto& known : k_transport_hints)
    if (error.find(known.words) != std::string::npos) return error + " (" + known.hint + ")";
  return error;
}

}  // namespace

std::string transport_error_text(const TransportFailure& failure) {
  for (const auto& fixed : k_fixed_texts)
    if (fixed.code == failure.code) return fixed.text;
  if (failure.code == CURLE_OPERATION_TIMEDOUT)
    return "request timed out after " + seconds_text(failure.timeout_ms) + " s";
  return with_hint(failure);
}

HttpResult interrupted_before_sending() {
  HttpResult result;
  result.code = CURLE_ABORTED_BY_CALLBACK;
  result.transport_error = "interrupted (Ctrl-C) before it was sent";
  result.may_have_arrived = false;
  return result;
}
