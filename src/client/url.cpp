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
  for (const auto& span : user_info_spans_in_host_urls(urls)) {
    std::pair<size_t, size_t> password{span.password, span.at};
    if (span.password < span.at && std::find(spans.begin(), spans.end(), password) == spans.end())
      spans.push_back(password);
  }
  return spans;
}

std::string redact_url(std::string_view url) { return mask_passwords_in_text(for_each_entry(url, redact_one)); }

namespace {

// Where a URL written in a message or an argument echo ends.
bool ends_a_url(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '<' || c == '>' || c == '`';
}

enum class Reading { free_text, host_urls };

// Whether the start of a URL after "://" reads as host[:port]: a port that is
// no number is the start of a password that a '/' or a ',' cut short.
bool reads_as_host(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t bracket = authority.rfind(']');
  size_t colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon == std::string_view::npos) return true;
  return authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos;
}

// How far the URL at the start of `rest` runs in a list of host URLs: to the
// comma before the next URL, unless a password begun before it goes on past it.
size_t host_entry_length(std::string_view rest) {
  for (size_t comma = rest.find(','); comma != std::string_view::npos; comma = rest.find(',', comma + 1)) {
    if (!starts_a_url(rest.substr(comma + 1))) continue;
    std::string_view entry = rest.substr(0, comma);
    if (entry.find('@') != std::string_view::npos || reads_as_host(entry)) return comma;
  }
  return rest.size();
}

// The user info of the URL whose "://" ends at `start`, if it has any. It
// runs to the first '@' of the URL, and on to the last '@' before the host
// ends: an unencoded '@' in a password stays in it too.
std::optional<UserInfoSpan> user_info_after(std::string_view text, size_t start, Reading reading) {
  size_t end = start;
  while (end < text.size() && !ends_a_url(text[end])) ++end;
  std::string_view rest = text.substr(start, end - start);
  if (reading == Reading::host_urls) rest = rest.substr(0, host_entry_length(rest));
  size_t first_at = rest.find('@');
  if (first_at == std::string_view::npos) return std::nullopt;
  bool in_authority = first_at < rest.find_first_of("/?#");
  if (!in_authority && reading == Reading::free_text && reads_as_host(rest)) return std::nullopt;
  size_t at = rest.substr(0, rest.find_first_of("/?#", first_at)).rfind('@');
  size_t colon = rest.substr(0, at).find(':');
  return UserInfoSpan{start, start + (colon == std::string_view::npos ? at : colon + 1), start + at};
}

std::vector<UserInfoSpan> user_info_spans(std::string_view text, Reading reading) {
  std::vector<UserInfoSpan> spans;
  for (size_t mark = text.find("://"); mark != std::string_view::npos;) {
    auto span = user_info_after(text, mark + 3, reading);
    if (span) spans.push_back(*span);
    mark = text.find("://", span ? span->at + 1 : mark + 3);
  }
  return spans;
}

std::string masked(std::string_view text, const std::vector<UserInfoSpan>& spans) {
  std::string out;
  size_t kept = 0;
  for (const auto& span : spans) {
    if (span.password == span.at) continue;
    out.append(text.substr(kept, span.password - kept)).append("***");
    kept = span.at;
  }
  return out.append(text.substr(kept));
}

}  // namespace

std::vector<UserInfoSpan> user_info_spans_in_text(std::string_view text) {
  return user_info_spans(text, Reading::free_text);
}

std::vector<UserInfoSpan> user_info_spans_in_host_urls(std::string_view text) {
  return user_info_spans(text, Reading::host_urls);
}

std::string mask_passwords_in_text(std::string_view text) { return masked(text, user_info_spans_in_text(text)); }

std::string mask_passwords_in_host_urls(std::string_view text) {
  return masked(text, user_info_spans_in_host_urls(text));
}

std::string url_without_user_info(std::string_view url) { return for_each_entry(url, without_user_info_one); }

std::string drop_user_info_in_host_urls(std::string_view text) {
  std::string out;
  size_t kept = 0;
  for (const auto& span : user_info_spans_in_host_urls(text)) {
    out.append(text.substr(kept, span.start - kept));
    kept = span.at + 1;
  }
  return out.append(text.substr(kept));
}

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

namespace {

// What a refused URL with user info in it adds: a password is the likeliest
// cause, and the way to write one is not obvious.
std::string password_hint(const std::string& shown) {
  if (shown.find('@') == std::string::npos) return "";
  return "\nA password with '/', '@', ',', ':', '?' or '#' in it must be percent-encoded in the URL: %2F for '/', "
         "%40 for '@', %2C for ',', %3A for ':', %3F for '?', %23 for '#' (or give it with the basic password "
         "option)";
}

// A URL to check, and how messages name it.
struct ShownHost {
  std::string host;
  std::string shown;
};

// Checks one URL as normalize_host_url does.
std::string normalize_shown(const ShownHost& url_and_name) {
  const std::string& host = url_and_name.host;
  const std::string& shown = url_and_name.shown;
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (curl_url_set(url.get(), CURLUPART_URL, host.c_str(), 0) != CURLUE_OK)
    throw RunFailure("Invalid host URL '" + shown + "': expected http://host:port or https://host:port" +
                     password_hint(shown));
  char* scheme = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string scheme_text = scheme ? scheme : "";
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https")
    throw RunFailure("Unsupported URL scheme in '" + shown + "': only http and https are supported");
  if (!has_part(url.get(), CURLUPART_HOST)) throw RunFailure("Invalid host URL '" + shown + "': no host");
  if (has_part(url.get(), CURLUPART_QUERY) || has_part(url.get(), CURLUPART_FRAGMENT))
    throw RunFailure("Invalid host URL '" + shown + "': a query or fragment is not allowed");
  // An '@' after the host is the end of a password that held a '/': the host
  // read would be the user name.
  if (host.find('@') != std::string::npos && !url_user_info(host))
    throw RunFailure("Invalid host URL '" + shown + "': an '@' after the host" + password_hint(shown));
  std::string normalized = host;
  while (!normalized.empty() && normalized.back() == '/') normalized.pop_back();
  return normalized;
}

}  // namespace

std::string normalize_host_url(const std::string& host) {
  return normalize_shown({host, redact_url(mask_passwords_in_host_urls(host))});
}

std::vector<std::string> split_host_list(const std::string& hosts) {
  // With user info in the list, an entry alone may hold part of a password
  // that a comma split: such a list is shown whole, masked.
  bool whole = hosts.find('@') != std::string::npos;
  std::vector<std::string> urls;
  for (const auto& [start, entry] : list_entries(hosts)) {
    if (entry.empty())
      throw RunFailure("Invalid host URL list '" + redact_url(mask_passwords_in_host_urls(hosts)) +
                       "': an empty entry (separate the URLs of the nodes by single commas)");
    std::string one(entry);
    urls.push_back(normalize_shown({one, redact_url(mask_passwords_in_host_urls(whole ? hosts : one))}));
  }
  return urls;
}
