// One-shot channels: a value or the news that none will come, across threads, without a thread
// blocked while a coroutine waits.

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "desktop/block_on.hpp"
#include "desktop/oneshot.hpp"

namespace desktop {
namespace {

using Result = std::expected<std::unique_ptr<std::string>, OneShotClosed>;

// Sends (or drops the sender) from a job that the single-threaded loop runs only once the
// receiving coroutine has suspended: the receiver is parked when the sender acts.
Task<Result> receive_parked(OneShotSender<std::unique_ptr<std::string>> sender,
                            OneShotReceiver<std::unique_ptr<std::string>> receiver, bool send) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::post(executor, [sender = std::move(sender), send]() mutable {
    if (send) sender.send(std::make_unique<std::string>("parked"));
  });
  co_return co_await receiver.receive();
}

TEST(OneShot, ValueSentBeforeTheReceiverWaits) {
  auto [sender, receiver] = oneshot<std::unique_ptr<std::string>>();
  EXPECT_TRUE(sender.send(std::make_unique<std::string>("early")));
  const Result got = block_on(receiver.receive());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, "early");
}

TEST(OneShot, ValueSentWhileTheReceiverIsParked) {
  auto [sender, receiver] = oneshot<std::unique_ptr<std::string>>();
  const Result got = block_on(receive_parked(std::move(sender), std::move(receiver), true));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, "parked");
}

TEST(OneShot, SenderDroppedUnsentClosesTheChannel) {
  {
    auto [sender, receiver] = oneshot<std::unique_ptr<std::string>>();
    { auto gone = std::move(sender); }
    EXPECT_EQ(block_on(receiver.receive()), Result(std::unexpect));
  }
  {
    auto [sender, receiver] = oneshot<std::unique_ptr<std::string>>();
    EXPECT_EQ(block_on(receive_parked(std::move(sender), std::move(receiver), false)),
              Result(std::unexpect));
  }
}

TEST(OneShot, ValueFromAnotherThread) {
  auto [sender, receiver] = oneshot<int>();
  std::thread worker([sender = std::move(sender)]() mutable { sender.send(42); });
  const auto got = block_on(receiver.receive());
  worker.join();
  EXPECT_EQ(got, 42);
}

TEST(OneShot, SendTellsWhetherTheReceiverWasThere) {
  auto [sender, receiver] = oneshot<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));

  // A receive task dropped before it ran counts as a receiver gone, too.
  auto [sender2, receiver2] = oneshot<int>();
  { auto unawaited = receiver2.receive(); }
  EXPECT_FALSE(sender2.send(2));
}

TEST(OneShot, EachEndIsUsedOnce) {
  auto [sender, receiver] = oneshot<int>();
  sender.send(1);
  EXPECT_THROW(sender.send(2), base::Fault);
  auto task = receiver.receive();
  EXPECT_THROW((void)receiver.receive(), base::Fault);
  EXPECT_EQ(block_on(std::move(task)), 1);
}

}  // namespace
}  // namespace desktop
