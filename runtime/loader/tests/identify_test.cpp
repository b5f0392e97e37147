// Identification of files that match no known build, and the SHA-256 digest it rests on.
#include "vl/exe/identify.hpp"
#include "vl/testkit/pe_builder.hpp"

#include <gtest/gtest.h>

namespace {

using vl::exe::identify;
using vl::exe::sha256_hex;
using vl::exe::Support;

// Each message expected for an unknown file starts with this sentence. The tests compare whole
// messages, so a change of wording in the identification code has to be repeated here.
constexpr std::string_view kRequirement =
    "Velmora requires the GTA: San Andreas 1.0 US executable (gta_sa.exe, 14,383,616 bytes).";
constexpr std::string_view kDowngrade =
    "Downgrade your installation to 1.0 US, then select the resulting gta_sa.exe.";

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The values start 7, 38, 69 and repeat every 251 bytes. As 251 does not divide 1 MiB,
// neighbouring 1 MiB pieces differ, and a piece hashed twice or out of order would change the
// digest.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + 7) % 251);
  return bytes;
}

// `size` has to be at least that of the built image, since a smaller one would cut the image short
// instead of padding it.
std::vector<uint8_t> pe_of_size(size_t size) {
  std::vector<uint8_t> bytes = vl::testkit::simple_pe().build();
  bytes.resize(size);  // trailing zeros: still a valid PE32 file
  return bytes;
}

// Covers the padding rules as well as plain input. The 56-byte text fits one 64-byte block, but
// the padding byte and the 8-byte length bring it to 65, which forces a second block.
TEST(Sha256, MatchesReferenceDigests) {
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    const char* digest;
  };
  // The pattern digests come from an independent implementation (Python's hashlib);
  // their sizes sit on and across the 1 MiB pieces the digest is fed in.
  const Case cases[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::vector<uint8_t>(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"exactly 1 MiB", pattern(1 << 20), "1c59b8670027384143781a8a8bff2f3b44bd8818d0f53b13b064c2375a1afe38"},
      {"1 MiB and a byte", pattern((1 << 20) + 1),
       "455ced47859eda55f31afb1ed6e145648da8b8a50cc2fa1059abc4e356838615"},
      {"3 MiB and 5 bytes", pattern(3 * (1 << 20) + 5),
       "0c413e80a4d8c904546482f7a4208a5f7f9504468c13f354d30016696ebd9eb2"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.what;
}

// Runs identify on files that match no known build and checks every field of the verdict, not just
// the message.
TEST(Identify, ClassifiesUnknownFiles) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* build;
    std::string message;
  };
  // The first two cases have the same size and differ only in being a valid PE, so they show that
  // the size alone does not earn the "modified" verdict. The last case shows that an unmatched
  // size is named in the message in plain digits, without separators.
  const Case cases[] = {
      {"valid PE of the 1.0 US size", pe_of_size(14'383'616), "modified 1.0 US",
       fmt::format("{} This file has the 1.0 US size but different contents; it has been modified. "
                   "Restore an unmodified gta_sa.exe.",
                   kRequirement)},
      {"zeros of the 1.0 US size", std::vector<uint8_t>(14'383'616), "not a PE executable",
       fmt::format("{} This file is not a Windows executable (not an MZ executable).", kRequirement)},
      {"empty file", {}, "not a PE executable",
       fmt::format("{} This file is not a Windows executable (not an MZ executable).", kRequirement)},
      {"text file", bytes_of("hello\n"), "not a PE executable",
       fmt::format("{} This file is not a Windows executable (not an MZ executable).", kRequirement)},
      {"valid PE one byte above the Steam size", pe_of_size(5'971'457), "unrecognized",
       fmt::format("{} This executable is not recognized (size 5971457 bytes). If it is another release "
                   "of the game: {}",
                   kRequirement, kDowngrade)},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below, as the expectations themselves do not show which input
    // was used.
    SCOPED_TRACE(c.what);
    vl::exe::Identity id = identify(c.bytes);
    EXPECT_EQ(id.support, Support::unknown);
    EXPECT_EQ(id.build, c.build);
    EXPECT_EQ(id.message, c.message);
    // Size and digest are filled in for files that are no executables too.
    EXPECT_EQ(id.size, c.bytes.size());
    EXPECT_EQ(id.sha256, sha256_hex(c.bytes));
  }
  // The loop compares the digest with sha256_hex, the function under test elsewhere; this fixed
  // value ties the empty input to a known result.
  EXPECT_EQ(identify({}).sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// An executable that fails to parse gets the parser's own reason in brackets, so the user sees
// more than a general refusal.
TEST(Identify, CarriesTheParserErrorForBrokenExecutables) {
  std::vector<uint8_t> bytes = vl::testkit::simple_pe().build();
  // The machine field follows the 4-byte PE signature, hence the + 4. 0x8664 is x86-64, and the
  // rest of the image stays as built, so the machine is the one thing to object to.
  vl::testkit::put_u16(bytes, vl::testkit::PeBuilder::kPeOffset + 4, 0x8664);
  vl::exe::Identity id = identify(bytes);
  EXPECT_EQ(id.build, "not a PE executable");
  EXPECT_EQ(id.message, fmt::format("{} This file is not a Windows executable "
                                    "(unsupported machine 0x8664, expected i386).",
                                    kRequirement));
}

TEST(SupportName, NamesEveryVerdict) {
  EXPECT_EQ(vl::exe::support_name(Support::supported), "supported");
  EXPECT_EQ(vl::exe::support_name(Support::unsupported), "unsupported");
  EXPECT_EQ(vl::exe::support_name(Support::unknown), "unknown");
  // A number that is none of the enumerators falls back to "unknown".
  EXPECT_EQ(vl::exe::support_name(static_cast<Support>(7)), "unknown");
}

}  // namespace
