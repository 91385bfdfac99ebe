/*
 * Wraps libcrypto for Ed25519: PEM key pairs, raw public keys read from PEM texts, signing and
 * verifying of raw messages, a SHA-256 key fingerprint and strict one-line base64. Every OpenSSL
 * object sits in a unique_ptr with its own free call, so each early return releases what was made.
 * Failures come back as nothing, false or an empty string.
 */
#include "archive/ed25519_key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

struct TKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct TContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TBio = std::unique_ptr<BIO, TBioFree>;
using TContext = std::unique_ptr<EVP_MD_CTX, TContextFree>;

TBio ReadingBio(const std::string& text) { return TBio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// Gives the bytes a memory BIO holds so far; a failing or empty BIO yields an empty string.
std::string WrittenText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 && data ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// A key of another algorithm, or a null key from a failed read, gives nothing; the raw key must
// also fill all 32 bytes exactly.
std::optional<TPublicKeyBytes> RawPublicKey(EVP_PKEY* key) {
  if (!key || EVP_PKEY_id(key) != EVP_PKEY_ED25519) return std::nullopt;
  TPublicKeyBytes raw{};
  size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size()) return std::nullopt;
  return raw;
}

// Returns null both for text with no private key and for a private key of another algorithm, so
// callers test one pointer.
TKey PrivateKeyOfPem(const std::string& privatePem) {
  TBio bio = ReadingBio(privatePem);
  if (!bio) return nullptr;
  TKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::optional<TKeyPairPem> NewEd25519KeyPair() {
  TKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return std::nullopt;
  TBio privateBio(BIO_new(BIO_s_mem()));
  TBio publicBio(BIO_new(BIO_s_mem()));
  if (!privateBio || !publicBio) return std::nullopt;
  if (PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(publicBio.get(), key.get()) != 1)
    return std::nullopt;
  return TKeyPairPem{WrittenText(privateBio.get()), WrittenText(publicBio.get())};
}

std::optional<TPublicKeyBytes> PublicKeyOfPem(const std::string& pem) {
  TBio bio = ReadingBio(pem);
  if (!bio) return std::nullopt;
  TKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  return RawPublicKey(key.get());
}

std::optional<TPublicKeyBytes> PublicKeyOfPrivatePem(const std::string& privatePem) {
  const TKey key = PrivateKeyOfPem(privatePem);
  return RawPublicKey(key.get());
}

std::optional<TSignatureBytes> SignWithPem(const std::string& privatePem, const std::vector<std::uint8_t>& message) {
  const TKey key = PrivateKeyOfPem(privatePem);
  TContext context(EVP_MD_CTX_new());
  // A failed key read and a failed context are caught by one test; the unique_ptrs free whichever
  // was made.
  if (!key || !context) return std::nullopt;
  // Ed25519 hashes the message itself: no digest is named.
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
  TSignatureBytes signature{};
  size_t length = signature.size();
  // length goes in as the buffer size and comes back as the signature size; anything but 64 counts
  // as failure.
  if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size())
    return std::nullopt;
  return signature;
}

bool VerifyEd25519(const TPublicKeyBytes& key, const std::vector<std::uint8_t>& message,
                   const TSignatureBytes& signature) {
  // The key is built from its raw 32 bytes; bytes libcrypto refuses give false.
  TKey publicKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  TContext context(EVP_MD_CTX_new());
  if (!publicKey || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::string KeyFingerprint(const TPublicKeyBytes& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest gives an empty string; otherwise each byte becomes two hex digits, high half
  // first, so 0xA7 becomes "a7".
  if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

std::string Base64Line(const std::uint8_t* bytes, std::size_t count) {
  // Room for four characters per started group of three bytes plus the NUL that EVP_EncodeBlock
  // writes: 5 bytes give 9, and the resize keeps 8.
  std::string text(4 * ((count + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(count));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Empty or all-white-space text gives nothing.
  if (first == std::string::npos) return std::nullopt;
  const size_t last = text.find_last_not_of(" \t\r\n");
  const std::string body = text.substr(first, last - first + 1);
  // EVP_DecodeBlock skips white space inside and takes a text of any length
  // in silence; a signature line is checked strictly here instead.
  if (body.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    // Only the last two characters may be '='. After an '=', any other character fails, and an '='
    // anywhere else fails as a non-base64 character.
    const bool tail = i + 2 >= body.size();
    if (body[i] == '=' && tail) {
      ++padding;
    } else if (padding > 0 || !IsBase64Character(body[i])) {
      return std::nullopt;
    }
  }
  std::vector<std::uint8_t> bytes(body.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(body.data()),
                                     static_cast<int>(body.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so the padding count is taken off: a
  // 4-character body with one '=' decodes to 3 bytes and keeps 2.
  if (length < 0 || static_cast<size_t>(length) < padding) return std::nullopt;
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}
