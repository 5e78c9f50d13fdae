/*
 * Runs connection_hint over a table of settings and results, and compares the start of each hint.
 * The helpers build the two inputs by hand, so no server or certificate file is needed. Each row
 * pairs one cause with the prefix of one side, which also checks that the options are spelled with
 * that prefix. The error texts imitate those of curl and OpenSSL, because the code under test
 * searches them for words.
 */
#include "client/connection_hint.h"

#include <gtest/gtest.h>

namespace {

// The key path is set only along with a certificate, so rows without one stand for a client that
// has nothing to present.
HttpSettings with_tls(const char* prefix, std::optional<std::string> ca, std::optional<std::string> cert = {}) {
  HttpSettings settings;
  settings.option_prefix = prefix;
  settings.tls.ca_cert = std::move(ca);
  settings.tls.client_cert = std::move(cert);
  if (settings.tls.client_cert) settings.tls.client_key = "/k.key";
  return settings;
}

// Passes no CA and no certificate, which leaves the API key as the only credential a 401 can be
// blamed on.
HttpSettings with_api_key(const char* prefix) {
  HttpSettings settings = with_tls(prefix, std::nullopt);
  settings.api_key = "aWQ6a2V5";
  return settings;
}

// Leaves transport_ok at its default, which must be false for the row to reach the branch that
// reads the code and the text.
HttpResult transport_failure(CURLcode code, const char* error) {
  HttpResult result;
  result.code = code;
  result.transport_error = error;
  return result;
}

// Sets transport_ok as well as the status, since connection_hint ignores the status of a request
// that got no answer.
HttpResult answered(long status) {
  HttpResult result;
  result.transport_ok = true;
  result.status = status;
  return result;
}

// The label becomes the test's name, so it must be unique in the table and hold only letters,
// digits and underscores.
struct HintCase {
  const char* label;
  HttpSettings settings;
  HttpResult result;
  const char* hint;  // its start; "" for none
};

class ConnectionHint : public testing::TestWithParam<HintCase> {};

TEST_P(ConnectionHint, NamesTheSideTheOptionAndWhatToGive) {
  const HintCase& c = GetParam();
  std::string hint = connection_hint(c.settings, c.result);
  // The empty expectation needs its own comparison: every string starts with "", so the check at
  // the end would accept any hint at all.
  if (!*c.hint) {
    EXPECT_EQ(hint, "");
    return;
  }
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test. The hint is printed on failure because the comparison itself shows just two positions.
  EXPECT_EQ(hint.rfind(c.hint, 0), 0u) << hint;
}

// Holds none of the words for an expired certificate or a wrong host, so it leads to the advice
// about the CA file, worded by whether one was given.
const char* const k_unknown_issuer = "SSL certificate problem: unable to get local issuer certificate";

// The two handshake rows share CURLE_RECV_ERROR and differ in whether a client certificate is set,
// which turns "refused" into "asks for". The last three rows expect no hint: a 401 with neither
// API key nor client certificate, a 403 despite an API key, and a connection failure whose text
// mentions no alert. They guard against advice on TLS or keys being added to unrelated failures.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionHint,
    testing::Values(
        HintCase{"untrusted_without_ca", with_tls("", std::nullopt),
                 transport_failure(CURLE_PEER_FAILED_VERIFICATION, k_unknown_issuer),
                 "the server's certificate does not chain to an authority of the system's trust store: give the "
                 "cluster's own CA file with --ca_cert FILE (config/certs/http_ca.crt"},
        HintCase{"untrusted_with_ca", with_tls("destination_", "/ca.pem"),
                 transport_failure(CURLE_PEER_FAILED_VERIFICATION, k_unknown_issuer),
                 "the destination server's certificate does not chain to the authorities in '/ca.pem' "
                 "(--destination_ca_cert): give the CA file of the cluster this URL reaches"},
        HintCase{"self_signed", with_tls("source_", "/ca.pem"),
                 transport_failure(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate"),
                 "the source server's certificate does not chain to the authorities in '/ca.pem'"},
        HintCase{"wrong_host", with_tls("source_", "/ca.pem"),
                 transport_failure(CURLE_PEER_FAILED_VERIFICATION,
                                   "SSL: no alternative certificate subject name matches target host name 'a'"),
                 "the source server's certificate is not made out for the host of its URL"},
        HintCase{"expired", with_tls("", "/ca.pem"),
                 transport_failure(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: certificate has expired"),
                 "the server's certificate has expired: renew it"},
        HintCase{"unreadable_ca", with_tls("source_", "/ca.pem"),
                 transport_failure(CURLE_SSL_CACERT_BADFILE, "error setting certificate file: /ca.pem"),
                 "the CA file '/ca.pem' (--source_ca_cert) holds no certificate that could be read"},
        HintCase{"key_of_another_certificate", with_tls("source_", std::nullopt, "/c.pem"),
                 transport_failure(CURLE_SSL_CERTPROBLEM, "unable to set private key file"),
                 "the client certificate '/c.pem' (--source_client_cert) and its key '/k.key' (--source_client_key) "
                 "could not be used for the source server"},
        HintCase{"certificate_refused_in_handshake", with_tls("destination_", std::nullopt, "/c.pem"),
                 transport_failure(CURLE_RECV_ERROR,
                                   "OpenSSL SSL_read: error:0A000418:SSL routines::tlsv1 alert "
                                   "unknown ca, errno 0"),
                 "the destination server refused the client certificate '/c.pem' (--destination_client_cert)"},
        HintCase{"certificate_wanted_in_handshake", with_tls("", std::nullopt),
                 transport_failure(CURLE_RECV_ERROR,
                                   "OpenSSL SSL_read: error:0A00045C:SSL routines::tlsv13 alert "
                                   "certificate required, errno 0"),
                 "the server asks for a client certificate: give --client_cert FILE and --client_key FILE"},
        HintCase{"api_key_refused", with_api_key("destination_"), answered(401),
                 "the destination server refused the API key of --destination_api_key: give a key that is valid"},
        HintCase{"certificate_refused_as_user", with_tls("source_", std::nullopt, "/c.pem"), answered(401),
                 "the source server did not accept the client certificate '/c.pem' (--source_client_cert) as a user"},
        HintCase{"password_refused", with_tls("", "/ca.pem"), answered(401), ""},
        HintCase{"api_key_forbidden", with_api_key(""), answered(403), ""},
        HintCase{"unreachable", with_tls("", "/ca.pem"),
                 transport_failure(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 1"), ""}),
    [](const testing::TestParamInfo<HintCase>& info) { return std::string(info.param.label); });

}  // namespace
