#include "client/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "run_failure.h"

std::string encode_path_segment(std::string_view segment) {
  static const char k_hex[] = "0123456789ABCDEF";
  // "." and ".." would be read as steps up the path; encoded, they stay names.
  bool only_dots = segment.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (isalnum(c) || c == '-' || (c == '.' && !only_dots) || c == '_' || c == '~' || c == '*' || c == ',') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    }
  }
  return out;
}

std::optional<std::pair<size_t, size_t>> url_password_span(std::string_view url) {
  size_t scheme_end = url.find("://");
  size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(authority_start + colon + 1, authority_start + at);
}

namespace {

bool starts_a_url(std::string_view text) {
  auto starts = [&](std::string_view scheme) {
    return text.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  return starts("http://") || starts("https://");
}

// The entries of a list of URLs: a comma separates two only where the next
// begins with its scheme, so a comma in a password or a path stays in its URL.
std::vector<std::pair<size_t, std::string_view>> list_entries(std::string_view urls) {
  std::vector<std::pair<size_t, std::string_view>> entries;
  size_t start = 0;
  for (size_t comma = urls.find(','); comma != std::string_view::npos; comma = urls.find(',', comma + 1)) {
    if (!starts_a_url(urls.substr(comma + 1))) continue;
    entries.emplace_back(start, urls.substr(start, comma - start));
    start = comma + 1;
  }
  entries.emplace_back(start, urls.substr(start));
  return entries;
}

// Applies `each` to every entry of a list of URLs (a single URL is a list of
// one) and joins the results again.
template <typename Each>
std::string for_each_entry(std::string_view urls, Each each) {
  std::string out;
  for (const auto& [start, entry] : list_entries(urls)) out += (start == 0 ? "" : ",") + each(entry);
  return out;
}

std::string redact_one(std::string_view url) {
  auto span = url_password_span(url);
  if (!span) return std::string(url);
  return std::string(url.substr(0, span->first)) + "***" + std::string(url.substr(span->second));
}

std::string without_user_info_one(std::string_view url) {
  size_t scheme_end = url.find("://");
  size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  size_t at = url.substr(authority_start, authority_end - authority_start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

}  // namespace

std::vector<std::pair<size_t, size_t>> url_password_spans(std::string_view urls) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (const auto& [start, entry] : list_entries(urls))
    if (auto span = url_password_span(entry)) spans.emplace_back(start + span->first, start + span->second);
  return spans;
}

std::string redact_url(std::string_view url) { return for_each_entry(url, redact_one); }

std::string url_without_user_info(std::string_view url) { return for_each_entry(url, without_user_info_one); }

namespace {
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool has_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return false;
  bool present = value && *value;
  curl_free(value);
  return present;
}
}  // namespace

std::optional<std::pair<std::string, std::string>> url_user_info(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string text;
    if (curl_url_get(parsed.get(), which, &value, CURLU_URLDECODE) == CURLUE_OK && value) text = value;
    curl_free(value);
    return text;
  };
  std::string user = part(CURLUPART_USER), password = part(CURLUPART_PASSWORD);
  if (user.empty() && password.empty()) return std::nullopt;
  return std::make_pair(user, password);
}

std::string normalize_host_url(const std::string& host) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  std::string shown = redact_url(host);
  if (curl_url_set(url.get(), CURLUPART_URL, host.c_str(), 0) != CURLUE_OK)
    throw RunFailure("Invalid host URL '" + shown + "': expected http://host:port or https://host:port");
  char* scheme = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string scheme_text = scheme ? scheme : "";
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https")
    throw RunFailure("Unsupported URL scheme in '" + shown + "': only http and https are supported");
  if (!has_part(url.get(), CURLUPART_HOST)) throw RunFailure("Invalid host URL '" + shown + "': no host");
  if (has_part(url.get(), CURLUPART_QUERY) || has_part(url.get(), CURLUPART_FRAGMENT))
    throw RunFailure("Invalid host URL '" + shown + "': a query or fragment is not allowed");
  std::string normalized = host;
  while (!normalized.empty() && normalized.back() == '/') normalized.pop_back();
  return normalized;
}

std::vector<std::string> split_host_list(const std::string& hosts) {
  std::vector<std::string> urls;
  for (const auto& [start, entry] : list_entries(hosts)) {
    if (entry.empty())
      throw RunFailure("Invalid host URL list '" + redact_url(hosts) +
                       "': an empty entry (separate the URLs of the nodes by single commas)");
    urls.push_back(normalize_host_url(std::string(entry)));
  }
  return urls;
}
