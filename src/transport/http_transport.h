#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "transport/tls_settings.h"

// What a client sends with every request and how it retries.
struct HttpSettings {
  long timeout_ms = 60000;
  bool retry_on_timeout = false;
  long max_retries = 3;
  std::optional<std::string> bearer_token;
  std::optional<std::pair<std::string, std::string>> basic_auth;
  std::optional<std::string> api_key;  // Elasticsearch's encoded form, base64 of "id:key"
  TlsSettings tls;
  // How this server's connection options are spelled ("source_", or empty
  // for a command on one server): a failure's hint names the option to mend.
  std::string option_prefix;
};

enum class HttpMethod { get, head, post, put, del };

// "GET", "POST", ... as sent on the wire.
inline const char* method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::head: return "HEAD";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::del: return "DELETE";
  }
  return "GET";
}

// Whether a request may be sent again once it may have reached the server.
// A scroll page, a bulk write or a change (a deletion, new settings) must not
// be: the server may have acted on it.
enum class Replay { safe, unsafe };

struct HttpResult {
  bool transport_ok = false;  // false: no HTTP status came back
  std::string transport_error;
  bool may_have_arrived = true;  // false: the transport failed before any of the request was sent
  long status = 0;
  std::string body;
  CURLcode code = CURLE_OK;  // what the transport gave: CURLE_OK when an answer came back
  // Attempts before this one that the server refused with 429 (overloaded)
  // and that were sent again: a writer slows down on them.
  long overloaded_attempts = 0;
};

// One request as a client hands it to a transport. The body is borrowed: it
// stays the caller's for as long as the request is sent (a bulk body is not
// copied for each attempt).
struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string path;  // already encoded, starting with '/'
  std::string_view body;
  const char* content_type = "application/json";
  Replay replay = Replay::safe;
  // Sent even after Ctrl-C has cut every other request short: it releases
  // what the run holds on the server (a scroll context, a lease).
  bool clearing = false;
};

// Where an ElasticClient sends its requests: a kept-alive connection to a
// server, several nodes of one cluster, or a scripted stand-in in unit
// tests. Each sends one attempt at a time; the retries around it are the
// same for all (send_with_retries).
class HttpTransport {
 public:
  HttpTransport() = default;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;
  virtual ~HttpTransport() = default;

  // Sends `path` (already encoded, starting with '/') with an optional body,
  // retrying as the settings and `replay` allow. Never throws for a server's
  // answer or a failed transfer: the result says what happened.
  HttpResult request(HttpMethod method, const std::string& path, std::string_view body = {},
                     const char* content_type = "application/json", Replay replay = Replay::safe) {
    return send({method, path, body, content_type, replay, false});
  }

  // The same, sent even after Ctrl-C has cut every other request short.
  HttpResult clearing_request(HttpMethod method, const std::string& path, std::string_view body) {
    return send({method, path, body, "application/json", Replay::safe, true});
  }

  virtual const HttpSettings& settings() const = 0;

  // Sends the request once, without retrying.
  virtual HttpResult attempt(const HttpRequest& request) = 0;

  // Waits before a refused request goes again; a scripted stand-in only
  // records the wait.
  virtual void pause(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

 protected:
  // Whether Ctrl-C stops a request that is not `clearing` from going again.
  virtual bool cut_short(bool clearing) const;

 private:
  HttpResult send(const HttpRequest& request);
};
