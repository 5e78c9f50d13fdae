#include "client/api_key.h"

#include <gtest/gtest.h>

#include "run_failure.h"

namespace {

// The id and api_key of an Elasticsearch answer, and their "encoded" form.
constexpr const char* k_id_and_key = "VuaCfGcBCdbkQm-e5aOx:ui2lp2axTNmsyakw9tvNnw";
constexpr const char* k_encoded = "VnVhQ2ZHY0JDZGJrUW0tZTVhT3g6dWkybHAyYXhUTm1zeWFrdzl0dk5udw==";

TEST(ApiKeyCredential, TakesIdAndKeyOrTheEncodedFormAlike) {
  EXPECT_EQ(api_key_credential(k_id_and_key, "--api_key"), k_encoded);
  EXPECT_EQ(api_key_credential(k_encoded, "--api_key"), k_encoded);
}

class RefusedApiKey : public testing::TestWithParam<const char*> {};

TEST_P(RefusedApiKey, NamesTheOptionAndBothFormsButNeverTheValue) {
  try {
    api_key_credential(GetParam(), "--source_api_key");
    FAIL() << "accepted";
  } catch (const RunFailure& failure) {
    std::string message = failure.what();
    EXPECT_EQ(message.rfind("The value of --source_api_key is not an Elasticsearch API key: give it as id:api_key", 0),
              0u)
        << message;
    EXPECT_NE(message.find("\"encoded\""), std::string::npos) << message;
    if (std::string(GetParam()).size() >= 8) {
      EXPECT_EQ(message.find(GetParam()), std::string::npos) << message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedApiKey,
                         testing::Values("", "justakey", ":key", "id:", "id:key with space", "id:key\r\nX: y",
                                         "aWQ=",  // "id", no colon
                                         "VnVhQ2ZHY0JDZGJrUW0tZTVhT3g6dWkybHAyYXhUTm1zeWFrdzl0dk5udw"));

TEST(ApiKeySecrets, EveryFormAMessageCouldHold) {
  std::vector<std::string> expected{k_id_and_key, k_encoded, "ui2lp2axTNmsyakw9tvNnw"};
  EXPECT_EQ(api_key_secrets(k_id_and_key), expected);
  expected[0] = k_encoded;
  EXPECT_EQ(api_key_secrets(k_encoded), expected);
}

}  // namespace
