#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An index expression typed by the user, made safe to stand as one segment of
// a URL path: every character but letters, digits, "-._~" and the expression
// characters "*" and "," is percent-encoded (and so is a segment made only of
// dots), so no expression can add or remove a path segment, a query or a
// fragment.
std::string encode_path_segment(std::string_view segment);

// Where the password of a URL's user info sits in `url` ([first, second)),
// when the user info holds a ':' (the scheme may be left out).
std::optional<std::pair<size_t, size_t>> url_password_span(std::string_view url);

// Where the password of each URL of a comma-separated list sits in `urls`.
std::vector<std::pair<size_t, size_t>> url_password_spans(std::string_view urls);

// The URL (or each URL of a comma-separated list) with the password of its
// user info replaced by "***", for messages.
std::string redact_url(std::string_view url);

// Where the user info of each URL written in a text sits, whether or not the
// URL parses: after "scheme://", up to the '@' that ends it.
struct UserInfoSpan {
  size_t start;     // the first character after "://"
  size_t password;  // the first character after the user name's ':' (== at: no password)
  size_t at;        // the '@'
};

// In a free text (a message), an '@' after a URL's host:port is its path's,
// but one after a "host" whose port is no number ends a password that held a
// '/', a ',' or another URL's scheme, and so kept its URL from parsing.
std::vector<UserInfoSpan> user_info_spans_in_text(std::string_view text);

// In a text that is host URLs (an argument naming nodes), where no path may
// hold an '@' (normalize_host_url refuses one), every '@' after "://" ends a
// user info.
std::vector<UserInfoSpan> user_info_spans_in_host_urls(std::string_view text);

// The text with every password of a URL in it replaced by "***": what a
// message may show.
std::string mask_passwords_in_text(std::string_view text);

// The host URLs with every password replaced by "***", parsed or not.
std::string mask_passwords_in_host_urls(std::string_view text);

// The host URLs with their user info left out (the '@' too), parsed or not.
std::string drop_user_info_in_host_urls(std::string_view text);

// The URL (or each URL of a list) with its user info (user name, password and
// the '@') left out entirely, for a record kept after the run: no credential at all.
std::string url_without_user_info(std::string_view url);

// The user name and password written in a URL's user info (decoded), if any.
std::optional<std::pair<std::string, std::string>> url_user_info(const std::string& url);

// Checks that a host URL is an http or https URL with a host and without a
// query or fragment; returns it without trailing slashes. Throws RunFailure.
std::string normalize_host_url(const std::string& host);

// The URLs of a comma-separated list of nodes of one cluster, each checked
// and normalized as normalize_host_url does; a single URL gives itself. A
// comma separates two URLs only where the next starts with http:// or
// https://, so a comma in a password stays in it.
// Throws RunFailure for an empty entry or a malformed URL.
std::vector<std::string> split_host_list(const std::string& hosts);
