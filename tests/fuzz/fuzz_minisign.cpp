// fuzz-links: vl_update
// Signature and key texts -> minisign check. Nothing may crash, and nothing but the
// signed message verifies under the genuine key and signature (made at start from a
// fixed seed, so the run is repeatable).
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "update/Minisign.h"

using namespace veluna::update;

namespace {

std::string b64(const std::uint8_t* p, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

struct Genuine {
  std::string message = "genuine installer";
  std::string publicKey, signature;

  Genuine() {
    if (sodium_init() < 0) std::abort();
    std::uint8_t seed[crypto_sign_SEEDBYTES] = {7};
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    const std::uint8_t keyId[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    std::vector<std::uint8_t> keyLine = {'E', 'd'};
    keyLine.insert(keyLine.end(), keyId, keyId + 8);
    keyLine.insert(keyLine.end(), pk, pk + sizeof pk);
    std::string keyFile = "untrusted comment: minisign public key 0807060504030201\n" + b64(keyLine.data(), keyLine.size()) + "\n";
    publicKey = b64(reinterpret_cast<const std::uint8_t*>(keyFile.data()), keyFile.size());

    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                       nullptr, 0);
    std::uint8_t sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    std::vector<std::uint8_t> sigLine = {'E', 'D'};
    sigLine.insert(sigLine.end(), keyId, keyId + 8);
    sigLine.insert(sigLine.end(), sig, sig + sizeof sig);
    std::string trusted = "timestamp:0\tfile:genuine";
    std::vector<std::uint8_t> global(sig, sig + sizeof sig);
    global.insert(global.end(), trusted.begin(), trusted.end());
    std::uint8_t globalSig[crypto_sign_BYTES];
    crypto_sign_detached(globalSig, nullptr, global.data(), global.size(), sk);
    std::string sigFile = "untrusted comment: signature\n" + b64(sigLine.data(), sigLine.size()) + "\ntrusted comment: " +
                          trusted + "\n" + b64(globalSig, sizeof globalSig) + "\n";
    signature = b64(reinterpret_cast<const std::uint8_t*>(sigFile.data()), sigFile.size());
    if (!verifyMinisign({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}, signature, publicKey))
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Genuine genuine;
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {  // arbitrary signature and key texts, split at the first NUL
      std::size_t cut = rest.find('\0');
      std::string_view sig = rest.substr(0, cut);
      std::string_view key = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
      (void)verifyMinisign(bytes, sig, key);
      (void)verifyMinisign(bytes, sig, genuine.publicKey);
      break;
    }
    case 1: {  // any other message fails under the genuine signature
      bool same = rest == genuine.message;
      if (verifyMinisign(bytes, genuine.signature, genuine.publicKey).ok() != same) std::abort();
      break;
    }
    default: {  // the genuine signature file with bytes flipped
      std::vector<std::uint8_t> file(genuine.signature.size() * 3 / 4 + 3);
      std::size_t len = 0;
      sodium_base642bin(file.data(), file.size(), genuine.signature.data(), genuine.signature.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL);
      file.resize(len);
      for (std::size_t i = 0; i + 1 < rest.size(); i += 2) file[static_cast<std::uint8_t>(rest[i]) % file.size()] ^= rest[i + 1];
      std::string sig = b64(file.data(), file.size());
      (void)verifyMinisign({reinterpret_cast<const std::uint8_t*>(genuine.message.data()), genuine.message.size()}, sig,
                           genuine.publicKey);
      break;
    }
  }
  return 0;
}
