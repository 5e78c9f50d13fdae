#include "http_connection.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <thread>

#include "run_failure.h"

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

// Failures that end the transfer before any byte of the request left: no
// connection, or no TLS session to send it over.
bool nothing_was_sent(CURLcode code) {
  static const CURLcode k_before_sending[] = {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_HOST,
                                              CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION};
  return std::find(std::begin(k_before_sending), std::end(k_before_sending), code) != std::end(k_before_sending);
}

const char* method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::head: return "HEAD";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::del: return "DELETE";
  }
  return "GET";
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
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, m_settings.timeout_ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The command line is the whole configuration: no proxy named by http_proxy,
  // https_proxy or all_proxy may see the requests or their credentials.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (m_settings.basic_auth) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, m_settings.basic_auth->first.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m_settings.basic_auth->second.c_str());
  }
}

HttpResult HttpConnection::perform_once(HttpMethod method, const std::string& path, std::string_view body,
                                        const char* content_type, Replay replay) {
  CURL* c = m_curl.get();
  HttpResult result;
  std::string url = m_base_url + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &result.body);
  BodyReader reader{body, 0, replay == Replay::safe};
  // libcurl sends a request again by itself when a reused connection closes
  // without an answer; a bodiless change (a deletion) has no rewind to refuse,
  // so it goes over a connection of its own.
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, replay == Replay::unsafe && body.empty() ? 1L : 0L);
  if (body.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOBODY, method == HttpMethod::head ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method == HttpMethod::head ? nullptr : method_name(method));
  } else {
    // The body is read through a callback so that libcurl has to ask before
    // sending it again on a fresh connection, and can be told no.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(c, CURLOPT_READDATA, &reader);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, seek_body);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &reader);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_name(method));
  }

  curl_slist* raw_headers = curl_slist_append(nullptr, "Expect:");
  raw_headers = curl_slist_append(raw_headers, "Accept: application/json");
  if (!body.empty()) raw_headers = curl_slist_append(raw_headers, (std::string("Content-Type: ") + content_type).c_str());
  if (m_settings.bearer_token)
    raw_headers = curl_slist_append(raw_headers, ("Authorization: Bearer " + *m_settings.bearer_token).c_str());
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  m_last_code = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  if (m_last_code != CURLE_OK) {
    if (m_last_code == CURLE_WRITE_ERROR)
      result.transport_error = "the response is larger than the tool accepts";
    else if (m_last_code == CURLE_SEND_FAIL_REWIND)
      result.transport_error = "the connection was lost after the request was sent; it is not sent again, as the server may have acted on it";
    else if (m_last_code == CURLE_OPERATION_TIMEDOUT)
      result.transport_error = "request timed out after " + seconds_text(m_settings.timeout_ms) + " s";
    else
      result.transport_error = error_buffer[0] ? error_buffer : curl_easy_strerror(m_last_code);
    result.may_have_arrived = !nothing_was_sent(m_last_code);
    result.body.clear();
    return result;
  }
  result.transport_ok = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

bool HttpConnection::should_retry(const HttpResult& result, CURLcode code, Replay replay) const {
  if (result.transport_ok) {
    // Refused before any work was done; but a blocked index stays blocked
    // until an operator clears it.
    if (result.status == 429) return result.body.find("cluster_block_exception") == std::string::npos;
    return replay == Replay::safe && (result.status == 502 || result.status == 503 || result.status == 504);
  }
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) return true;  // nothing was sent
  if (code == CURLE_OPERATION_TIMEDOUT) return m_settings.retry_on_timeout && replay == Replay::safe;
  if (code == CURLE_WRITE_ERROR || code == CURLE_SSL_CACERT || code == CURLE_PEER_FAILED_VERIFICATION) return false;
  return replay == Replay::safe && (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING);
}

HttpResult HttpConnection::request(HttpMethod method, const std::string& path, std::string_view body,
                                   const char* content_type, Replay replay) {
  HttpResult result = perform_once(method, path, body, content_type, replay);
  for (long attempt = 0; attempt < m_settings.max_retries && should_retry(result, m_last_code, replay); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100L << std::min(attempt, 6L), 5000L)));
    result = perform_once(method, path, body, content_type, replay);
  }
  return result;
}
