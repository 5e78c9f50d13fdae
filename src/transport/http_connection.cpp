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
#include "transport/transport_error.h"

namespace {

constexpr size_t k_max_response_bytes = size_t(1) << 30;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

// Where an answer is written as it arrives.
struct BodyWriter {
  CURL* curl;
  std::string& body;
};

// An answer of a known length is given its whole buffer at once: grown by
// doubling, a page of one large document would take up to twice its size,
// and three times while the buffer moves.
void reserve_announced(const BodyWriter& writer) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(writer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return;
  if (length > 0 && static_cast<size_t>(length) <= k_max_response_bytes) writer.body.reserve(size_t(length));
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto& writer = *static_cast<BodyWriter*>(user);
  size_t bytes = size * count;
  if (writer.body.size() + bytes > k_max_response_bytes) return 0;  // aborts the transfer
  if (writer.body.empty()) reserve_announced(writer);
  writer.body.append(data, bytes);
  return bytes;
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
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

// Sets the method, and the body when there is one.
void set_body(CURL* c, const HttpRequest& request, BodyReader& reader) {
  if (request.body.empty()) {
    set_curl_option(c, CURLOPT_HTTPGET, 1L);
    set_curl_option(c, CURLOPT_NOBODY, request.method == HttpMethod::head ? 1L : 0L);
    set_curl_option(c, CURLOPT_CUSTOMREQUEST,
                    request.method == HttpMethod::head ? nullptr : method_name(request.method));
    return;
  }
  // The body is read through a callback so that libcurl has to ask before
  // sending it again on a fresh connection, and can be told no.
  set_curl_option(c, CURLOPT_POST, 1L);
  set_curl_option(c, CURLOPT_POSTFIELDS, nullptr);
  set_curl_option(c, CURLOPT_READFUNCTION, read_body);
  set_curl_option(c, CURLOPT_READDATA, &reader);
  set_curl_option(c, CURLOPT_SEEKFUNCTION, seek_body);
  set_curl_option(c, CURLOPT_SEEKDATA, &reader);
  set_curl_option(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  set_curl_option(c, CURLOPT_CUSTOMREQUEST, method_name(request.method));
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

HttpResult HttpConnection::attempt(const HttpRequest& request) {
  m_interruptible = !request.clearing;
  HttpResult result = perform_once(request);
  m_interruptible = true;
  return result;
}

HttpResult HttpConnection::perform_once(const HttpRequest& request) {
  if (interrupted()) return interrupted_before_sending();
  CURL* c = m_curl.get();
  HttpResult result;
  aim_at(request);
  BodyReader reader{request.body, 0, request.replay == Replay::safe};
  set_body(c, request, reader);
  BodyWriter writer{c, result.body};
  set_curl_option(c, CURLOPT_WRITEDATA, &writer);
  HeaderList headers = headers_for(request);
  set_curl_option(c, CURLOPT_HTTPHEADER, headers.get());
  char error_buffer[CURL_ERROR_SIZE] = {0};
  set_curl_option(c, CURLOPT_ERRORBUFFER, error_buffer);
  result.code = curl_easy_perform(c);
  set_curl_option(c, CURLOPT_ERRORBUFFER, nullptr);
  set_curl_option(c, CURLOPT_HTTPHEADER, nullptr);
  // libcurl sends a request again by itself over a fresh connection when a
  // kept-alive one closed without an answer, and asks to rewind the body only
  // once connected: a node gone meanwhile refuses the fresh connection, which
  // reads as nothing sent though the body went out on the first. A body that
  // may not be sent again fails as its refused rewind would have.
  if (nothing_was_sent(result.code) && reader.offset > 0 && !reader.may_resend) result.code = CURLE_SEND_FAIL_REWIND;
  if (result.code != CURLE_OK) return failed(result.code, error_buffer);
  result.transport_ok = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

void HttpConnection::aim_at(const HttpRequest& request) {
  CURL* c = m_curl.get();
  set_curl_option(c, CURLOPT_URL, (m_base_url + request.path).c_str());
  set_curl_option(c, CURLOPT_XFERINFODATA, this);
  // Ctrl-C cuts short a read under way, never a change once sent: a server
  // that went on creating an index or writing a batch after the tool had
  // left would change what the next run finds.
  m_cut_in_flight = request.method == HttpMethod::get || request.method == HttpMethod::head ||
                    (request.method == HttpMethod::post && request.replay == Replay::safe);
  // libcurl sends a request again by itself when a reused connection closes
  // without an answer; a bodiless change (a deletion) has no rewind to refuse,
  // so it goes over a connection of its own.
  set_curl_option(c, CURLOPT_FRESH_CONNECT, request.replay == Replay::unsafe && request.body.empty() ? 1L : 0L);
}

HttpConnection::HeaderList HttpConnection::headers_for(const HttpRequest& request) const {
  curl_slist* raw_headers = curl_slist_append(nullptr, "Expect:");
  raw_headers = curl_slist_append(raw_headers, "Accept: application/json");
  if (!request.body.empty())
    raw_headers = curl_slist_append(raw_headers, (std::string("Content-Type: ") + request.content_type).c_str());
  if (m_settings.bearer_token)
    raw_headers = curl_slist_append(raw_headers, ("Authorization: Bearer " + *m_settings.bearer_token).c_str());
  if (m_settings.api_key)
    raw_headers = curl_slist_append(raw_headers, ("Authorization: ApiKey " + *m_settings.api_key).c_str());
  return HeaderList(raw_headers);
}

HttpResult HttpConnection::failed(CURLcode code, const char* curl_words) const {
  HttpResult result;
  result.code = code;
  result.transport_error = transport_error_text(
      {code, curl_words, m_settings.timeout_ms, code == CURLE_SSL_CONNECT_ERROR && answers_plain_http(m_base_url)});
  result.may_have_arrived = !nothing_was_sent(code);
  return result;
}

bool HttpConnection::interrupted() const { return m_interruptible && interruption::requested(); }

int HttpConnection::on_transfer_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* connection = static_cast<const HttpConnection*>(self);
  return connection->m_cut_in_flight && connection->interrupted() ? 1 : 0;
}
