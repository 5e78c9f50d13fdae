/*
 * Turns a failed request into advice that names the server's side, the option and the file
 * concerned. A request without an answer is judged by its curl code first and then by the words of
 * its error text; an answered one is judged by status 401 and the credentials that were set.
 * Whatever matches nothing gives an empty string, which the client takes as no hint to add.
 * Several choices rest on wording from curl and the TLS library, so a change in those texts
 * changes the hint.
 */
#include "client/connection_hint.h"

namespace {

constexpr const char* k_ca_source =
    "config/certs/http_ca.crt on an Elasticsearch node, or elasticsearch-certutil's ca.crt";

// The prefix carries its trailing underscore, which is cut off here: "destination_" gives "the
// destination server", while option() keeps it for "--destination_ca_cert".
std::string side_of(const HttpSettings& settings) {
  const std::string& prefix = settings.option_prefix;
  return prefix.empty() ? "the server" : "the " + prefix.substr(0, prefix.size() - 1) + " server";
}

std::string option(const HttpSettings& settings, const char* base) { return "--" + settings.option_prefix + base; }

// The match is case-sensitive, so the words must be spelled as the error text spells them.
bool says(const HttpResult& result, const char* words) {
  return result.transport_error.find(words) != std::string::npos;
}

std::string untrusted_certificate(const HttpSettings& settings) {
  if (settings.tls.ca_cert)
    return side_of(settings) + "'s certificate does not chain to the authorities in '" + *settings.tls.ca_cert + "' (" +
           option(settings, "ca_cert") + "): give the CA file of the cluster this URL reaches (" + k_ca_source + ")";
  return side_of(settings) + "'s certificate does not chain to an authority of the system's trust store: give the " +
         "cluster's own CA file with " + option(settings, "ca_cert") + " FILE (" + k_ca_source + ")";
}

// One curl code covers several causes, so the text decides. An expired certificate and a wrong
// host are looked for first, because a different CA file would mend neither; anything else, such
// as a self-signed certificate, is taken as an untrusted issuer.
std::string failed_verification(const HttpSettings& settings, const HttpResult& result) {
  if (says(result, "expired"))
    return side_of(settings) + "'s certificate has expired: renew it on the cluster (elasticsearch-certutil http); " +
           "an expired certificate is never accepted";
  if (says(result, "subject name") || says(result, "host name"))
    return side_of(settings) + "'s certificate is not made out for the host of its URL: write the host as the " +
           "certificate names it (its subject alternative names) in the URL";
  return untrusted_certificate(settings);
}

// Needs settings.tls.client_cert to be set, as it is dereferenced unchecked; transport_hint tests
// it before the call. The key is optional and is named only when given.
std::string client_certificate_problem(const HttpSettings& settings) {
  std::string given = "'" + *settings.tls.client_cert + "' (" + option(settings, "client_cert") + ")";
  if (settings.tls.client_key)
    given += " and its key '" + *settings.tls.client_key + "' (" + option(settings, "client_key") + ")";
  return "the client certificate " + given + " could not be used for " + side_of(settings) +
         ": give a PEM certificate and the private key that belongs to it";
}

// A handshake the server ended with an alert about the client's certificate.
std::string refused_handshake(const HttpSettings& settings) {
  if (settings.tls.client_cert)
    return side_of(settings) + " refused the client certificate '" + *settings.tls.client_cert + "' (" +
           option(settings, "client_cert") + "): give a certificate signed by an authority it trusts for clients";
  return side_of(settings) + " asks for a client certificate: give " + option(settings, "client_cert") + " FILE and " +
         option(settings, "client_key") + " FILE";
}

std::string transport_hint(const HttpSettings& settings, const HttpResult& result) {
  switch (result.code) {
    case CURLE_PEER_FAILED_VERIFICATION: return failed_verification(settings, result);
    case CURLE_SSL_CACERT_BADFILE:
      return "the CA file '" + settings.tls.ca_cert.value_or("") + "' (" + option(settings, "ca_cert") +
             ") holds no certificate that could be read: give the PEM file of the authority that signed " +
             side_of(settings) + "'s certificate (" + k_ca_source + ")";
    case CURLE_SSL_CERTPROBLEM:
      // Without a client certificate there is no file to name, so the case falls through to the
      // search for an alert below.
      if (settings.tls.client_cert) return client_certificate_problem(settings);
      break;
    default: break;
  }
  // Reached by codes that say nothing of certificates, such as CURLE_RECV_ERROR: under TLS 1.3 a
  // server judges the client's certificate after the client has finished its side, so the alert
  // can show up in a later read. "alert" alone is not enough, as other handshake failures send
  // alerts too.
  if (says(result, "alert") && (says(result, "certificate") || says(result, "unknown ca")))
    return refused_handshake(settings);
  return {};
}

// Blames the credential that was in use: the API key first, then the client certificate, but only
// when no password or bearer token was sent that the 401 could be about. With either of those the
// result is empty.
std::string refused_credentials(const HttpSettings& settings) {
  if (settings.api_key)
    return side_of(settings) + " refused the API key of " + option(settings, "api_key") +
           ": give a key that is valid on this cluster (create one with POST /_security/api_key) as id:api_key or " +
           "its encoded form";
  if (settings.tls.client_cert && !settings.basic_auth && !settings.bearer_token)
    return side_of(settings) + " did not accept the client certificate '" + *settings.tls.client_cert + "' (" +
           option(settings, "client_cert") + ") as a user: give a certificate that its PKI realm maps to a user";
  return {};
}

}  // namespace

// The status counts only once an answer arrived, so transport_ok is tested first. A 403 gets no
// hint: the server knew the user and refused the action.
std::string connection_hint(const HttpSettings& settings, const HttpResult& result) {
  if (!result.transport_ok) return transport_hint(settings, result);
  if (result.status == 401) return refused_credentials(settings);
  return {};
}
