#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "transport/http_transport.h"

// A transfer that ended without an answer, as libcurl left it.
struct TransportFailure {
  CURLcode code = CURLE_OK;
  std::string_view curl_words;  // libcurl's error buffer; empty when it wrote none
  long timeout_ms = 0;          // the request's time limit
  // Whether the server answers plain HTTP: asked (over the network) only
  // after a TLS handshake failed, so the caller fills it in.
  bool answers_plain_http = false;
};

// The words a failed transfer is reported with: a fixed text where the tool
// knows what the code means, else libcurl's own words, with a hint when they
// point to a mistake operators make with a URL.
std::string transport_error_text(const TransportFailure& failure);

// The result of a request that Ctrl-C stopped before any of it was sent.
HttpResult interrupted_before_sending();
