#include "client/elastic_client_factory.h"

#include "client/morvane_generation.h"
#include "client/one_cluster.h"
#include "client/tls_files.h"
#include "run_failure.h"

std::vector<ArgumentRow> connection_option_rows(const std::string& param_prefix) {
  auto row = [&](ArgumentKind kind, const char* base, std::optional<ArgumentValue> default_value, const char* help,
                 bool secret = false) {
    return ArgumentRow{kind, "--" + param_prefix + base, param_prefix + base, std::move(default_value), help, secret};
  };
  return {
      row(ArgumentKind::real, "request_timeout", std::nullopt,
          "Timeout (in seconds) for requests to the Elastic instance"),
      row(ArgumentKind::flag, "retry_on_timeout", false, "Whether a request timeout should cause a retry"),
      row(ArgumentKind::whole, "max_retries", std::nullopt, "Maximum number of times to retry a request on failure"),
      row(ArgumentKind::text, "basic_username", std::nullopt,
          "Username to use for basic authentication with elastic instance"),
      row(ArgumentKind::text, "basic_password", std::nullopt,
          "Password to use for basic authentication with elastic instance", true),
      row(ArgumentKind::text, "bearer_auth", std::nullopt, "Bearer authentication to use with elastic instance", true),
      row(ArgumentKind::text, "ca_cert", std::nullopt,
          "PEM file of the certificate authorities that the server's certificate must chain to, in place of the "
          "system's trust store"),
      row(ArgumentKind::text, "client_cert", std::nullopt,
          "PEM client certificate to present to a server that asks for one"),
      row(ArgumentKind::text, "client_key", std::nullopt,
          "PEM private key of the client certificate, without a passphrase"),
      row(ArgumentKind::text, "api_key", std::nullopt,
          "Elasticsearch API key to authenticate with, as id:api_key or its base64 encoded form", true),
  };
}

namespace {
template <typename T>
std::optional<T> copied(const ParsedArguments& args, const std::string& name) {
  auto value = args.find(name);
  if (!value) return std::nullopt;
  if (auto typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}
// "source server", "destination server", or "server" for a command on one.
std::string side_name(const std::string& param_prefix) {
  return param_prefix.empty() ? "server" : param_prefix.substr(0, param_prefix.size() - 1) + " server";
}

// Which side lacks which half, for a command that takes two servers.
std::string missing_half_of_basic_auth(const std::string& param_prefix, bool username_given) {
  std::string given = "--" + param_prefix + (username_given ? "basic_username" : "basic_password");
  std::string missing = "--" + param_prefix + (username_given ? "basic_password" : "basic_username");
  std::string side = param_prefix.empty() ? "" : "For the " + param_prefix.substr(0, param_prefix.size() - 1) + ", ";
  return side + given + " is given without " + missing;
}

// An API key is a whole credential of its own: sent beside a password or a
// bearer value, which one the server goes by is its choice, not the operator's.
void refuse_a_second_credential(const ParsedArguments& args, const std::string& param_prefix) {
  if (!copied<std::string>(args, param_prefix + "api_key")) return;
  for (const char* other : {"basic_username", "basic_password", "bearer_auth"})
    if (copied<std::string>(args, param_prefix + other))
      throw RunFailure("--" + param_prefix + "api_key cannot be combined with --" + param_prefix + other +
                           ": authenticate to the " + side_name(param_prefix) + " with one of them",
                       2);
}

TlsSettings tls_settings(const ParsedArguments& args, const std::string& param_prefix) {
  TlsSettings tls;
  tls.ca_cert = copied<std::string>(args, param_prefix + "ca_cert");
  tls.client_cert = copied<std::string>(args, param_prefix + "client_cert");
  tls.client_key = copied<std::string>(args, param_prefix + "client_key");
  check_tls_files(tls, param_prefix);
  return tls;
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
  if (username.has_value() != password.has_value())
    throw RunFailure("Username and password must be defined for basic auth\n" +
                     missing_half_of_basic_auth(param_prefix, username.has_value()));
  if (username) settings.basic_auth = std::make_pair(*username, *password);
  refuse_a_second_credential(args, param_prefix);
  settings.api_key = copied<std::string>(args, param_prefix + "api_key");
  settings.tls = tls_settings(args, param_prefix);
  settings.option_prefix = param_prefix;
  return settings;
}

std::unique_ptr<ElasticClient> construct_elastic_client(const std::string& host, long long version,
                                                        const ParsedArguments& args, const std::string& param_prefix) {
  ClientSettings settings = client_settings(args, param_prefix);
  return make_elastic_client(generation(version).morvane_version, host, settings);
}

std::unique_ptr<ElasticClient> construct_checked_client(const std::string& host, long long version,
                                                        const ParsedArguments& args) {
  auto es = construct_elastic_client(host, version, args);
  check_one_cluster(*es, "server");
  return es;
}
