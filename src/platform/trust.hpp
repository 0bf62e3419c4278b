// The certificate authorities the operating system trusts, for TLS libraries that do not
// read the system's own store by themselves.
#pragma once

#include <cstdint>
#include <vector>

namespace vb::platform {

// One DER-encoded certificate.
using Certificate = std::vector<std::uint8_t>;

// On Windows, every certificate in the system's ROOT store (the roots the user and the machine
// trust); OpenSSL there has no default location to find them. Empty on other systems, whose
// roots OpenSSL finds in its default paths, and when the store cannot be opened.
std::vector<Certificate> system_root_certificates();

// Whether the account service's HTTP client is to be told to use the system's root store
// (CURLSSLOPT_NATIVE_CA) instead of a bundle file: true on Windows.
inline constexpr bool native_root_store =
#if defined(_WIN32)
    true;
#else
    false;
#endif

}  // namespace vb::platform
