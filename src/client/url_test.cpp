#include "client/url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run_failure.h"
#include "testing/row_label.h"

namespace {

struct TextCase {
  const char* label;
  std::string input;
  std::string expected;
};

class EncodePathSegment : public testing::TestWithParam<TextCase> {};

TEST_P(EncodePathSegment, LeavesNoPathQueryOrFragmentSeparator) {
  std::string encoded = encode_path_segment(GetParam().input);
  EXPECT_EQ(encoded, GetParam().expected);
  EXPECT_EQ(encoded.find_first_of("/?#"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodePathSegment,
    testing::Values(TextCase{"plain_name", "2016-01.edge.morvane", "2016-01.edge.morvane"},
                    TextCase{"unreserved", "a_B~9", "a_B~9"},
                    TextCase{"wildcard_and_list_kept", "*.edge.morvane,tags*", "*.edge.morvane,tags*"},
                    TextCase{"path_and_query", "victim/_doc/1?", "victim%2F_doc%2F1%3F"},
                    TextCase{"fragment", "a#b", "a%23b"}, TextCase{"percent", "a%2Fb", "a%252Fb"},
                    TextCase{"dot_segment", "../_all", "..%2F_all"}, TextCase{"lone_dot", ".", "%2E"},
                    TextCase{"lone_dot_dot", "..", "%2E%2E"}, TextCase{"dotted_name_kept", ".kibana", ".kibana"},
                    TextCase{"space_and_plus", "a b+c", "a%20b%2Bc"},
                    TextCase{"query_characters", "a&b=c", "a%26b%3Dc"}, TextCase{"non_ascii", "\xC3\xA9", "%C3%A9"},
                    TextCase{"empty", "", ""}),
    RowLabel());

class RedactUrl : public testing::TestWithParam<TextCase> {};

TEST_P(RedactUrl, MasksOnlyThePassword) { EXPECT_EQ(redact_url(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, RedactUrl,
    testing::Values(TextCase{"user_and_password", "http://user:pass@host:9200", "http://user:***@host:9200"},
                    TextCase{"with_path", "https://elastic:s3cr3t@es.example:443/base/",
                             "https://elastic:***@es.example:443/base/"},
                    TextCase{"at_in_password", "http://u:p@ss@host", "http://u:***@host"},
                    TextCase{"empty_password", "http://u:@host", "http://u:***@host"},
                    TextCase{"no_userinfo", "http://127.0.0.1:9200", "http://127.0.0.1:9200"},
                    TextCase{"user_without_password", "http://user@host:9200", "http://user@host:9200"},
                    TextCase{"at_in_path", "http://host:9200/a:b@c", "http://host:9200/a:b@c"},
                    TextCase{"at_in_query", "http://host?x=a:b@c", "http://host?x=a:b@c"},
                    TextCase{"at_in_fragment", "http://host#a:b@c", "http://host#a:b@c"},
                    TextCase{"list_every_password", "http://a:p1@h1:9200,https://b:p2@h2:9200,http://h3",
                             "http://a:***@h1:9200,https://b:***@h2:9200,http://h3"},
                    TextCase{"comma_in_password", "http://u:p,ss@host,http://v:x,y@other",
                             "http://u:***@host,http://v:***@other"}),
    RowLabel());

class UrlWithoutUserInfo : public testing::TestWithParam<TextCase> {};

TEST_P(UrlWithoutUserInfo, LeavesOutUserAndPassword) {
  EXPECT_EQ(url_without_user_info(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlWithoutUserInfo,
    testing::Values(TextCase{"user_and_password", "http://user:pass@host:9200", "http://host:9200"},
                    TextCase{"user_alone", "https://user@host:443/base/", "https://host:443/base/"},
                    TextCase{"at_in_password", "http://u:p@ss@host", "http://host"},
                    TextCase{"no_scheme", "u:p@host:9200", "host:9200"},
                    TextCase{"no_userinfo", "http://127.0.0.1:9200", "http://127.0.0.1:9200"},
                    TextCase{"at_in_path", "http://host:9200/a:b@c", "http://host:9200/a:b@c"},
                    TextCase{"at_in_query", "http://host?x=a:b@c", "http://host?x=a:b@c"},
                    TextCase{"list", "http://u:p@h1,http://v@h2,http://h3", "http://h1,http://h2,http://h3"}),
    RowLabel());

class MaskPasswordsInText : public testing::TestWithParam<TextCase> {};

TEST_P(MaskPasswordsInText, MasksEvenWhereTheUrlCannotParse) {
  EXPECT_EQ(mask_passwords_in_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaskPasswordsInText,
    testing::Values(
        TextCase{"slash_in_password", "Invalid host URL 'http://alice:sec/ret3@host': expected",
                 "Invalid host URL 'http://alice:***@host': expected"},
        TextCase{"scheme_in_password", "on http://alice:pa,http://ss@host failed", "on http://alice:***@host failed"},
        TextCase{"parsed", "x=\"http://u:p@h:9200\" y", "x=\"http://u:***@h:9200\" y"},
        TextCase{"two_urls", "http://a:p/x@h1 and https://b:q@h2/p", "http://a:***@h1 and https://b:***@h2/p"},
        TextCase{"at_in_path_kept", "GET http://host:9200/a:b@c failed", "GET http://host:9200/a:b@c failed"},
        TextCase{"at_in_query_kept", "http://host?x=a:b@c", "http://host?x=a:b@c"},
        TextCase{"user_alone_kept", "http://user@host", "http://user@host"},
        TextCase{"no_url", "a:b@c is no URL", "a:b@c is no URL"}),
    RowLabel());

class MaskPasswordsInHostUrls : public testing::TestWithParam<TextCase> {};

TEST_P(MaskPasswordsInHostUrls, MasksEveryUserInfosPassword) {
  EXPECT_EQ(mask_passwords_in_host_urls(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaskPasswordsInHostUrls,
    testing::Values(TextCase{"numeric_start_and_slash", "http://alice:123/ret3@host", "http://alice:***@host"},
                    TextCase{"scheme_in_password", "http://alice:pa,http://ss@host", "http://alice:***@host"},
                    TextCase{"list", "http://a:p@h1,http://h2,http://b:q@h3",
                             "http://a:***@h1,http://h2,http://b:***@h3"},
                    TextCase{"at_in_password", "http://u:p@ss@host/x", "http://u:***@host/x"}),
    RowLabel());

TEST(DropUserInfoInHostUrls, LeavesNoPartOfAPassword) {
  EXPECT_EQ(drop_user_info_in_host_urls("http://alice:sec/ret3@host:9200"), "http://host:9200");
  EXPECT_EQ(drop_user_info_in_host_urls("http://alice:pa,http://ss@host,http://h2"), "http://host,http://h2");
}

TEST(NormalizeHostUrl, ARefusedPasswordIsMaskedAndItsEncodingSaid) {
  for (std::string host : {"http://alice:sec/ret3@h:9200", "http://alice:123/ret3@h", "http://alice:pa,http://ss@h"}) {
    try {
      split_host_list(host);
      FAIL() << "accepted " << host;
    } catch (const RunFailure& failure) {
      std::string message = failure.what();
      EXPECT_EQ(message.find("ret3"), std::string::npos) << message;
      EXPECT_EQ(message.find("pa,"), std::string::npos) << message;
      EXPECT_NE(message.find("'http://alice:***@h"), std::string::npos) << message;
      EXPECT_NE(message.find("%2F for '/'"), std::string::npos) << message;
    }
  }
}

struct HostCase {
  const char* label;
  std::string host;
  const char* normalized;  // nullptr: refused
};

class NormalizeHostUrl : public testing::TestWithParam<HostCase> {};

TEST_P(NormalizeHostUrl, AcceptsOnlyPlainHttpUrls) {
  const HostCase& c = GetParam();
  if (c.normalized) {
    EXPECT_EQ(normalize_host_url(c.host), c.normalized);
    return;
  }
  try {
    normalize_host_url(c.host);
    FAIL() << "accepted " << c.host;
  } catch (const RunFailure& failure) {
    EXPECT_EQ(std::string(failure.what()).find("secret"), std::string::npos) << failure.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeHostUrl,
    testing::Values(HostCase{"http", "http://127.0.0.1:9202", "http://127.0.0.1:9202"},
                    HostCase{"https", "https://es.example", "https://es.example"},
                    HostCase{"trailing_slash", "http://127.0.0.1:9207/", "http://127.0.0.1:9207"},
                    HostCase{"trailing_slashes", "http://h:9200///", "http://h:9200"},
                    HostCase{"base_path", "http://h/es/", "http://h/es"},
                    HostCase{"credentials_kept", "http://u:secret@h:9200/", "http://u:secret@h:9200"},
                    HostCase{"ftp", "ftp://x", nullptr}, HostCase{"ftp_with_password", "ftp://u:secret@x", nullptr},
                    HostCase{"no_scheme", "127.0.0.1:9200", nullptr},
                    HostCase{"no_scheme_name", "localhost:9200", nullptr}, HostCase{"query", "http://h/?q", nullptr},
                    HostCase{"query_with_password", "http://u:secret@h/?q=1", nullptr},
                    HostCase{"fragment", "http://h/#f", nullptr}, HostCase{"no_host", "http://", nullptr},
                    HostCase{"empty", "", nullptr}),
    [](const testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

struct ListCase {
  const char* label;
  std::string hosts;
  std::vector<std::string> urls;  // empty: refused
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.label; }

class SplitHostList : public testing::TestWithParam<ListCase> {};

TEST_P(SplitHostList, GivesEachNodesUrlNormalized) {
  std::vector<std::string> urls;
  try {
    urls = split_host_list(GetParam().hosts);
  } catch (const RunFailure&) {
  }
  EXPECT_EQ(urls, GetParam().urls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitHostList,
    testing::Values(
        ListCase{"one", "http://h:9200/", {"http://h:9200"}},
        ListCase{"three", "http://a:9200,https://b:9200/,HTTP://c", {"http://a:9200", "https://b:9200", "HTTP://c"}},
        ListCase{"comma_in_password", "http://u:p,q@a,http://b", {"http://u:p,q@a", "http://b"}},
        ListCase{"empty_first", ",http://b", {}}, ListCase{"entry_without_scheme", "http://a,b:9200", {}},
        ListCase{"trailing_comma", "http://a,", {}}, ListCase{"ftp_entry", "http://a,ftp://b", {}}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

TEST(UrlPasswordSpans, FindsThePasswordOfEveryUrlOfAList) {
  std::string urls = "http://a:one@h1,http://h2,https://b:two@h3";
  std::vector<std::string> passwords;
  for (auto [first, second] : url_password_spans(urls)) passwords.push_back(urls.substr(first, second - first));
  EXPECT_EQ(passwords, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
