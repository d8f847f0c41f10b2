// Update signatures against files made by Debian's minisign tool: both signature forms are
// accepted; a changed file, an edited trusted comment and another key are refused.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "desktop/updater_signature.hpp"

// posix_spawnp is given environ so minisign inherits the test's environment, including the PATH it
// is looked up in.
extern char** environ;

namespace desktop::updater {
namespace {

// A temporary folder for the lifetime of the object: the constructor throws if mkdtemp fails, and
// the destructor deletes everything below it, ignoring errors.
class Folder {
 public:
  Folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessalune-minisign-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs minisign with `args`, standard input from /dev/null; its exit status.
int minisign(std::vector<std::string> args) {
  // The program name goes in first as argv[0].
  args.insert(args.begin(), "minisign");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // -1 stands both for a failed spawn and for a child that did not exit normally, so it never
  // matches a real exit status.
  if (spawned != 0) return -1;
  int status = 0;
  // waitpid is retried when a signal interrupts it, so the status is never read before the child
  // has ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string base64(std::string_view bytes) {
  // sodium_base64_encoded_len counts the terminating NUL, so one character is dropped afterwards.
  // PublicKey::parse and verify take the whole file text in standard padded base64.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class MinisignInterop : public ::testing::Test {
 protected:
  // Makes two key pairs with no password (-W): a signs the good signatures and b makes the
  // other-key case. The archive is then written, and key_ is replaced by a's public key.
  void SetUp() override {
    ASSERT_EQ(minisign({"-G", "-W", "-p", (folder_ / "a.pub").string(), "-s",
                        (folder_ / "a.sec").string()}),
              0)
        << "minisign is missing (make deps installs it)";
    ASSERT_EQ(minisign({"-G", "-W", "-p", (folder_ / "b.pub").string(), "-s",
                        (folder_ / "b.sec").string()}),
              0);
    std::ofstream(folder_ / "archive.tar.gz", std::ios::binary) << archive_;
    auto key = PublicKey::parse(base64(read_file(folder_ / "a.pub")));
    ASSERT_TRUE(key.has_value()) << key.error();
    key_ = *key;
  }

  // The ".minisig" text for the archive, signed with `secret` (prehashed unless `legacy`).
  std::string sign(const std::string& secret, bool legacy) {
    // Each key and form writes to its own .minisig file, so signatures never overwrite one
    // another. The trusted comment "release 1.3.0" is the text the refusal test edits.
    const auto out = folder_ / (secret + (legacy ? ".legacy.minisig" : ".minisig"));
    std::vector<std::string> args{"-S",
                                  "-s",
                                  (folder_ / secret).string(),
                                  "-m",
                                  (folder_ / "archive.tar.gz").string(),
                                  "-x",
                                  out.string(),
                                  "-t",
                                  "release 1.3.0"};
    if (legacy) args.push_back("-l");
    EXPECT_EQ(minisign(args), 0);
    return read_file(out);
  }

  Folder folder_;
  // The explicit length of 40 keeps the zero byte inside the archive bytes.
  std::string archive_ = std::string("\x1f\x8b release archive bytes \0 with a zero", 40);
  PublicKey key_ = *PublicKey::parse(
      base64("untrusted comment: x\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"));
};

TEST_F(MinisignInterop, BothSignatureFormsAreAccepted) {
  for (const bool legacy : {false, true}) {
    const auto signature = sign("a.sec", legacy);
    // The signature line follows the untrusted comment, and the test requires it to begin "RU" for
    // prehashed and "RW" for legacy signatures.
    EXPECT_EQ(signature.substr(signature.find('\n') + 1, 2), legacy ? "RW" : "RU");
    const auto ok = key_.verify(base64(signature), bytes_of(archive_));
    EXPECT_TRUE(ok.has_value()) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
  }
}

TEST_F(MinisignInterop, TheKeyIdIsTheOneMinisignPrints) {
  const auto pub = read_file(folder_ / "a.pub");
  // The key id must appear in the text of a.pub, that is, in the comment minisign wrote.
  EXPECT_NE(pub.find(key_.id_text()), std::string::npos) << pub;
}

// A public key file whose key number is `id` (its 32 key bytes are zeros).
std::string key_file_with_id(std::uint64_t id) {
  // The key text is "Ed", then the id's 8 bytes least significant first, then 32 zero key bytes.
  // An id of 0x1 thus gives the byte 01 followed by seven zero bytes.
  std::string key = "Ed";
  for (int i = 0; i < 8; ++i) key += static_cast<char>((id >> (8 * i)) & 0xFF);
  key.append(32, '\0');
  return "untrusted comment: test key\n" + base64(key) + "\n";
}

TEST(PublicKeyId, ReadsAsMinisignPrintsIt) {
  const struct {
    std::uint64_t id;
    const char* text;
  } cases[] = {
      {0xFEDCBA9876543210, "FEDCBA9876543210"},
      {0x0173F327FBD5E0FE, "173F327FBD5E0FE"},  // no leading zero, as in minisign's comment
      {0x1, "1"},
  };
  // id_text prints the id in upper-case hex with no leading zeros, so 0x0173F327FBD5E0FE reads
  // "173F327FBD5E0FE".
  for (const auto& c : cases) {
    const auto key = PublicKey::parse(base64(key_file_with_id(c.id)));
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->id_text(), c.text);
  }
}

TEST_F(MinisignInterop, ChangedFilesCommentsAndKeysAreRefused) {
  for (const bool legacy : {false, true}) {
    const auto signature = sign("a.sec", legacy);
    auto flipped = bytes_of(archive_);
    // Flipping one bit of byte 17 changes the file, so verification fails on the file's signature.
    flipped[17] ^= 0x01;
    EXPECT_EQ(key_.verify(base64(signature), flipped).error(),
              "the signature does not match the file");

    auto edited = signature;
    // "release 9.9.9" has the same 13 characters as what it replaces, so only the comment's
    // meaning changes, and the global signature catches it.
    edited.replace(edited.find("release 1.3.0"), 13, "release 9.9.9");
    EXPECT_EQ(key_.verify(base64(edited), bytes_of(archive_)).error(),
              "the signature's trusted comment does not match its global signature");

    const auto other = sign("b.sec", legacy);
    // b's signature carries b's key id, so the refusal names the other key rather than a mismatch.
    const auto refused = key_.verify(base64(other), bytes_of(archive_));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("the file was signed with key ")) << refused.error();
  }
}

TEST(PublicKey, MalformedKeysAndSignaturesAreRefused) {
  // Refused in turn: text that is not base64, a key file with no key line, and a key line too
  // short to hold a key.
  EXPECT_FALSE(PublicKey::parse("not base64!").has_value());
  EXPECT_FALSE(PublicKey::parse(base64("untrusted comment: x\n")).has_value());
  EXPECT_FALSE(PublicKey::parse(base64("untrusted comment: x\nRWQA\n")).has_value());
  const auto key = PublicKey::parse(
      base64("untrusted comment: x\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"));
  ASSERT_TRUE(key.has_value()) << key.error();
  // verify reports text that is not base64 and a file with one line as two different errors.
  EXPECT_EQ(key->verify("***", bytes_of("x")).error(), "the signature is not base64 text");
  EXPECT_EQ(key->verify(base64("one line\n"), bytes_of("x")).error(),
            "the signature is not a minisign signature file");
}

TEST(PublicKey, TheProductsKeySettingReads) {
  // The setting is a whole public key file in base64, the same form parse takes everywhere else in
  // this file.
  const auto key = PublicKey::parse(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODVBNDhERjJGMjFENDdFOApSV1RvUngzeThvMmto"
      "ZkwvaWlGMGs3S2dW"
      "anJsbWo1MEVYTno2MlVENG5Kck9PRTFnU2VPM05QMAo=");
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->id_text(), "85A48DF2F21D47E8");
}

}  // namespace
}  // namespace desktop::updater
