/*
 * Finds out whether the server named by an https URL would have answered without TLS. The URL is
 * first reduced to a bare http root, then one request goes there on a fresh easy handle and its
 * status decides. A URL that does not parse, another scheme and a failed transfer all give the
 * same false, so false alone does not prove that the server speaks TLS.
 */
#include "transport/plain_http_probe.h"

#include <curl/curl.h>

#include <memory>

#include "transport/curl_option.h"

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The URL with the http scheme, no user information and the root path.
std::unique_ptr<char, TextDeleter> plain_root(const std::string& https_url) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, https_url.c_str(), 0) != CURLUE_OK) return nullptr;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return nullptr;
  bool https = std::string(scheme) == "https";
  curl_free(scheme);
  if (!https) return nullptr;
  curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0);
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PATH, "/", 0);
  curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return nullptr;
  return std::unique_ptr<char, TextDeleter>(text);
}

// Claims every byte as consumed; a smaller return value would make libcurl end the transfer with
// CURLE_WRITE_ERROR.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool answers_plain_http(const std::string& https_url) {
  auto url = plain_root(https_url);
  std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init());
  if (!url || !probe) return false;
  CURL* c = probe.get();
  set_curl_option(c, CURLOPT_URL, url.get());
  set_curl_option(c, CURLOPT_NOBODY, 1L);
  set_curl_option(c, CURLOPT_NOSIGNAL, 1L);
  // Bounds the whole transfer in milliseconds, connecting included, so a silent server cannot hold
  // the caller longer.
  set_curl_option(c, CURLOPT_TIMEOUT_MS, 3000L);
  set_curl_option(c, CURLOPT_PROXY, "");
  set_curl_option(c, CURLOPT_PROTOCOLS_STR, "http");
  set_curl_option(c, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  if (curl_easy_perform(c) != CURLE_OK || curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
    return false;
  // What Elasticsearch answers HEAD / with, open or behind authentication; a
  // TLS front end such as nginx answers plain HTTP with 400 instead.
  return (status >= 200 && status < 300) || status == 401 || status == 403;
}
