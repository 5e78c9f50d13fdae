#pragma once

#include <curl/curl.h>

#include <string>

#include "run_failure.h"

// Sets one option of a libcurl handle; throws RunFailure naming the option
// (never its value, which may be a credential) when libcurl refuses it. A
// request must not go out without a setting the tool relies on, such as no
// proxy or peer verification.
template <typename Value>
void set_curl_option(CURL* handle, CURLoption option, Value value) {
  CURLcode code = curl_easy_setopt(handle, option, value);
  if (code == CURLE_OK) return;
  const curl_easyoption* known = curl_easy_option_by_id(option);
  throw RunFailure(std::string("Could not set up the HTTP client: libcurl refused its option ") +
                   (known ? known->name : std::to_string(option)) + " (" + curl_easy_strerror(code) + ")");
}
