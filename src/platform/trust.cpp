// The system's root certificates: the ROOT store on Windows, nothing to add elsewhere.
#include "platform/trust.hpp"

#if defined(_WIN32)
#include "platform/windows_api.hpp"
#include <wincrypt.h>
#endif

namespace vb::platform {

std::vector<Certificate> system_root_certificates() {
    std::vector<Certificate> roots;
#if defined(_WIN32)
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return roots;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        if ((context->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
        roots.emplace_back(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    }
    CertCloseStore(store, 0);
#endif
    return roots;
}

}  // namespace vb::platform
