#include "network/send_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace Tamsel::Network {
namespace {

TEST(SendQueue, ItemsComeOutInOrderAndTheStopItemStaysAtTheFront) {
  SendQueue queue;
  queue.Push(false, "first");
  queue.Push(false, "second");
  queue.Push(true, {});

  EXPECT_EQ(queue.Pop(false).payload, "first");
  EXPECT_EQ(queue.Pop(false).payload, "first");  // a look leaves the item where it is
  EXPECT_EQ(queue.Pop(true).payload, "first");
  const QueueItem second = queue.Pop(true);
  EXPECT_FALSE(second.stop);
  EXPECT_EQ(second.payload, "second");
  for (int look = 0; look < 3; ++look) {
    const QueueItem stop = queue.Pop(false);
    EXPECT_TRUE(stop.stop);
    EXPECT_TRUE(stop.payload.empty());
  }
}

TEST(SendQueue, PopWaitsForThePushOfAnotherThread) {
  SendQueue queue;
  std::promise<void> waiting;
  std::future<QueueItem> popped = std::async(std::launch::async, [&] {
    waiting.set_value();
    return queue.Pop(false);
  });
  waiting.get_future().wait();
  queue.Push(false, std::string("a\0b", 3));

  const QueueItem item = popped.get();
  EXPECT_EQ(item.payload, std::string("a\0b", 3));
  EXPECT_EQ(queue.Pop(true).payload, item.payload);  // still queued until removed
}

TEST(SendQueue, KeepsItsOwnCopyOfThePayload) {
  SendQueue queue;
  std::string payload = "original";
  queue.Push(false, payload);
  payload = "changed";
  EXPECT_EQ(queue.Pop(true).payload, "original");
}

}  // namespace
}  // namespace Tamsel::Network
