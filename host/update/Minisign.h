#pragma once
// minisign signature check (Ed25519, legacy "Ed" and prehashed "ED"). Any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "log/Result.h"

namespace veluna::update {

inline constexpr const char* kSignatureFailed = "The signature verification failed";
inline constexpr const char* kWrongKey = "The signature was created with a different key than the one provided";

// publicKeyBase64: Base64 of a minisign public-key file. signatureBase64: Base64 of a
// .minisig file. Succeeds only when the signature over `message` and the global
// signature over the trusted comment are both valid for that key.
Status verifyMinisign(std::span<const std::uint8_t> message, std::string_view signatureBase64,
                      std::string_view publicKeyBase64);

}  // namespace veluna::update
