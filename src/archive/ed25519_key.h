#pragma once
// Ed25519 keys and signatures through OpenSSL's libcrypto, in the forms a
// release pipeline's plain openssl command line reads and writes: PEM keys
// (PKCS#8 private, SubjectPublicKeyInfo public), raw 64-byte signatures, one
// line of base64. Nothing here decides whether a signature is good enough;
// that is firmware_signature.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using TPublicKeyBytes = std::array<std::uint8_t, 32>;
using TSignatureBytes = std::array<std::uint8_t, 64>;

struct TKeyPairPem {
  std::string privatePem;  // PKCS#8, unencrypted
  std::string publicPem;   // SubjectPublicKeyInfo
};

// A fresh key pair; nothing when libcrypto cannot make one.
std::optional<TKeyPairPem> NewEd25519KeyPair();

// The raw 32 bytes of the Ed25519 public key in a PEM text; nothing when the
// text holds no public key, or one of another algorithm.
std::optional<TPublicKeyBytes> PublicKeyOfPem(const std::string& pem);

// The raw 32-byte public key that belongs to a PEM private key; nothing when
// the text holds no Ed25519 private key.
std::optional<TPublicKeyBytes> PublicKeyOfPrivatePem(const std::string& privatePem);

// Signs `message` with the Ed25519 private key of `privatePem`.
std::optional<TSignatureBytes> SignWithPem(const std::string& privatePem, const std::vector<std::uint8_t>& message);

// Whether `signature` is the key's signature of `message`.
bool VerifyEd25519(const TPublicKeyBytes& key, const std::vector<std::uint8_t>& message,
                   const TSignatureBytes& signature);

// The SHA-256 of the raw key, in lower-case hex (64 characters).
std::string KeyFingerprint(const TPublicKeyBytes& key);

// Standard base64 (with padding) in one line, without a line end.
std::string Base64Line(const std::uint8_t* bytes, std::size_t count);
// The bytes of a base64 text; white space around it is ignored, anything
// else that is not base64 (a second line, a stray character) gives nothing.
std::optional<std::vector<std::uint8_t>> DecodeBase64(const std::string& text);
