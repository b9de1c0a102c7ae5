#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tainik {

// Makes a self-signed certificate for the hub: a new EC P-256 key, valid for ten years, naming
// `hosts` (IP addresses or DNS names) as subject alternative names. The key file is created with
// mode 0600. Both files are written whole and then renamed into place, the certificate last, so
// a certificate on disk always has its key beside it. Throws std::runtime_error.
void makeSelfSignedCertificate(const std::filesystem::path& certFile,
                               const std::filesystem::path& keyFile,
                               const std::vector<std::string>& hosts);

// The pin the app compares against: SHA-256 of the leaf certificate's DER encoding, lower-case
// hex. Reads the first certificate of a PEM file. Throws std::runtime_error.
std::string certificatePin(const std::filesystem::path& certFile);

}  // namespace tainik
