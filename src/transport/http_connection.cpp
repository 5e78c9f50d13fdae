#include "transport/http_connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "interruption.h"
#include "run_failure.h"
#include "transport/curl_option.h"
#include "transport/plain_http_probe.h"
#include "transport/tls_settings.h"

namespace {

constexpr size_t k_max_response_bytes = size_t(1) << 30;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t bytes = size * count;
  if (body->size() + bytes > k_max_response_bytes) return 0;  // aborts the transfer
  body->append(data, bytes);
  return bytes;
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string seconds_text(long milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", milliseconds / 1000.0);
  return text;
}

struct BodyReader {
  std::string_view body;
  size_t offset;
  bool may_resend;
};

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* reader = static_cast<BodyReader*>(user);
  size_t bytes = std::min(size * count, reader->body.size() - reader->offset);
  std::memcpy(buffer, reader->body.data() + reader->offset, bytes);
  reader->offset += bytes;
  return bytes;
}

// libcurl rewinds the body to send a request again when a kept-alive
// connection turned out dead; a request the server may already have acted on
// (a scroll page, a bulk write) must fail instead.
int seek_body(void* user, curl_off_t offset, int origin) {
  auto* reader = static_cast<BodyReader*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->body.size()) return CURL_SEEKFUNC_FAIL;
  if (!reader->may_resend && reader->offset > 0) return CURL_SEEKFUNC_FAIL;
  reader->offset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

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

// Servers answer a TLS handshake on a plain-HTTP port in several ways (a
// protocol error, a closed connection), so the server is asked in plain HTTP.
std::string with_hint(std::string error, CURLcode code, const std::string& base_url) {
  while (!error.empty() && error.back() == ' ') error.pop_back();
  if (code == CURLE_SSL_CONNECT_ERROR && answers_plain_http(base_url)) return error + " (" + k_no_tls_hint + ")";
  for (const auto& known : k_transport_hints)
    if (error.find(known.words) != std::string::npos) return error + " (" + known.hint + ")";
  return error;
}

}  // namespace

HttpConnection::HttpConnection(std::string base_url, HttpSettings settings)
    : m_base_url(std::move(base_url)), m_settings(std::move(settings)) {
  static CurlGlobal global;
  if (m_settings.bearer_token && has_control_character(*m_settings.bearer_token))
    throw RunFailure("The bearer authentication value must not contain control characters");
  m_curl.reset(curl_easy_init());
  if (!m_curl) throw RunFailure("Could not initialise the HTTP client");
  CURL* c = m_curl.get();
  set_curl_option(c, CURLOPT_NOSIGNAL, 1L);
  set_curl_option(c, CURLOPT_TCP_NODELAY, 1L);
  set_curl_option(c, CURLOPT_TCP_KEEPALIVE, 1L);
  set_curl_option(c, CURLOPT_TIMEOUT_MS, m_settings.timeout_ms);
  set_curl_option(c, CURLOPT_WRITEFUNCTION, append_body);
  set_curl_option(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The command line is the whole configuration: no proxy named by http_proxy,
  // https_proxy or all_proxy may see the requests or their credentials.
  set_curl_option(c, CURLOPT_PROXY, "");
  set_curl_option(c, CURLOPT_PATH_AS_IS, 1L);
  set_curl_option(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  apply_tls_settings(c, m_settings.tls);
  // Ctrl-C cuts a waiting read short from here, within about a second.
  set_curl_option(c, CURLOPT_NOPROGRESS, 0L);
  set_curl_option(c, CURLOPT_XFERINFOFUNCTION, on_transfer_progress);
  if (m_settings.basic_auth) {
    set_curl_option(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    set_curl_option(c, CURLOPT_USERNAME, m_settings.basic_auth->first.c_str());
    set_curl_option(c, CURLOPT_PASSWORD, m_settings.basic_auth->second.c_str());
  }
}

HttpResult HttpConnection::perform_once(HttpMethod method, const std::string& path, std::string_view body,
                                        const char* content_type, Replay replay) {
  CURL* c = m_curl.get();
  HttpResult result;
  if (interrupted()) {
    result.code = CURLE_ABORTED_BY_CALLBACK;
    result.transport_error = "interrupted (Ctrl-C) before it was sent";
    result.may_have_arrived = false;
    return result;
  }
  std::string url = m_base_url + path;
  set_curl_option(c, CURLOPT_URL, url.c_str());
  set_curl_option(c, CURLOPT_XFERINFODATA, this);
  // Ctrl-C cuts short a read under way, never a change once sent: a server
  // that went on creating an index or writing a batch after the tool had
  // left would change what the next run finds.
  m_cut_in_flight =
      method == HttpMethod::get || method == HttpMethod::head || (method == HttpMethod::post && replay == Replay::safe);
  set_curl_option(c, CURLOPT_WRITEDATA, &result.body);
  BodyReader reader{body, 0, replay == Replay::safe};
  // libcurl sends a request again by itself when a reused connection closes
  // without an answer; a bodiless change (a deletion) has no rewind to refuse,
  // so it goes over a connection of its own.
  set_curl_option(c, CURLOPT_FRESH_CONNECT, replay == Replay::unsafe && body.empty() ? 1L : 0L);
  if (body.empty()) {
    set_curl_option(c, CURLOPT_HTTPGET, 1L);
    set_curl_option(c, CURLOPT_NOBODY, method == HttpMethod::head ? 1L : 0L);
    set_curl_option(c, CURLOPT_CUSTOMREQUEST, method == HttpMethod::head ? nullptr : method_name(method));
  } else {
    // The body is read through a callback so that libcurl has to ask before
    // sending it again on a fresh connection, and can be told no.
    set_curl_option(c, CURLOPT_POST, 1L);
    set_curl_option(c, CURLOPT_POSTFIELDS, nullptr);
    set_curl_option(c, CURLOPT_READFUNCTION, read_body);
    set_curl_option(c, CURLOPT_READDATA, &reader);
    set_curl_option(c, CURLOPT_SEEKFUNCTION, seek_body);
    set_curl_option(c, CURLOPT_SEEKDATA, &reader);
    set_curl_option(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set_curl_option(c, CURLOPT_CUSTOMREQUEST, method_name(method));
  }

  curl_slist* raw_headers = curl_slist_append(nullptr, "Expect:");
  raw_headers = curl_slist_append(raw_headers, "Accept: application/json");
  if (!body.empty())
    raw_headers = curl_slist_append(raw_headers, (std::string("Content-Type: ") + content_type).c_str());
  if (m_settings.bearer_token)
    raw_headers = curl_slist_append(raw_headers, ("Authorization: Bearer " + *m_settings.bearer_token).c_str());
  if (m_settings.api_key)
    raw_headers = curl_slist_append(raw_headers, ("Authorization: ApiKey " + *m_settings.api_key).c_str());
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw_headers);
  set_curl_option(c, CURLOPT_HTTPHEADER, headers.get());

  char error_buffer[CURL_ERROR_SIZE] = {0};
  set_curl_option(c, CURLOPT_ERRORBUFFER, error_buffer);
  result.code = curl_easy_perform(c);
  set_curl_option(c, CURLOPT_ERRORBUFFER, nullptr);
  set_curl_option(c, CURLOPT_HTTPHEADER, nullptr);
  if (result.code != CURLE_OK) {
    if (result.code == CURLE_WRITE_ERROR) result.transport_error = "the response is larger than the tool accepts";
    else if (result.code == CURLE_SEND_FAIL_REWIND)
      result.transport_error =
          "the connection was lost after the request was sent; it is not sent again, as the server may have acted on "
          "it";
    else if (result.code == CURLE_ABORTED_BY_CALLBACK) result.transport_error = "interrupted (Ctrl-C)";
    else if (result.code == CURLE_OPERATION_TIMEDOUT)
      result.transport_error = "request timed out after " + seconds_text(m_settings.timeout_ms) + " s";
    else
      result.transport_error =
          with_hint(error_buffer[0] ? error_buffer : curl_easy_strerror(result.code), result.code, m_base_url);
    result.may_have_arrived = !nothing_was_sent(result.code);
    result.body.clear();
    return result;
  }
  result.transport_ok = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

HttpResult HttpConnection::attempt(HttpMethod method, const std::string& path, std::string_view body,
                                   const char* content_type, Replay replay, bool clearing) {
  m_interruptible = !clearing;
  HttpResult result = perform_once(method, path, body, content_type, replay);
  m_interruptible = true;
  return result;
}

bool HttpConnection::interrupted() const { return m_interruptible && interruption::requested(); }

int HttpConnection::on_transfer_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* connection = static_cast<const HttpConnection*>(self);
  return connection->m_cut_in_flight && connection->interrupted() ? 1 : 0;
}
