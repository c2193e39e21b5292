#pragma once
// Checks that a downloaded update was signed with the updater's minisign key.
//
// The key setting is base64 of a whole minisign public-key file: an untrusted comment line, then
// base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key. A signature file has four
// lines: an untrusted comment; base64 of the algorithm ("Ed" signs the data itself, "ED" its
// BLAKE2b-512 hash), the key id and the 64-byte signature; "trusted comment: <text>"; and base64
// of the signature over those 64 bytes followed by the text. Lines end in LF or CRLF. Anything
// else is rejected: a file that does not parse never counts as signed.
#include <array>
#include <string_view>

#include "result.h"

namespace nuvek::shell {

struct UpdatePublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The key the updater trusts, as built in (base64 of a minisign public-key file).
std::string_view update_public_key();

Result<UpdatePublicKey> parse_update_public_key(std::string_view setting);

// Succeeds only when `signature_text` is a signature of `data` by the key of `public_key_setting`
// and its trusted comment is signed by the same key.
Status verify_update_signature(std::string_view public_key_setting, std::string_view data,
                               std::string_view signature_text);

}  // namespace nuvek::shell
