/*
 * Tries `set_curl_option` on real libcurl handles, once with a value libcurl accepts and once with
 * one it refuses. Nothing is transferred, so no network is needed.
 */
#include "transport/curl_option.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Lets `unique_ptr` free the handle on each way out, including an early return from a failed
// assertion.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

TEST(CurlOption, AnAcceptedOptionIsSet) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  ASSERT_TRUE(handle);
  EXPECT_NO_THROW(set_curl_option(handle.get(), CURLOPT_PROTOCOLS_STR, "http,https"));
}

TEST(CurlOption, ARefusedOptionIsARunFailureNamingIt) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  ASSERT_TRUE(handle);
  try {
    set_curl_option(handle.get(), CURLOPT_PROTOCOLS_STR, "no-such-protocol");
    // Reached only if nothing was thrown; without it a refusal that went unreported would pass.
    FAIL() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.exit_status, 1);
    EXPECT_NE(std::string(failure.what()).find("libcurl refused its option PROTOCOLS_STR ("), std::string::npos)
        << failure.what();
    EXPECT_EQ(std::string(failure.what()).find("no-such-protocol"), std::string::npos) << "the value is never shown";
  }
}

}  // namespace
