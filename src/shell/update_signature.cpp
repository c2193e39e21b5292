/*
 * Parses a minisign public key and signature file with libsodium and checks both signatures of an
 * update. verify_update_signature drives the flow: it starts libsodium, decodes the key setting,
 * parses the four-line signature, requires matching key ids, and verifies the data (or its BLAKE2b
 * hash) and then the trusted comment. Every decode demands an exact length, so extra or missing
 * bytes fail instead of being cut off. A parsed Signature borrows its trusted comment from the
 * signature text, which must stay alive until verification ends.
 */
#include "shell/update_signature.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

namespace nuvek::shell {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kKeyError = "invalid update public key setting: ";
constexpr std::string_view kSignatureError = "invalid update signature: ";

// trusted_comment is a view into the caller's text, so a Signature must not outlive it; the other
// fields are copies of decoded bytes.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string_view trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// Standard padded base64 of exactly out.size() bytes and nothing else (no blanks, no slack).
bool decode_base64(std::string_view text, std::span<unsigned char> out) {
  // Passing nullptr as the ignore set makes any space or newline a decode error; the length check
  // rejects input that decodes to fewer bytes than out holds.
  std::size_t length = 0;
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                           nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
         length == out.size();
}

// Exactly N lines, each ended by LF or CRLF; the last one may have no ending.
template <std::size_t N>
Result<std::array<std::string_view, N>> split_lines(std::string_view text, std::string_view error) {
  std::array<std::string_view, N> lines;
  std::size_t count = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a newline the rest is the last line and the loop ends; with one, only the text after
    // it is kept, so a final LF adds no empty line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only a CR right before an LF is trimmed; a last line without LF keeps its CR and fails the
    // next check, as does a CR inside a line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos)
      return fail(fmt::format("{}a line ends with a lone carriage return", error));
    if (count < N) lines[count] = line;
    ++count;
  }
  if (count != N) return fail(fmt::format("{}expected {} lines, found {}", error, N, count));
  return lines;
}

// As minisign prints key ids: the 8 bytes read as a little-endian number, in hex.
std::string key_id_text(const std::array<unsigned char, 8>& id) {
  std::uint64_t value = 0;
  // Walks from the last byte to the first, so id[7] ends up most significant: {0x01, 0, …, 0}
  // prints as 0000000000000001.
  for (std::size_t i = id.size(); i-- > 0;)
    value = value << 8 | id[i];
  return fmt::format("{:016X}", value);
}

Result<Signature> parse_signature(std::string_view text) {
  if (text.empty()) return fail(fmt::format("{}empty", kSignatureError));
  // Checked first: text that is no signature file at all gets this, not a line count.
  if (!text.starts_with(kUntrusted))
    return fail(fmt::format("{}the first line is not an untrusted comment", kSignatureError));
  auto lines = split_lines<4>(text, kSignatureError);
  if (!lines) return fail(lines.error());
  const std::string_view signature_line = (*lines)[1], trusted = (*lines)[2],
                         global_line = (*lines)[3];

  // 2 algorithm bytes, 8 key-id bytes and crypto_sign_BYTES (64) signature bytes, 74 in all;
  // decode_base64 accepts only exactly this size.
  std::array<unsigned char, 2 + 8 + crypto_sign_BYTES> raw;
  if (!decode_base64(signature_line, raw))
    return fail(
        fmt::format("{}the signature line is not base64 of {} bytes", kSignatureError, raw.size()));
  Signature signature;
  // 'Ed' signs the data itself and 'ED' its hash; any other pair, e.g. a lower-case first byte, is
  // refused before prehashed is set.
  if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D'))
    return fail(fmt::format("{}unsupported signature algorithm", kSignatureError));
  signature.prehashed = raw[1] == 'D';
  std::copy_n(raw.begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw.begin() + 10, crypto_sign_BYTES, signature.signature.begin());

  if (!trusted.starts_with(kTrusted))
    return fail(fmt::format("{}the third line is not a trusted comment", kSignatureError));
  signature.trusted_comment = trusted.substr(kTrusted.size());
  if (!decode_base64(global_line, signature.global_signature))
    return fail(fmt::format("{}the trusted comment signature is not base64 of {} bytes",
                            kSignatureError, crypto_sign_BYTES));
  return signature;
}

bool verifies(std::span<const unsigned char> signature, std::span<const unsigned char> message,
              const UpdatePublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.key.data()) == 0;
}

}  // namespace

std::string_view update_public_key() {
  return NUVEK_UPDATE_PUBLIC_KEY;
}

Result<UpdatePublicKey> parse_update_public_key(std::string_view setting) {
  if (setting.empty()) return fail(fmt::format("{}empty", kKeyError));
  // Base64 yields at most three bytes per four characters, plus three bytes of room: 56 characters
  // give a 45-byte buffer, later cut to the decoded length.
  std::string file(setting.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), setting.data(),
                        setting.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail(fmt::format("{}not valid base64", kKeyError));
  file.resize(length);

  if (!std::string_view(file).starts_with(kUntrusted))
    return fail(fmt::format("{}the first line is not an untrusted comment", kKeyError));
  auto lines = split_lines<2>(file, kKeyError);
  if (!lines) return fail(lines.error());
  const auto key_line = (*lines)[1];
  std::array<unsigned char, 2 + 8 + crypto_sign_PUBLICKEYBYTES> raw;
  if (!decode_base64(key_line, raw))
    return fail(fmt::format("{}the key line is not base64 of {} bytes", kKeyError, raw.size()));
  // Unlike parse_signature, 'ED' is refused here; the same key verifies both signature kinds in
  // verify_update_signature.
  if (raw[0] != 'E' || raw[1] != 'd')
    return fail(fmt::format("{}unsupported key algorithm", kKeyError));
  UpdatePublicKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, crypto_sign_PUBLICKEYBYTES, key.key.begin());
  return key;
}

Status verify_update_signature(std::string_view public_key_setting, std::string_view data,
                               std::string_view signature_text) {
  // sodium_init returns 1 when libsodium has already started, so only a negative value is a
  // failure; it runs before every other libsodium call below.
  if (sodium_init() < 0) return fail("cannot check the update signature: libsodium did not start");
  auto key = parse_update_public_key(public_key_setting);
  if (!key) return fail(key.error());
  auto signature = parse_signature(signature_text);
  if (!signature) return fail(signature.error());
  if (signature->key_id != key->key_id)
    return fail(fmt::format("update signature was made with key {}, not with the update key {}",
                            key_id_text(signature->key_id), key_id_text(key->key_id)));

  std::span message(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  // For 'ED' the message becomes the unkeyed 64-byte BLAKE2b digest; digest stays in scope, so the
  // span remains valid for the verify call.
  if (signature->prehashed) {
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    message = digest;
  }
  if (!verifies(signature->signature, message, *key))
    return fail("update signature does not verify with the update public key");

  // The global signature covers the 64 raw signature bytes followed by the comment text, which
  // ties the trusted comment to this very signature.
  std::string signed_comment(signature->signature.begin(), signature->signature.end());
  signed_comment += signature->trusted_comment;
  if (!verifies(signature->global_signature,
                std::span(reinterpret_cast<const unsigned char*>(signed_comment.data()),
                          signed_comment.size()),
                *key))
    return fail("update signature's trusted comment does not verify");
  return {};
}

}  // namespace nuvek::shell
