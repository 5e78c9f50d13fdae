/*
 * Checks the words a failed transfer is reported with, and the result given to a request stopped
 * before sending. Each table row feeds one TransportFailure to transport_error_text and compares
 * the whole string, so a change of wording there must be repeated here. The rows cover the fixed
 * texts, the timeout text, and libcurl's words with and without a hint.
 */
#include "transport/transport_error.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/row_label.h"

namespace {

struct ErrorCase {
  const char* label;
  // Its curl_words is a string_view and owns nothing, so a row must point it at text that outlives
  // the test: a literal or one of the constants below.
  TransportFailure failure;
  std::string text;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.label; }

class TransportErrorText : public testing::TestWithParam<ErrorCase> {};

// The code is looked at before the words: a write error or a timeout ignores what libcurl wrote.
// The time limit is printed in seconds with %g, so 60000 ms reads "60" and 1500 ms reads "1.5".
TEST_P(TransportErrorText, SaysWhatTheToolKnowsOrWhatLibcurlSaid) {
  EXPECT_EQ(transport_error_text(GetParam().failure), GetParam().text);
}

const std::string k_refused_words = "Failed to connect to localhost port 1: Couldn't connect to server";
// Holds "HTTP/0.9", the words the transport port hint is looked up by; the hint depends on them
// and not on the code.
const std::string k_transport_port = "Received HTTP/0.9 when not allowed";
// Ends in a space on purpose: trailing spaces are trimmed before a hint is added, so just one
// space stands before the parenthesis.
const std::string k_handshake = "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to localhost:9200 ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, TransportErrorText,
    testing::Values(
        ErrorCase{"response_too_large", {CURLE_WRITE_ERROR, "Failure writing output", 60000, false},
                  "the response is larger than the tool accepts"},
        ErrorCase{"rewind_refused", {CURLE_SEND_FAIL_REWIND, "", 60000, false},
                  "the connection was lost after the request was sent; it is not sent again, as the server may have "
                  "acted on it"},
        ErrorCase{"interrupted", {CURLE_ABORTED_BY_CALLBACK, "Callback aborted", 60000, false}, "interrupted (Ctrl-C)"},
        ErrorCase{"timed_out_whole_seconds", {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 60001 ms", 60000, false},
                  "request timed out after 60 s"},
        ErrorCase{"timed_out_fraction", {CURLE_OPERATION_TIMEDOUT, "", 1500, false}, "request timed out after 1.5 s"},
        ErrorCase{"libcurl_words", {CURLE_COULDNT_CONNECT, k_refused_words, 60000, false}, k_refused_words},
        ErrorCase{"no_words_libcurl_text", {CURLE_COULDNT_RESOLVE_HOST, "", 60000, false},
                  curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST)},
        ErrorCase{"transport_port", {CURLE_UNSUPPORTED_PROTOCOL, k_transport_port, 60000, false},
                  k_transport_port + " (this looks like Elasticsearch's transport port: use its HTTP port, in the 9200 "
                  "range by default)"},
        ErrorCase{"tls_to_plain_http", {CURLE_SSL_CONNECT_ERROR, k_handshake, 60000, true},
                  "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to localhost:9200 (the server does not speak "
                  "TLS: use http://)"},
        ErrorCase{"tls_failure_not_plain_http", {CURLE_SSL_CONNECT_ERROR, k_handshake, 60000, false},
                  "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to localhost:9200"},
        ErrorCase{"plain_http_answer_needs_a_tls_failure", {CURLE_RECV_ERROR, "Connection reset by peer", 60000, true},
                  "Connection reset by peer"}),
    RowLabel());
// clang-format on

TEST(InterruptedBeforeSending, SaysNothingReachedTheServer) {
  HttpResult result = interrupted_before_sending();
  // interrupted_before_sending does not set transport_ok itself, so this also holds HttpResult to
  // a default of false.
  EXPECT_FALSE(result.transport_ok);
  // The code is the same as for a transfer aborted midway; this flag and the longer text tell the
  // two apart.
  EXPECT_FALSE(result.may_have_arrived);
  EXPECT_EQ(result.code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(result.transport_error, "interrupted (Ctrl-C) before it was sent");
}

}  // namespace
