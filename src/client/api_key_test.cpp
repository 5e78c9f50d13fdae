/*
 * Pins how a pasted API key is read: id:api_key and its base64 form give one and the same
 * credential, and malformed text gives none. The refusal text is compared whole, so a change of
 * its wording must be made here too.
 */
#include "client/api_key.h"

#include <gtest/gtest.h>

namespace {

// The id and api_key of an Elasticsearch answer, and their "encoded" form.
constexpr const char* k_id_and_key = "VuaCfGcBCdbkQm-e5aOx:ui2lp2axTNmsyakw9tvNnw";
constexpr const char* k_encoded = "VnVhQ2ZHY0JDZGJrUW0tZTVhT3g6dWkybHAyYXhUTm1zeWFrdzl0dk5udw==";

TEST(ApiKeyCredential, TakesIdAndKeyOrTheEncodedFormAlike) {
  EXPECT_EQ(api_key_credential(k_id_and_key), k_encoded);
  EXPECT_EQ(api_key_credential(k_encoded), k_encoded);
}

class RefusedApiKey : public testing::TestWithParam<const char*> {};

TEST_P(RefusedApiKey, GivesNoCredential) { EXPECT_EQ(api_key_credential(GetParam()), std::nullopt); }

TEST(ApiKeyRefusal, NamesTheOptionAndBothForms) {
  EXPECT_EQ(api_key_refusal("--source_api_key"),
            "The value of --source_api_key is not an Elasticsearch API key: give it as id:api_key (the \"id\" and "
            "\"api_key\" that POST /_security/api_key answers) or as their base64 \"encoded\" form");
}

// "justakey" is eight characters of the base64 alphabet, so it does decode and is refused because
// the bytes hold no ':'. The last value is k_encoded without its "==": 58 characters, not a
// multiple of 4.
INSTANTIATE_TEST_SUITE_P(Table, RefusedApiKey,
                         testing::Values("", "justakey", ":key", "id:", "id:key with space", "id:key\r\nX: y",
                                         "aWQ=",  // "id", no colon
                                         "VnVhQ2ZHY0JDZGJrUW0tZTVhT3g6dWkybHAyYXhUTm1zeWFrdzl0dk5udw"));

// Order and duplicates are part of the expectation: the given form comes first and appears again
// as the plain or the encoded one.
TEST(ApiKeySecrets, EveryFormAMessageCouldHold) {
  EXPECT_EQ(api_key_secrets(k_id_and_key),
            (std::vector<std::string>{k_id_and_key, k_id_and_key, k_encoded, "ui2lp2axTNmsyakw9tvNnw"}));
  EXPECT_EQ(api_key_secrets(k_encoded),
            (std::vector<std::string>{k_encoded, k_id_and_key, k_encoded, "ui2lp2axTNmsyakw9tvNnw"}));
}

}  // namespace
