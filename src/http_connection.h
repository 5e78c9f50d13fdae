#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// What a client sends with every request and how it retries.
struct HttpSettings {
  long timeout_ms = 60000;
  bool retry_on_timeout = false;
  long max_retries = 3;
  std::optional<std::string> bearer_token;
  std::optional<std::pair<std::string, std::string>> basic_auth;
};

enum class HttpMethod { get, head, post, put, del };

// Whether a request may be sent again once it may have reached the server.
// A scroll page, a bulk write or a change (a deletion, new settings) must not
// be: the server may have acted on it.
enum class Replay { safe, unsafe };

// Whether a failed attempt is worth sending again: `code` is what the
// transport gave (CURLE_OK when an answer came back, with its `status` and
// `body`).
bool should_retry(Replay replay, CURLcode code, long status, std::string_view body, bool retry_on_timeout);

struct HttpResult {
  bool transport_ok = false;  // false: no HTTP status came back
  std::string transport_error;
  bool may_have_arrived = true;  // false: the transport failed before any of the request was sent
  long status = 0;
  std::string body;
};

// One kept-alive connection to one server: a libcurl easy handle reused for
// every request, so all requests of a client go over the same socket.
class HttpConnection {
 public:
  HttpConnection(std::string base_url, HttpSettings settings);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends `path` (already encoded, starting with '/') with an optional body,
  // retrying as the settings allow. Never throws for a server's answer.
  HttpResult request(HttpMethod method, const std::string& path, std::string_view body = {},
                     const char* content_type = "application/json", Replay replay = Replay::safe);

  // The same, sent even after Ctrl-C has cut every other request short: it
  // releases what the run holds on the server (a scroll context).
  HttpResult clearing_request(HttpMethod method, const std::string& path, std::string_view body);

  const HttpSettings& settings() const { return m_settings; }

 private:
  HttpResult perform_once(HttpMethod method, const std::string& path, std::string_view body, const char* content_type,
                          Replay replay);
  bool cut_short() const;
  static int on_transfer_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  std::string m_base_url;
  HttpSettings m_settings;
  std::unique_ptr<CURL, CurlDeleter> m_curl;
  CURLcode m_last_code = CURLE_OK;
  bool m_interruptible = true;
  bool m_cut_in_flight = false;  // the request under way only reads
};
