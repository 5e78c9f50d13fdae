/*
 * Checks should_retry, the decision whether an attempt goes again, against a table of outcomes. No
 * connection is opened: a row supplies the replay class, curl code, status, body and timeout
 * setting, and the one parameterised test compares the decision with the row's last column. Many
 * rows differ from a neighbour in a single input, so a changed rule shows as the named row that
 * moved.
 */
#include "transport/http_connection.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/row_label.h"

namespace {

// Rows with a curl code other than CURLE_OK carry status 0 and an empty body, which is how
// HttpConnection::failed leaves a result.
struct RetryCase {
  const char* label;
  // A plain overload 429 and a failed connect are retried for both classes; 502, 503, 504 and a
  // lost answer only for safe, because the server may have acted on the request.
  Replay replay;
  // CURLE_WRITE_ERROR is what libcurl reports when append_body returns 0 for an answer past 1 GiB,
  // and CURLE_ABORTED_BY_CALLBACK when on_transfer_progress returns 1; neither is retried, even
  // for a safe request.
  CURLcode code;
  long status;
  std::string body;
  // Lets a safe request that timed out go again: timeout_safe_asked and timeout_safe_not_asked
  // differ only here and expect opposite decisions. The other rows that set it still expect no
  // retry.
  bool retry_on_timeout;
  bool retried;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.label; }

class ShouldRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(ShouldRetry, SendsAgainOnlyWhatTheServerCannotHaveActedOn) {
  const RetryCase& c = GetParam();
  EXPECT_EQ(should_retry(c.replay, c.code, c.status, c.body, c.retry_on_timeout), c.retried);
}

constexpr Replay safe = Replay::safe;
constexpr Replay unsafe = Replay::unsafe;
// The status is 429 and the reason even says TOO_MANY_REQUESTS, yet no row with this body is
// retried: sending again does not lift a disk watermark block.
const std::string k_blocked =
    R"({"error":{"type":"cluster_block_exception","reason":"index [x] blocked by: [TOO_MANY_REQUESTS/12/disk usage exceeded flood-stage watermark]"},"status":429})";
const std::string k_rejected = R"({"error":{"type":"es_rejected_execution_exception"},"status":429})";
// Has the same type as k_rejected, so the type alone cannot separate them. Nothing else was in
// flight (all_bytes=0) and the operation's own 57671883 bytes exceed the limit of 53687091, so the
// same body would be refused again even by an idle node.
const std::string k_pressure =
    R"({"error":{"type":"es_rejected_execution_exception","reason":"rejected execution of coordinating operation )"
    R"([coordinating_and_primary_bytes=0, replica_bytes=0, all_bytes=0, coordinating_operation_bytes=57671883, )"
    R"(max_coordinating_and_primary_bytes=53687091]"},"status":429})";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ShouldRetry,
    testing::Values(
        RetryCase{"ok_200",                       safe,   CURLE_OK, 200, "{}",       false, false},
        RetryCase{"overloaded_429_safe",          safe,   CURLE_OK, 429, k_rejected, false, true},
        RetryCase{"overloaded_429_unsafe",        unsafe, CURLE_OK, 429, k_rejected, false, true},
        RetryCase{"overloaded_429_no_body",       unsafe, CURLE_OK, 429, "",         false, true},
        RetryCase{"blocked_429_safe",             safe,   CURLE_OK, 429, k_blocked,  false, false},
        RetryCase{"blocked_429_unsafe",           unsafe, CURLE_OK, 429, k_blocked,  false, false},
        RetryCase{"indexing_pressure_429_unsafe", unsafe, CURLE_OK, 429, k_pressure, false, false},
        RetryCase{"bad_gateway_502_safe",         safe,   CURLE_OK, 502, "",         false, true},
        RetryCase{"unavailable_503_safe",         safe,   CURLE_OK, 503, "",         false, true},
        RetryCase{"gateway_timeout_504_safe",     safe,   CURLE_OK, 504, "",         false, true},
        RetryCase{"bad_gateway_502_unsafe",       unsafe, CURLE_OK, 502, "",         false, false},
        RetryCase{"unavailable_503_unsafe",       unsafe, CURLE_OK, 503, "",         true,  false},
        RetryCase{"gateway_timeout_504_unsafe",   unsafe, CURLE_OK, 504, "",         true,  false},
        RetryCase{"server_error_500_safe",        safe,   CURLE_OK, 500, "",         true,  false},
        RetryCase{"not_found_404_safe",           safe,   CURLE_OK, 404, "",         true,  false},
        RetryCase{"bad_request_400_safe",         safe,   CURLE_OK, 400, "",         true,  false},
        RetryCase{"too_large_413_safe",           safe,   CURLE_OK, 413, "",         true,  false},
        RetryCase{"couldnt_connect_safe",         safe,   CURLE_COULDNT_CONNECT,        0, "", false, true},
        RetryCase{"couldnt_connect_unsafe",       unsafe, CURLE_COULDNT_CONNECT,        0, "", false, true},
        RetryCase{"couldnt_resolve_unsafe",       unsafe, CURLE_COULDNT_RESOLVE_HOST,   0, "", false, true},
        RetryCase{"timeout_safe_asked",           safe,   CURLE_OPERATION_TIMEDOUT,     0, "", true,  true},
        RetryCase{"timeout_safe_not_asked",       safe,   CURLE_OPERATION_TIMEDOUT,     0, "", false, false},
        RetryCase{"timeout_unsafe_asked",         unsafe, CURLE_OPERATION_TIMEDOUT,     0, "", true,  false},
        RetryCase{"recv_error_safe",              safe,   CURLE_RECV_ERROR,             0, "", false, true},
        RetryCase{"recv_error_unsafe",            unsafe, CURLE_RECV_ERROR,             0, "", true,  false},
        RetryCase{"send_error_safe",              safe,   CURLE_SEND_ERROR,             0, "", false, true},
        RetryCase{"send_error_unsafe",            unsafe, CURLE_SEND_ERROR,             0, "", true,  false},
        RetryCase{"got_nothing_safe",             safe,   CURLE_GOT_NOTHING,            0, "", false, true},
        RetryCase{"got_nothing_unsafe",           unsafe, CURLE_GOT_NOTHING,            0, "", true,  false},
        RetryCase{"rewind_refused_unsafe",        unsafe, CURLE_SEND_FAIL_REWIND,       0, "", true,  false},
        RetryCase{"response_too_large_safe",      safe,   CURLE_WRITE_ERROR,            0, "", true,  false},
        RetryCase{"untrusted_certificate_safe",   safe,   CURLE_PEER_FAILED_VERIFICATION, 0, "", true, false},
        RetryCase{"tls_handshake_safe",           safe,   CURLE_SSL_CONNECT_ERROR,      0, "", true,  false},
        RetryCase{"interrupted_safe",             safe,   CURLE_ABORTED_BY_CALLBACK,    0, "", true,  false}),
    RowLabel());
// clang-format on

}  // namespace
