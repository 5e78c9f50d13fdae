#include "client/tls_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "run_failure.h"

namespace {

// One file option: its base name, what the message calls the file, what it
// must hold and what to give in its place.
struct TlsFileOption {
  const char* base;
  const char* called;
  PemKind kind;
  const char* give;
  std::optional<std::string> TlsSettings::*path;
};

constexpr const char* k_plain_key = "openssl pkey -in KEY -out PLAIN_KEY";

const TlsFileOption k_tls_file_options[] = {
    {"ca_cert", "CA file", PemKind::certificates,
     "the PEM file of the authority that signed the server's HTTP certificate (config/certs/http_ca.crt on an "
     "Elasticsearch node, or the ca.crt that elasticsearch-certutil made)",
     &TlsSettings::ca_cert},
    {"client_cert", "client certificate", PemKind::certificates,
     "the PEM certificate that an authority the server trusts signed for this client", &TlsSettings::client_cert},
    {"client_key", "client key", PemKind::private_key,
     "the PEM private key of the client certificate, without a passphrase", &TlsSettings::client_key},
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The file's text, or the reason it cannot be read.
struct FileText {
  std::string text;
  std::string error;
};

FileText read_file(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return {{}, std::strerror(errno)};
  FileText read;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) read.text.append(buffer, got);
  if (std::ferror(file.get())) read.error = std::strerror(errno);
  return read;
}

std::string side_of(const std::string& option_prefix) {
  return option_prefix.empty() ? "the server" : "the " + option_prefix.substr(0, option_prefix.size() - 1) + " server";
}

std::string option_name(const std::string& option_prefix, const char* base) { return "--" + option_prefix + base; }

[[noreturn]] void refuse(const TlsFileOption& option, const std::string& path, const std::string& option_prefix,
                         const std::string& problem) {
  throw RunFailure("The " + std::string(option.called) + " '" + path + "' given with " +
                   option_name(option_prefix, option.base) + " for " + side_of(option_prefix) + " " + problem +
                   "; give " + option.give);
}

void check_file(const TlsFileOption& option, const std::string& path, const std::string& option_prefix) {
  FileText read = read_file(path);
  if (!read.error.empty()) refuse(option, path, option_prefix, "cannot be read (" + read.error + ")");
  if (auto problem = pem_problem(read.text, option.kind)) refuse(option, path, option_prefix, *problem);
}

bool holds_private_key(const std::string& path) { return !pem_problem(read_file(path).text, PemKind::private_key); }

void check_pairing(const TlsSettings& tls, const std::string& option_prefix) {
  std::string cert = option_name(option_prefix, "client_cert"), key = option_name(option_prefix, "client_key");
  if (tls.client_key && !tls.client_cert)
    throw RunFailure(key + " is given without " + cert + ": give the client certificate of that key with " + cert +
                     " FILE");
  if (tls.client_cert && !tls.client_key && !holds_private_key(*tls.client_cert))
    throw RunFailure("The client certificate '" + *tls.client_cert + "' given with " + cert + " for " +
                     side_of(option_prefix) + " holds no private key, and " + key +
                     " is not given: give its key with " + key + " FILE");
}

}  // namespace

std::optional<std::string> pem_problem(std::string_view text, PemKind kind) {
  if (kind == PemKind::certificates) {
    if (text.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos)
      return "is not a PEM certificate file (no -----BEGIN CERTIFICATE----- block)";
    return std::nullopt;
  }
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
      text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos)
    return std::string("is protected by a passphrase, which the tool does not ask for (") + k_plain_key +
           " writes it without one, to keep where only you can read it)";
  size_t begin = text.find("-----BEGIN ");
  for (; begin != std::string_view::npos; begin = text.find("-----BEGIN ", begin + 1)) {
    size_t end = text.find("-----", begin + 11);
    if (end == std::string_view::npos) break;
    std::string_view label = text.substr(begin + 11, end - begin - 11);
    if (label.size() >= 11 && label.substr(label.size() - 11) == "PRIVATE KEY") return std::nullopt;
  }
  return "is not a PEM private key file (no -----BEGIN PRIVATE KEY----- block)";
}

void check_tls_files(const TlsSettings& tls, const std::string& option_prefix) {
  for (const auto& option : k_tls_file_options)
    if (const auto& path = tls.*option.path) check_file(option, *path, option_prefix);
  check_pairing(tls, option_prefix);
}
