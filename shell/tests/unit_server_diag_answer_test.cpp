// Reading the kernel's answer to one owner lookup out of a netlink datagram: the messages of
// earlier lookups are passed over, odd lengths are stepped over by their alignment, and nothing
// past the datagram is read, whatever its lengths say.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/diag_answer.hpp"

namespace {

// kOurs is the sequence number of the lookup whose answer is sought, and kEarlier is that of an
// earlier lookup whose leftover messages must be passed over; kOwner is the uid a matching answer
// carries.
constexpr std::uint32_t kOurs = 7;
constexpr std::uint32_t kEarlier = 6;
constexpr uid_t kOwner = 1234;

// One message to lay into a datagram; when length is set it replaces nlmsg_len, so a header can
// claim more or fewer bytes than actually follow it.
struct Message {
  std::uint16_t type;
  std::uint32_t sequence;
  std::string payload;
  std::optional<std::uint32_t> length;  // a length that is not the message's own
};

// A zeroed inet_diag_msg with only the uid filled in, taken as raw bytes for a payload.
std::string owner_payload(uid_t uid) {
  inet_diag_msg found{};
  found.idiag_uid = uid;
  return {reinterpret_cast<const char*>(&found), sizeof found};
}

// The error field holds the negated errno, so ENOENT is stored as -ENOENT; zero gives the
// acknowledgement form.
std::string error_payload(int error) {
  nlmsgerr answer{};
  answer.error = -error;
  return {reinterpret_cast<const char*>(&answer), sizeof answer};
}

Message owner(std::uint32_t sequence, uid_t uid) {
  return {SOCK_DIAG_BY_FAMILY, sequence, owner_payload(uid), {}};
}

// The messages one after another, each padded to four bytes but the last, as the kernel sends
// them: a datagram ends where its last message ends.
std::vector<char> datagram(const std::vector<Message>& messages) {
  std::vector<char> out;
  for (const Message& message : messages) {
    while (out.size() % NLMSG_ALIGNTO != 0) out.push_back('\0');
    nlmsghdr header{};
    // The default length counts header and payload without padding, so an odd payload yields an
    // odd nlmsg_len that the reader must round up itself.
    header.nlmsg_len =
        message.length.value_or(static_cast<std::uint32_t>(sizeof header + message.payload.size()));
    header.nlmsg_type = message.type;
    header.nlmsg_seq = message.sequence;
    const auto* bytes = reinterpret_cast<const char*>(&header);
    out.insert(out.end(), bytes, bytes + sizeof header);
    out.insert(out.end(), message.payload.begin(), message.payload.end());
  }
  return out;
}

using Answer = std::optional<std::expected<uid_t, std::string>>;

struct Shape {
  const char* name;
  std::vector<Message> messages;
  Answer answer;
};

// Lets gtest print the shape's name rather than a dump of its byte vectors when a case fails.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// In Answer, nullopt means the datagram holds nothing for our lookup, while an unexpected value
// holds the reason text for a refusal.
Answer found(uid_t uid) { return std::expected<uid_t, std::string>(uid); }
Answer refused(const char* why) { return std::expected<uid_t, std::string>(std::unexpect, why); }

class DiagAnswer : public ::testing::TestWithParam<Shape> {};

TEST_P(DiagAnswer, IsReadWithinTheDatagram) {
  // Exactly as long as what was received: a read past its end is a read past the allocation.
  const std::vector<char> bytes = datagram(GetParam().messages);
  const Answer got = shell::server::find_owner_answer(bytes, kOurs);
  const Answer& want = GetParam().answer;
  // The two layers are compared one at a time, so a present-versus-absent mismatch stops the test
  // before any dereference.
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  ASSERT_EQ(got->has_value(), want->has_value());
  if (want->has_value())
    EXPECT_EQ(**got, **want);
  else
    EXPECT_EQ(got->error(), want->error());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DiagAnswer,
    ::testing::Values(
        Shape{"Aligned", {owner(kOurs, kOwner)}, found(kOwner)},
        Shape{"AfterAnEarlierLookupsAnswer",
              {owner(kEarlier, 1), owner(kOurs, kOwner)},
              found(kOwner)},
        Shape{"AfterAnOddLengthMessage",
              {{SOCK_DIAG_BY_FAMILY, kEarlier, "abc", {}}, owner(kOurs, kOwner)},
              found(kOwner)},
        Shape{"OddLengthLastMessageOfAnotherLookup",
              {{SOCK_DIAG_BY_FAMILY, kEarlier, "abcde", {}}},
              std::nullopt},
        Shape{"OnlyAnotherLookups", {owner(kEarlier, kOwner)}, std::nullopt},
        Shape{"Empty", {}, std::nullopt},
        Shape{"ALengthPastTheDatagram",
              {{SOCK_DIAG_BY_FAMILY, kOurs, owner_payload(kOwner), 4096}},
              refused("a cut answer")},
        Shape{"ALengthShorterThanAHeader",
              {{SOCK_DIAG_BY_FAMILY, kOurs, owner_payload(kOwner), 8}},
              refused("a cut answer")},
        Shape{"AnAnswerCutShort",
              {{SOCK_DIAG_BY_FAMILY, kOurs, owner_payload(kOwner).substr(0, 20), {}}},
              refused("an answer of another kind")},
        Shape{"NoSuchSocket",
              {{NLMSG_ERROR, kOurs, error_payload(ENOENT), {}}},
              refused("no such socket")},
        Shape{"AnotherError",
              {{NLMSG_ERROR, kOurs, error_payload(EPERM), {}}},
              refused(std::strerror(EPERM))},
        Shape{"ACutError", {{NLMSG_ERROR, kOurs, "ab", {}}}, refused("a cut error answer")},
        Shape{"AnAcknowledgement",
              {{NLMSG_ERROR, kOurs, error_payload(0), {}}},
              refused("an acknowledgement without an answer")},
        Shape{"TheEndOfAListWithoutIt",
              {{NLMSG_DONE, kOurs, std::string(4, '\0'), {}}},
              refused("no such socket")},
        Shape{"AnEarlierLookupsErrorThenOurs",
              {{NLMSG_ERROR, kEarlier, error_payload(ENOENT), {}}, owner(kOurs, kOwner)},
              found(kOwner)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagAnswer, AFewBytesThatHoldNoHeaderAreNoAnswer) {
  // Fifteen bytes, one short of a header: there is nothing to parse, so the result is no answer at
  // all, not a refusal.
  const std::vector<char> bytes(sizeof(nlmsghdr) - 1, '\x7f');
  EXPECT_FALSE(shell::server::find_owner_answer(bytes, kOurs).has_value());
}

}  // namespace
