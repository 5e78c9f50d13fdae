#include "client/elastic_client_factory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_failure.h"

namespace {

using Given = std::vector<std::pair<std::string, ArgumentValue>>;
using Auth = std::pair<std::string, std::string>;

// The record a parse gives when none of the connection options under these
// prefixes is on the command line, with the given values laid over it.
ParsedArguments connection_arguments(const std::vector<std::string>& prefixes, const Given& given) {
  ParsedArguments args;
  for (const auto& prefix : prefixes) {
    args.set(prefix + "request_timeout", std::nullopt);
    args.set(prefix + "retry_on_timeout", false);
    args.set(prefix + "max_retries", std::nullopt);
    args.set(prefix + "basic_username", std::nullopt);
    args.set(prefix + "basic_password", std::nullopt);
    args.set(prefix + "bearer_auth", std::nullopt);
  }
  for (const auto& [name, value] : given) args.set(name, value);
  return args;
}

const std::vector<std::string> k_no_prefix{""};
const std::vector<std::string> k_migrate_prefixes{"source_", "destination_"};
// The failure's first line; the second names the half that is missing.
const char* const k_pairing = "Username and password must be defined for basic auth";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

struct SettingsCase {
  const char* label;
  std::vector<std::string> prefixes;
  Given given;
  std::string prefix;
  ClientSettings expected;
  const char* failure;  // the message when the settings are refused
};

ClientSettings only_retry(bool retry) {
  ClientSettings settings;
  settings.retry_on_timeout = retry;
  return settings;
}

ClientSettings with(ClientSettings settings, auto member, auto value) {
  settings.*member = value;
  return settings;
}

class ClientSettingsRule : public testing::TestWithParam<SettingsCase> {};

TEST_P(ClientSettingsRule, CopiesWhatWasGivenUnderThePrefix) {
  const SettingsCase& c = GetParam();
  ParsedArguments args = connection_arguments(c.prefixes, c.given);
  if (c.failure) {
    try {
      client_settings(args, c.prefix);
      FAIL() << "settings accepted";
    } catch (const RunFailure& failure) {
      EXPECT_EQ(first_line(failure.what()), c.failure);
    }
    return;
  }
  ClientSettings settings = client_settings(args, c.prefix);
  EXPECT_EQ(settings.request_timeout, c.expected.request_timeout);
  EXPECT_EQ(settings.retry_on_timeout, c.expected.retry_on_timeout);
  EXPECT_EQ(settings.max_retries, c.expected.max_retries);
  EXPECT_EQ(settings.bearer_auth, c.expected.bearer_auth);
  EXPECT_EQ(settings.basic_auth, c.expected.basic_auth);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientSettingsRule,
    testing::Values(
        SettingsCase{"no_option", k_no_prefix, {}, "", only_retry(false), nullptr},
        SettingsCase{"retry_on_timeout", k_no_prefix, {{"retry_on_timeout", true}}, "", only_retry(true), nullptr},
        SettingsCase{"max_retries_zero",
                     k_no_prefix,
                     {{"max_retries", 0LL}},
                     "",
                     with(only_retry(false), &ClientSettings::max_retries, std::optional<long long>(0)),
                     nullptr},
        SettingsCase{"request_timeout",
                     k_no_prefix,
                     {{"request_timeout", 2.5}},
                     "",
                     with(only_retry(false), &ClientSettings::request_timeout, std::optional<double>(2.5)),
                     nullptr},
        SettingsCase{"request_timeout_zero",
                     k_no_prefix,
                     {{"request_timeout", 0.0}},
                     "",
                     with(only_retry(false), &ClientSettings::request_timeout, std::optional<double>(0.0)),
                     nullptr},
        SettingsCase{"empty_user_and_password",
                     k_no_prefix,
                     {{"basic_username", std::string()}, {"basic_password", std::string()}},
                     "",
                     with(only_retry(false), &ClientSettings::basic_auth, std::optional<Auth>(Auth("", ""))),
                     nullptr},
        SettingsCase{"user_and_password",
                     k_no_prefix,
                     {{"basic_username", std::string("elastic")}, {"basic_password", std::string("pw")}},
                     "",
                     with(only_retry(false), &ClientSettings::basic_auth, std::optional<Auth>(Auth("elastic", "pw"))),
                     nullptr},
        SettingsCase{"user_alone", k_no_prefix, {{"basic_username", std::string("elastic")}}, "", {}, k_pairing},
        SettingsCase{"password_alone", k_no_prefix, {{"basic_password", std::string("pw")}}, "", {}, k_pairing},
        SettingsCase{"empty_user_alone", k_no_prefix, {{"basic_username", std::string()}}, "", {}, k_pairing},
        SettingsCase{"bearer",
                     k_no_prefix,
                     {{"bearer_auth", std::string("token")}},
                     "",
                     with(only_retry(false), &ClientSettings::bearer_auth, std::optional<std::string>("token")),
                     nullptr},
        SettingsCase{"bearer_and_basic",
                     k_no_prefix,
                     {{"bearer_auth", std::string("token")},
                      {"basic_username", std::string("u")},
                      {"basic_password", std::string("p")}},
                     "",
                     with(with(only_retry(false), &ClientSettings::bearer_auth, std::optional<std::string>("token")),
                          &ClientSettings::basic_auth, std::optional<Auth>(Auth("u", "p"))),
                     nullptr},
        SettingsCase{"source_credentials_feed_source",
                     k_migrate_prefixes,
                     {{"source_basic_username", std::string("u")}, {"source_basic_password", std::string("p")}},
                     "source_",
                     with(only_retry(false), &ClientSettings::basic_auth, std::optional<Auth>(Auth("u", "p"))),
                     nullptr},
        SettingsCase{"source_credentials_not_destination",
                     k_migrate_prefixes,
                     {{"source_basic_username", std::string("u")}, {"source_basic_password", std::string("p")}},
                     "destination_",
                     only_retry(false),
                     nullptr},
        SettingsCase{"destination_flags_not_source",
                     k_migrate_prefixes,
                     {{"destination_retry_on_timeout", true}, {"destination_max_retries", 7LL}},
                     "source_",
                     only_retry(false),
                     nullptr},
        SettingsCase{"destination_flags_feed_destination",
                     k_migrate_prefixes,
                     {{"destination_retry_on_timeout", true}, {"destination_max_retries", 7LL}},
                     "destination_",
                     with(only_retry(true), &ClientSettings::max_retries, std::optional<long long>(7)),
                     nullptr},
        SettingsCase{"destination_user_alone",
                     k_migrate_prefixes,
                     {{"destination_basic_username", std::string("u")}},
                     "destination_",
                     {},
                     k_pairing},
        SettingsCase{"destination_user_alone_seen_from_source",
                     k_migrate_prefixes,
                     {{"destination_basic_username", std::string("u")}},
                     "source_",
                     only_retry(false),
                     nullptr}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.label); });

std::string construction_failure(long long version, const ParsedArguments& args) {
  try {
    construct_elastic_client("http://127.0.0.1:1", version, args);
  } catch (const RunFailure& failure) {
    return failure.what();
  }
  return "no failure";
}

TEST(ConstructElasticClient, RefusesVersionsOtherThanTwoAndThree) {
  ParsedArguments plain = connection_arguments(k_no_prefix, {});
  EXPECT_EQ(construction_failure(4, plain), "Unspported Morvane version 4");
  EXPECT_EQ(construction_failure(-1, plain), "Unspported Morvane version -1");
  ParsedArguments lone_user = connection_arguments(k_no_prefix, {{"basic_username", std::string("u")}});
  EXPECT_EQ(construction_failure(4, lone_user),
            std::string(k_pairing) + "\n--basic_username is given without --basic_password");
}

TEST(ConstructElasticClient, BuildsAHandleOfTheVersionWithTheSettings) {
  ParsedArguments args = connection_arguments(k_migrate_prefixes, {{"source_basic_username", std::string("u")},
                                                                   {"source_basic_password", std::string("secret")},
                                                                   {"source_max_retries", 0LL},
                                                                   {"destination_bearer_auth", std::string("token")}});
  auto source = construct_elastic_client("http://127.0.0.1:1/", 2, args, "source_");
  auto destination = construct_elastic_client("http://127.0.0.1:1", 3, args, "destination_");
  EXPECT_EQ(source->version, 2);
  EXPECT_EQ(destination->version, 3);
  EXPECT_EQ(source->http->settings().basic_auth, std::optional<Auth>(Auth("u", "secret")));
  EXPECT_EQ(source->http->settings().max_retries, 0);
  EXPECT_EQ(source->http->settings().bearer_token, std::nullopt);
  EXPECT_EQ(destination->http->settings().basic_auth, std::nullopt);
  EXPECT_EQ(destination->http->settings().bearer_token, std::optional<std::string>("token"));
}

// An API key is one credential on its own: beside a password or a bearer
// value of the same server it is a usage error, whichever is given first.
TEST(ClientSettingsApiKey, RefusesASecondCredentialOnTheSameServerOnly) {
  const std::pair<const char*, const char*> others[] = {
      {"basic_username", "u"}, {"basic_password", "p"}, {"bearer_auth", "t"}};
  for (const auto& [other, value] : others) {
    Given given{{"destination_api_key", std::string("id:key")},
                {std::string("destination_") + other, std::string(value)}};
    if (std::string(other) == "basic_username") given.emplace_back("destination_basic_password", std::string("p"));
    if (std::string(other) == "basic_password") given.emplace_back("destination_basic_username", std::string("u"));
    ParsedArguments args = connection_arguments(k_migrate_prefixes, given);
    try {
      client_settings(args, "destination_");
      FAIL() << other << " accepted beside the key";
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.exit_status, 2);
      EXPECT_EQ(std::string(failure.what()).rfind("--destination_api_key cannot be combined with --destination_", 0),
                0u)
          << failure.what();
      EXPECT_EQ(std::string(failure.what()).find("id:key"), std::string::npos);
    }
    EXPECT_EQ(client_settings(args, "source_").api_key, std::nullopt);
  }
}

TEST(ClientSettingsApiKey, GoesToTheHandleEncodedAndIntoItsSecrets) {
  ParsedArguments args = connection_arguments(k_no_prefix, {{"api_key", std::string("id:s3cretkey")}});
  ClientSettings settings = client_settings(args);
  EXPECT_EQ(settings.api_key, std::optional<std::string>("id:s3cretkey"));
  auto es = construct_elastic_client("http://127.0.0.1:1", 3, args);
  EXPECT_EQ(es->http->settings().api_key, std::optional<std::string>("aWQ6czNjcmV0a2V5"));
  EXPECT_EQ(es->secrets, (std::vector<std::string>{"id:s3cretkey", "id:s3cretkey", "aWQ6czNjcmV0a2V5", "s3cretkey"}));
  try {
    construct_elastic_client("http://u:pw@127.0.0.1:1", 3, args);
    FAIL() << "a password in the URL accepted beside the key";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.exit_status, 2);
    EXPECT_EQ(std::string(failure.what()),
              "--api_key cannot be combined with the user name or password in the URL http://u:***@127.0.0.1:1: "
              "authenticate with one of them");
  }
}

}  // namespace
