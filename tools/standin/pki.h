#pragma once
// The stand-in service's own CA and its server certificate for 127.0.0.1 and localhost, made
// in the data folder on the first start and reused afterwards, so that a client configured
// once to trust ca.pem keeps trusting the service.
#include <filesystem>

#include "result.h"

namespace nuvek::standin {

struct Certificates {
  std::filesystem::path ca_file;    // ca.pem: the one file a client needs
  std::filesystem::path cert_file;  // server.pem
  std::filesystem::path key_file;   // server.key, readable by the owner only
};

// Reuses the files in `folder` when they are all there and the certificate is still valid;
// otherwise makes a new CA and server certificate. The CA's key is not kept.
Result<Certificates> ensure_certificates(const std::filesystem::path& folder);

}  // namespace nuvek::standin
