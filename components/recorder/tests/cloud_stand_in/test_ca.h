// A throwaway certificate authority for the stand-ins that serve TLS (the cloud's, the shell's
// update feed): the CA and one server certificate signed by it, in PEM.
#pragma once

#include <string>
#include <vector>

namespace ovist_recorder::testing::stand_in {

// The test CA and a server certificate signed by it for `names` (IP addresses or DNS names).
struct TestCertificates {
  std::string ca_pem;
  std::string server_pem;
  std::string server_key_pem;
};
TestCertificates make_test_certificates(const std::vector<std::string>& names);

}  // namespace ovist_recorder::testing::stand_in
