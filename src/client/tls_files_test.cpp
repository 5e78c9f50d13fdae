#include "client/tls_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "run_failure.h"
#include "scoped_work_directory.h"

namespace {

constexpr const char* k_certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
constexpr const char* k_key = "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n";

struct PemCase {
  const char* text;
  PemKind kind;
  const char* problem;  // the start of the problem; nullptr: the text will do
};

class PemProblem : public testing::TestWithParam<PemCase> {};

TEST_P(PemProblem, SaysWhatIsWrongWithTheText) {
  const PemCase& c = GetParam();
  std::optional<std::string> problem = pem_problem(c.text, c.kind);
  if (!c.problem) {
    EXPECT_EQ(problem, std::nullopt);
    return;
  }
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->rfind(c.problem, 0), 0u) << *problem;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PemProblem,
    testing::Values(
        PemCase{k_certificate, PemKind::certificates, nullptr},
        PemCase{"-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n",
                PemKind::certificates, nullptr},
        PemCase{"", PemKind::certificates, "is not a PEM certificate file"},
        PemCase{"0\x82\x01\x0a binary DER", PemKind::certificates, "is not a PEM certificate file"},
        PemCase{k_key, PemKind::certificates, "is not a PEM certificate file"},
        PemCase{k_key, PemKind::private_key, nullptr},
        PemCase{"-----BEGIN EC PRIVATE KEY-----\nM\n-----END EC PRIVATE KEY-----\n", PemKind::private_key, nullptr},
        PemCase{"-----BEGIN RSA PRIVATE KEY-----\nM\n-----END RSA PRIVATE KEY-----\n", PemKind::private_key, nullptr},
        PemCase{"-----BEGIN ENCRYPTED PRIVATE KEY-----\nM\n-----END ENCRYPTED PRIVATE KEY-----\n", PemKind::private_key,
                "is protected by a passphrase"},
        PemCase{"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nM\n",
                PemKind::private_key, "is protected by a passphrase"},
        PemCase{k_certificate, PemKind::private_key, "is not a PEM private key file"},
        PemCase{"-----BEGIN PUBLIC KEY-----\nM\n-----END PUBLIC KEY-----\n", PemKind::private_key,
                "is not a PEM private key file"}));

class TlsFiles : public testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(m_directory.path() / name) << text;
    return (m_directory.path() / name).string();
  }

  static std::string refusal(const TlsSettings& tls, const std::string& prefix) {
    try {
      check_tls_files(tls, prefix);
    } catch (const RunFailure& failure) {
      return failure.what();
    }
    return "accepted";
  }

  ScopedWorkDirectory m_directory{"tls_files_test"};
};

TEST_F(TlsFiles, AcceptsReadablePemFilesOfTheirKinds) {
  TlsSettings tls{file("ca.pem", k_certificate), file("client.pem", k_certificate), file("client.key", k_key)};
  EXPECT_EQ(refusal(tls, "source_"), "accepted");
  EXPECT_EQ(refusal(TlsSettings{std::nullopt, file("both.pem", std::string(k_certificate) + k_key), std::nullopt}, ""),
            "accepted");
}

TEST_F(TlsFiles, NamesTheFileItsOptionAndWhatToGive) {
  std::string missing = (m_directory.path() / "absent.pem").string();
  EXPECT_EQ(refusal(TlsSettings{missing, std::nullopt, std::nullopt}, "destination_"),
            "The CA file '" + missing +
                "' given with --destination_ca_cert for the destination server cannot be read (No such file or "
                "directory); give the PEM file of the authority that signed the server's HTTP certificate "
                "(config/certs/http_ca.crt on an Elasticsearch node, or the ca.crt that elasticsearch-certutil made)");
  std::string der = file("ca.der", "0\x82\x01\x0a");
  EXPECT_EQ(
      refusal(TlsSettings{der, std::nullopt, std::nullopt}, "")
          .rfind("The CA file '" + der + "' given with --ca_cert for the server is not a PEM certificate file", 0),
      0u);
  std::string directory = m_directory.path().string();
  EXPECT_NE(refusal(TlsSettings{directory, std::nullopt, std::nullopt}, "").find("cannot be read (Is a directory)"),
            std::string::npos);
  std::string locked = file("locked.key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nM\n");
  EXPECT_EQ(refusal(TlsSettings{std::nullopt, file("c.pem", k_certificate), locked}, "source_")
                .rfind("The client key '" + locked +
                           "' given with --source_client_key for the source server is protected by a passphrase",
                       0),
            0u);
}

TEST_F(TlsFiles, WantsTheKeyOfAClientCertificateSomewhere) {
  std::string cert = file("c.pem", k_certificate);
  EXPECT_EQ(refusal(TlsSettings{std::nullopt, cert, std::nullopt}, "source_"),
            "The client certificate '" + cert +
                "' given with --source_client_cert for the source server holds no private key, and "
                "--source_client_key is not given: give its key with --source_client_key FILE");
  EXPECT_EQ(refusal(TlsSettings{std::nullopt, std::nullopt, file("k.key", k_key)}, ""),
            "--client_key is given without --client_cert: give the client certificate of that key with --client_cert "
            "FILE");
}

}  // namespace
