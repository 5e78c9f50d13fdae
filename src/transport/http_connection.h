#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "transport/http_transport.h"
#include "transport/retry_loop.h"

// One kept-alive connection to one server: a libcurl easy handle reused for
// every request, so all requests of a client go over the same socket.
class HttpConnection : public HttpTransport {
 public:
  HttpConnection(std::string base_url, HttpSettings settings);

  const HttpSettings& settings() const override { return m_settings; }
  HttpResult attempt(const HttpRequest& request) override;

 private:
  struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

  HttpResult perform_once(const HttpRequest& request);
  // Points the handle at the request's URL and says what Ctrl-C may cut.
  void aim_at(const HttpRequest& request);
  HeaderList headers_for(const HttpRequest& request) const;
  // The result of a transfer that ended so, with the words it is reported with.
  HttpResult failed(CURLcode code, const char* curl_words) const;
  bool interrupted() const;
  static int on_transfer_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };

  std::string m_base_url;
  HttpSettings m_settings;
  std::unique_ptr<CURL, CurlDeleter> m_curl;
  bool m_interruptible = true;
  bool m_cut_in_flight = false;  // the request under way only reads
};
