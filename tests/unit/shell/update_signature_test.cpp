// Update signatures: keys and signatures made here with libsodium in both algorithms, one made
// by the minisign tool (fixtures/), tampered and forged signatures, and malformed files.
#include "shell/update_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace nuvek::shell {
namespace {

const std::string kKeyId("\x01\x02\x03\x04\x05\x06\x07\x08", 8);  // printed as 0807060504030201
// Differs from kKeyId in every byte, so the two keys never share an id.
const std::string kOtherKeyId("\x11\x12\x13\x14\x15\x16\x17\x18", 8);

std::string base64(std::string_view bytes) {
  // sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes at the end.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Reads a fixture byte for byte from the source tree; a file that cannot be opened records a
// failure and yields an empty string.
std::string read_fixture(std::string_view name) {
  const auto path = std::filesystem::path(NUVEK_SOURCE_DIR) / "tests/unit/shell/fixtures" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Turns each LF into CRLF; a CR already standing before an LF would gain a second CR.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text)
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Every line ends with eol, the last one included.
std::string join(const std::vector<std::string>& lines, std::string_view eol = "\n") {
  std::string out;
  for (const auto& line : lines)
    out += line + std::string(eol);
  return out;
}

// A signature file in its parts, so that a test can spoil any one of them.
struct SignatureFile {
  std::string algorithm;
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;

  // The four lines of the file: an untrusted comment, base64 of algorithm, key id and signature
  // together, the trusted comment, and base64 of the global signature.
  std::vector<std::string> lines() const {
    return {"untrusted comment: signature from minisign secret key",
            base64(algorithm + key_id + signature), "trusted comment: " + trusted_comment,
            base64(global_signature)};
  }
  std::string text(std::string_view eol = "\n") const { return join(lines(), eol); }
};

// Each object makes a fresh Ed25519 key pair under a chosen 8-byte id; the id is kept apart from
// the key bytes, so two keys may share an id.
class TestKey {
 public:
  explicit TestKey(std::string key_id) : key_id_(std::move(key_id)) {
    // sodium_init returns 1 when it has already run, so >= 0 accepts repeated construction.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
  }

  // Base64 of the two-letter algorithm, the key id and the 32 public key bytes: 42 bytes in all.
  std::string key_line(std::string_view algorithm = "Ed") const {
    return base64(std::string(algorithm) + key_id_ +
                  std::string(reinterpret_cast<const char*>(public_key_), sizeof public_key_));
  }
  std::string file() const { return join({"untrusted comment: minisign public key", key_line()}); }
  // The setting is the whole key file in base64, not the key line alone.
  std::string setting() const { return base64(file()); }

  // "ED" signs a 64-byte BLAKE2b hash of the data (crypto_generichash at its largest output),
  // while "Ed" signs the data itself. The global signature covers the signature bytes followed by
  // the trusted comment text.
  SignatureFile sign(std::string_view data, std::string algorithm = "ED",
                     std::string comment = "timestamp:1765800000\tfile:nuvek.tar.gz") const {
    std::string message(data);
    if (algorithm == "ED") {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    // global_signature starts empty because it signs the signature field, which exists only once
    // the struct is built.
    SignatureFile file{.algorithm = std::move(algorithm),
                       .key_id = key_id_,
                       .signature = detached(message),
                       .trusted_comment = std::move(comment),
                       .global_signature = {}};
    file.global_signature = detached(file.signature + file.trusted_comment);
    return file;
  }

 private:
  std::string detached(std::string_view message) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_);
    return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
  }

  std::string key_id_;
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
};

// 100000 bytes cycling through the values 0 to 250, so the data contains NULs and is not text.
std::string binary_data() {
  std::string data(100'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 % 251);
  return data;
}

TEST(UpdateSignature, AcceptsBothAlgorithmsAndLineEndings) {
  const TestKey key(kKeyId);
  for (const std::string& data : {std::string(), std::string("x"), binary_data()})
    for (const char* algorithm : {"Ed", "ED"})
      for (const char* eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(testing::Message()
                     << algorithm << " size " << data.size() << (eol[1] ? " CRLF" : " LF"));
        const std::string signature = key.sign(data, algorithm).text(eol);
        EXPECT_TRUE(verify_update_signature(key.setting(), data, signature));
        // A key file written with CRLF and a signature without a final line ending.
        EXPECT_TRUE(
            verify_update_signature(base64(with_crlf(key.file())), data,
                                    signature.substr(0, signature.size() - std::strlen(eol))));
      }
}

TEST(UpdateSignature, AcceptsTheMinisignToolsSignature) {
  const std::string setting = base64(read_fixture("minisign.pub"));
  const std::string data = read_fixture("release.txt");
  const std::string signature = read_fixture("release.txt.minisig");
  ASSERT_FALSE(data.empty());
  EXPECT_TRUE(verify_update_signature(setting, data, signature));
  EXPECT_TRUE(verify_update_signature(setting, data, with_crlf(signature)));

  std::string changed = data;
  // Flipping the lowest bit of the first byte is enough to break the fixture signature.
  changed[0] ^= 1;
  EXPECT_EQ(verify_update_signature(setting, changed, signature).error(),
            "update signature does not verify with the update public key");
}

TEST(UpdateSignature, RejectsChangedDataOrComment) {
  const TestKey key(kKeyId);
  const std::string data = binary_data();
  const std::string not_signed = "update signature does not verify with the update public key";
  const std::string comment_not_signed = "update signature's trusted comment does not verify";
  struct Case {
    const char* name;
    std::function<void(std::string& data, SignatureFile& file)> change;
    std::string error;
  };
  // Changing the data, the signature or the algorithm breaks the check of the data. A change to
  // the trusted comment or its global signature passes that check and fails the comment check
  // instead.
  const Case cases[] = {
      {"first byte of data", [](auto& d, auto&) { d.front() ^= 1; }, not_signed},
      {"middle byte of data", [](auto& d, auto&) { d[d.size() / 2] ^= 0x80; }, not_signed},
      {"last byte of data", [](auto& d, auto&) { d.back() ^= 1; }, not_signed},
      {"data one byte longer", [](auto& d, auto&) { d += '\0'; }, not_signed},
      {"data one byte shorter", [](auto& d, auto&) { d.pop_back(); }, not_signed},
      {"empty data", [](auto& d, auto&) { d.clear(); }, not_signed},
      {"signature byte", [](auto&, auto& f) { f.signature[5] ^= 1; }, not_signed},
      {"algorithm switched",
       [](auto&, auto& f) { f.algorithm = f.algorithm == "ED" ? "Ed" : "ED"; }, not_signed},
      {"trusted comment", [](auto&, auto& f) { f.trusted_comment.back() ^= 1; },
       comment_not_signed},
      {"trusted comment emptied", [](auto&, auto& f) { f.trusted_comment.clear(); },
       comment_not_signed},
      {"global signature byte", [](auto&, auto& f) { f.global_signature[0] ^= 1; },
       comment_not_signed},
  };
  for (const char* algorithm : {"Ed", "ED"})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << algorithm << ": " << c.name);
      std::string changed = data;
      // Each case gets a fresh signature and data copy, because change edits both in place.
      SignatureFile file = key.sign(data, algorithm);
      c.change(changed, file);
      const Status status = verify_update_signature(key.setting(), changed, file.text());
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.error);
    }
}

TEST(UpdateSignature, RejectsSignaturesOfOtherKeys) {
  const TestKey key(kKeyId);
  const TestKey other(kOtherKeyId);
  const std::string data = "update archive";

  // Key ids print as the bytes in reverse order, in hex: kOtherKeyId bytes 11 to 18 appear as
  // 1817161514131211.
  EXPECT_EQ(verify_update_signature(key.setting(), data, other.sign(data).text()).error(),
            "update signature was made with key 1817161514131211, not with the update key "
            "0807060504030201");

  // Another key claiming the update key's id.
  SignatureFile forged = other.sign(data);
  // The signature is still made by the other key, so only the cryptographic check can reject it
  // once the id matches.
  forged.key_id = kKeyId;
  EXPECT_EQ(verify_update_signature(key.setting(), data, forged.text()).error(),
            "update signature does not verify with the update public key");

  // A key of the same id but other bytes: the id alone is never trusted.
  const TestKey same_id(kKeyId);
  // A key pair with the same id but different bytes must fail the cryptographic check.
  EXPECT_EQ(verify_update_signature(same_id.setting(), data, key.sign(data).text()).error(),
            "update signature does not verify with the update public key");

  // Key ids print as minisign prints them (the fixture key is "7124555CB79E7040").
  EXPECT_EQ(
      verify_update_signature(base64(read_fixture("minisign.pub")), data, key.sign(data).text())
          .error(),
      "update signature was made with key 0807060504030201, not with the update key "
      "7124555CB79E7040");
}

TEST(UpdateSignature, RejectsMalformedSignatureFiles) {
  const TestKey key(kKeyId);
  const std::string data = "update archive";
  const SignatureFile good = key.sign(data);
  const std::vector<std::string> lines = good.lines();
  // Replaces one of the four good lines and rejoins them with LF endings.
  const auto with_line = [&](std::size_t i, std::string line) {
    auto changed = lines;
    changed[i] = std::move(line);
    return join(changed);
  };
  const std::string invalid = "invalid update signature: ";
  // 74 bytes is the 2-byte algorithm, the 8-byte id and the 64-byte signature.
  const std::string bad_signature = invalid + "the signature line is not base64 of 74 bytes";
  const std::string bad_global =
      invalid + "the trusted comment signature is not base64 of 64 bytes";
  // Replaces only '/'; 74 bytes of 0xff encode almost entirely as '/', so the result falls outside
  // the standard alphabet.
  const auto url_safe = [](std::string text) {
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
  };
  // The decoded content of a good signature line, which cases trim, extend or relabel before
  // encoding it again.
  const std::string full = good.algorithm + good.key_id + good.signature;
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // A final newline after the fourth line counts as an empty fifth line, while a missing final
  // newline is accepted, as the first test shows.
  const Case cases[] = {
      {"empty", "", invalid + "empty"},
      {"only line endings", "\n\n\n\n", invalid + "the first line is not an untrusted comment"},
      {"the bare signature line", lines[1], invalid + "the first line is not an untrusted comment"},
      {"three lines", join({lines[0], lines[1], lines[2]}), invalid + "expected 4 lines, found 3"},
      {"an empty fifth line", good.text() + "\n", invalid + "expected 4 lines, found 5"},
      {"a fifth line", good.text() + "more", invalid + "expected 4 lines, found 5"},
      {"lines ended by CR", join(lines, "\r"), invalid + "a line ends with a lone carriage return"},
      {"a last line ended by CR", good.text().substr(0, good.text().size() - 1) + "\r",
       invalid + "a line ends with a lone carriage return"},
      {"untrusted comment misspelt", with_line(0, "untrusted comment:x"),
       invalid + "the first line is not an untrusted comment"},
      {"signature line empty", with_line(1, ""), bad_signature},
      {"signature line truncated", with_line(1, lines[1].substr(0, lines[1].size() - 4)),
       bad_signature},
      {"signature line without padding", with_line(1, lines[1].substr(0, lines[1].size() - 1)),
       bad_signature},
      {"signature line garbled", with_line(1, "*" + lines[1].substr(1)), bad_signature},
      {"signature line in URL-safe base64", with_line(1, url_safe(base64(std::string(74, '\xff')))),
       bad_signature},
      {"signature line with a blank", with_line(1, lines[1] + " "), bad_signature},
      {"signature of 73 bytes", with_line(1, base64(full.substr(1))), bad_signature},
      {"signature of 75 bytes", with_line(1, base64(full + "x")), bad_signature},
      {"algorithm Ee", with_line(1, base64("Ee" + full.substr(2))),
       invalid + "unsupported signature algorithm"},
      {"algorithm ed", with_line(1, base64("ed" + full.substr(2))),
       invalid + "unsupported signature algorithm"},
      {"trusted comment without blank", with_line(2, "trusted comment:" + good.trusted_comment),
       invalid + "the third line is not a trusted comment"},
      {"trusted comment capitalised", with_line(2, "Trusted comment: " + good.trusted_comment),
       invalid + "the third line is not a trusted comment"},
      {"global signature empty", with_line(3, ""), bad_global},
      {"global signature truncated", with_line(3, lines[3].substr(0, 80)), bad_global},
      {"global signature garbled", with_line(3, lines[3].substr(0, 10) + "!" + lines[3].substr(11)),
       bad_global},
      {"global signature of 65 bytes", with_line(3, base64(good.global_signature + "x")),
       bad_global},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = verify_update_signature(key.setting(), data, c.text);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
  }
}

TEST(UpdatePublicKey, RejectsMalformedSettings) {
  const TestKey key(kKeyId);
  const std::string setting = key.setting();
  const std::string comment = "untrusted comment: minisign public key";
  const std::string invalid = "invalid update public key setting: ";
  // 42 bytes is the 2-byte algorithm, the 8-byte id and the 32-byte public key.
  const std::string bad_key_line = invalid + "the key line is not base64 of 42 bytes";
  struct Case {
    const char* name;
    std::string setting;
    std::string error;
  };
  // The setting must be base64 of the whole key file, so raw file text or a trailing newline fails
  // as invalid base64 before any line is checked. Only "Ed" is accepted as a key algorithm.
  const Case cases[] = {
      {"empty", "", invalid + "empty"},
      {"garbled", "*" + setting.substr(1), invalid + "not valid base64"},
      {"truncated", setting.substr(0, setting.size() - 2), invalid + "not valid base64"},
      {"with a line ending", setting + "\n", invalid + "not valid base64"},
      {"the key file itself", key.file(), invalid + "not valid base64"},
      {"the bare key line", key.key_line(), invalid + "the first line is not an untrusted comment"},
      {"one line", base64(comment + "\n"), invalid + "expected 2 lines, found 1"},
      {"three lines", base64(key.file() + "\n"), invalid + "expected 2 lines, found 3"},
      {"a lone CR", base64(comment + "\r" + key.key_line()),
       invalid + "a line ends with a lone carriage return"},
      {"no comment", base64(join({"comment", key.key_line()})),
       invalid + "the first line is not an untrusted comment"},
      {"empty key line", base64(join({comment, ""})), bad_key_line},
      {"key line with a blank", base64(join({comment, key.key_line() + " "})), bad_key_line},
      {"key of 41 bytes", base64(join({comment, base64(std::string(41, 'E'))})), bad_key_line},
      {"key of 43 bytes", base64(join({comment, base64("Ed" + std::string(41, 'k'))})),
       bad_key_line},
      {"key algorithm ED", base64(join({comment, key.key_line("ED")})),
       invalid + "unsupported key algorithm"},
  };
  const std::string data = "update archive";
  // The signature is valid, so verification fails on the setting alone and must give the same
  // error as parsing.
  const std::string signature = key.sign(data).text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_update_public_key(c.setting);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
    const Status status = verify_update_signature(c.setting, data, signature);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
  }
}

TEST(UpdatePublicKey, ReadsTheMinisignToolsKeyFile) {
  const auto key = parse_update_public_key(base64(read_fixture("minisign.pub")));
  ASSERT_TRUE(key) << key.error();
  // The id in file order; printed in reverse order it is the fixture's 7124555CB79E7040.
  const std::array<unsigned char, 8> id = {0x40, 0x70, 0x9e, 0xb7, 0x5c, 0x55, 0x24, 0x71};
  EXPECT_EQ(key->key_id, id);
}

TEST(UpdatePublicKey, BuiltInKeyIsAValidSetting) {
  // The built-in setting must pass the same parser that user-supplied settings go through.
  const auto key = parse_update_public_key(update_public_key());
  EXPECT_TRUE(key) << key.error();
}

}  // namespace
}  // namespace nuvek::shell
