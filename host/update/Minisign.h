#pragma once
// minisign signature check (Ed25519, legacy "Ed" and prehashed "ED"). Any thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "log/Result.h"

namespace veluna::update {

inline constexpr const char* kSignatureFailed = "The signature verification failed";
inline constexpr const char* kWrongKey = "The signature was created with a different key than the one provided";

// The key a public-key text holds: Base64 of a minisign public-key file, whose key line
// (the first that is not the untrusted comment) is Base64 of "Ed", an 8-byte key id and a
// 32-byte Ed25519 key. The file's length says nothing: minisign writes the id in its
// comment without leading zeros.
struct PublicKeyInfo {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};
Result<PublicKeyInfo> parseMinisignPublicKey(std::string_view publicKeyBase64);

// publicKeyBase64: Base64 of a minisign public-key file. signatureBase64: Base64 of a
// .minisig file. Succeeds only when the signature over `message` and the global
// signature over the trusted comment are both valid for that key.
Status verifyMinisign(std::span<const std::uint8_t> message, std::string_view signatureBase64,
                      std::string_view publicKeyBase64);

// The same check for a file, read in chunks: a prehashed signature covers the file's
// BLAKE2b-512 digest, which is computed as it is read. A legacy signature covers the
// content itself and libsodium needs it whole, so such files are read whole and accepted
// only up to maxLegacyBytes (legacyTooLargeText).
Status verifyMinisignFile(const std::filesystem::path& file, std::string_view signatureBase64,
                          std::string_view publicKeyBase64, std::uint64_t maxLegacyBytes);
std::string legacyTooLargeText(std::uint64_t maxLegacyBytes);

}  // namespace veluna::update
