// The parts of the crypto binding: each crypto file's table, which
// crypto_binding.cc includes in its fixed order.
#ifndef FESK_CRYPTO_CRYPTO_BINDINGS_H_
#define FESK_CRYPTO_CRYPTO_BINDINGS_H_

#include "core/binding_table.h"

namespace fesk {

extern const BindingTable kRandomJobMembers;
extern const BindingTable kSpkacMembers;
extern const BindingTable kTimingSafeEqualMembers;
extern const BindingTable kCryptoUtilMembers;
extern const BindingTable kKeyHandleMembers;
extern const BindingTable kKdfJobMembers;
extern const BindingTable kKeyGenJobMembers;
extern const BindingTable kHashMembers;
extern const BindingTable kHmacMembers;
extern const BindingTable kSignMembers;
extern const BindingTable kRsaMembers;
extern const BindingTable kDsaMembers;
extern const BindingTable kEcMembers;
extern const BindingTable kEcdhMembers;
extern const BindingTable kDhMembers;
extern const BindingTable kCertificateMembers;
extern const BindingTable kCipherMembers;
extern const BindingTable kAesJobMembers;

}  // namespace fesk

#endif  // FESK_CRYPTO_CRYPTO_BINDINGS_H_
