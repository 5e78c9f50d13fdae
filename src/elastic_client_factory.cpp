/*
 * Registers the Elastic connection options on a subcommand and later turns their parsed values
 * into a client. Registration and reading each build an option's key from the prefix and a base
 * name, so both sides need the same prefix and a base name changed in one must change in the
 * other.
 */
#include "elastic_client_factory.h"

#include "morvane_generation.h"
#include "run_failure.h"

void add_elastic_options_to_parser(Subcommand& parser, const std::string& param_prefix) {
  auto name = [&](const char* base) { return param_prefix + base; };
  add_real_option(parser, "--" + name("request_timeout"), name("request_timeout"),
                  "Timeout (in seconds) for requests to the Elastic instance");
  add_flag(parser, "--" + name("retry_on_timeout"), name("retry_on_timeout"),
           "Whether a request timeout should cause a retry");
  add_whole_option(parser, "--" + name("max_retries"), name("max_retries"), std::nullopt,
                   "Maximum number of times to retry a request on failure");
  add_text_option(parser, "--" + name("basic_username"), name("basic_username"), std::nullopt,
                  "Username to use for basic authentication with elastic instance");
  add_text_option(parser, "--" + name("basic_password"), name("basic_password"), std::nullopt,
                  "Password to use for basic authentication with elastic instance");
  add_text_option(parser, "--" + name("bearer_auth"), name("bearer_auth"), std::nullopt,
                  "Bearer authentication to use with elastic instance");
}

namespace {
// An absent name and a value held under another type both give nullopt, so T has to be the type
// the option is stored as: max_retries is read as long long, and asking for double would drop it
// silently.
template <typename T>
std::optional<T> copied(const ParsedArguments& args, const std::string& name) {
  auto value = args.find(name);
  if (!value) return std::nullopt;
  if (auto typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}
}  // namespace

ClientSettings client_settings(const ParsedArguments& args, const std::string& param_prefix) {
  ClientSettings settings;
  settings.request_timeout = copied<double>(args, param_prefix + "request_timeout");
  settings.retry_on_timeout = copied<bool>(args, param_prefix + "retry_on_timeout");
  settings.max_retries = copied<long long>(args, param_prefix + "max_retries");
  settings.bearer_auth = copied<std::string>(args, param_prefix + "bearer_auth");
  auto username = copied<std::string>(args, param_prefix + "basic_username");
  auto password = copied<std::string>(args, param_prefix + "basic_password");
  // Both or neither: this check is what lets the pair below dereference password after testing
  // only username.
  if (username.has_value() != password.has_value())
    throw RunFailure("Username and password must be defined for basic auth");
  if (username) settings.basic_auth = std::make_pair(*username, *password);
  return settings;
}

std::unique_ptr<ElasticClient> construct_elastic_client(const std::string& host, long long version,
                                                        const ParsedArguments& args,
                                                        const std::string& param_prefix) {
  // Read before the version is looked up, so a half-given basic auth is reported first even when
  // the version is also unknown.
  ClientSettings settings = client_settings(args, param_prefix);
  return make_elastic_client(generation(version).morvane_version, host, settings);
}
