#include "update/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>


namespace veluna::update {
namespace {

constexpr std::size_t kKeyIdLen = 8;

struct PublicKey {
  std::array<std::uint8_t, kKeyIdLen> keyId{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, kKeyIdLen> keyId{};
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  std::string trustedComment;
  std::array<std::uint8_t, crypto_sign_BYTES> globalSig{};
};

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
  // Surrounding white space (a line feed pasted with the text) is not part of it.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' ')) text.remove_prefix(1);
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

Result<PublicKey> parsePublicKey(std::string_view base64) {
  auto file = fromBase64(base64);
  if (!file) return Error{"The public key is not valid Base64"};
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  // The key line is the first one that is not the untrusted comment.
  std::optional<std::vector<std::uint8_t>> raw;
  for (auto line : lines(text)) {
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    raw = fromBase64(line);
    break;
  }
  if (!raw || raw->size() != 2 + kKeyIdLen + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return Error{"The public key is not a minisign public key"};
  PublicKey pk;
  std::memcpy(pk.keyId.data(), raw->data() + 2, kKeyIdLen);
  std::memcpy(pk.key.data(), raw->data() + 2 + kKeyIdLen, pk.key.size());
  return pk;
}

Result<Signature> parseSignature(std::string_view base64) {
  auto file = fromBase64(base64);
  if (!file) return Error{"The signature is not valid Base64"};
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto ls = lines(text);
  // untrusted comment, signature, trusted comment, global signature
  if (ls.size() < 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted))
    return Error{"The signature is not a minisign signature"};
  auto raw = fromBase64(ls[1]);
  auto global = fromBase64(ls[3]);
  if (!raw || raw->size() != 2 + kKeyIdLen + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return Error{"The signature is not a minisign signature"};
  Signature s;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    s.prehashed = false;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    s.prehashed = true;
  else
    return Error{"The signature uses an unknown algorithm"};
  std::memcpy(s.keyId.data(), raw->data() + 2, kKeyIdLen);
  std::memcpy(s.sig.data(), raw->data() + 2 + kKeyIdLen, s.sig.size());
  s.trustedComment = std::string(ls[2].substr(kTrusted.size()));
  std::memcpy(s.globalSig.data(), global->data(), s.globalSig.size());
  return s;
}

struct Checked {
  PublicKey pk;
  Signature sig;
};

// Both texts parsed, and the signature made by this key (by its id).
Result<Checked> parseBoth(std::string_view signatureBase64, std::string_view publicKeyBase64) {
  if (!sodiumReady()) return Error{"The signature could not be checked: libsodium did not start"};
  auto pk = parsePublicKey(publicKeyBase64);
  if (!pk) return Error{pk.error()};
  auto sig = parseSignature(signatureBase64);
  if (!sig) return Error{sig.error()};
  if (sig->keyId != pk->keyId) return Error{kWrongKey};
  return Checked{*pk, std::move(*sig)};
}

// signedBytes: the message (legacy) or its BLAKE2b-512 digest (prehashed).
Status verifySigned(const Checked& c, std::span<const std::uint8_t> signedBytes) {
  if (crypto_sign_verify_detached(c.sig.sig.data(), signedBytes.data(), signedBytes.size(), c.pk.key.data()) != 0)
    return Error{kSignatureFailed};
  // The trusted comment is bound to the signature by the global signature.
  std::vector<std::uint8_t> global(c.sig.sig.begin(), c.sig.sig.end());
  global.insert(global.end(), c.sig.trustedComment.begin(), c.sig.trustedComment.end());
  if (crypto_sign_verify_detached(c.sig.globalSig.data(), global.data(), global.size(), c.pk.key.data()) != 0)
    return Error{kSignatureFailed};
  return okStatus();
}

using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

std::string readFailedText(int err) { return std::string("Could not read the update package: ") + std::strerror(err); }

}  // namespace

Result<PublicKeyInfo> parseMinisignPublicKey(std::string_view publicKeyBase64) {
  auto pk = parsePublicKey(publicKeyBase64);
  if (!pk) return Error{pk.error()};
  PublicKeyInfo info;
  std::copy(pk->keyId.begin(), pk->keyId.end(), info.keyId.begin());
  std::copy(pk->key.begin(), pk->key.end(), info.key.begin());
  return info;
}

Status verifyMinisign(std::span<const std::uint8_t> message, std::string_view signatureBase64,
                      std::string_view publicKeyBase64) {
  auto checked = parseBoth(signatureBase64, publicKeyBase64);
  if (!checked) return Error{checked.error()};
  if (!checked->sig.prehashed) return verifySigned(*checked, message);
  Digest digest{};
  crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
  return verifySigned(*checked, digest);
}

Status verifyMinisignFile(const std::filesystem::path& file, std::string_view signatureBase64,
                          std::string_view publicKeyBase64, std::uint64_t maxLegacyBytes) {
  auto checked = parseBoth(signatureBase64, publicKeyBase64);
  if (!checked) return Error{checked.error()};
  // A stream, not a C file: the path's native form differs between platforms.
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{readFailedText(errno ? errno : ENOENT)};
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(file, ec);
  if (ec) return Error{readFailedText(ec.value())};

  if (!checked->sig.prehashed) {
    // Ed25519 over the message itself: libsodium needs it whole, so it is read whole.
    if (size > maxLegacyBytes) return Error{legacyTooLargeText(maxLegacyBytes)};
    std::vector<std::uint8_t> message(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(message.data()), static_cast<std::streamsize>(message.size())))
      return Error{readFailedText(EIO)};
    return verifySigned(*checked, message);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> chunk(256 * 1024);
  std::uint64_t total = 0;
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    crypto_generichash_update(&state, chunk.data(), n);
    total += n;
  }
  if (in.bad() || total != size) return Error{readFailedText(EIO)};
  Digest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return verifySigned(*checked, digest);
}

std::string legacyTooLargeText(std::uint64_t maxLegacyBytes) {
  return "A legacy signature is accepted only for packages up to " + std::to_string(maxLegacyBytes >> 20) +
         " MiB; larger ones must be signed prehashed";
}

}  // namespace veluna::update
