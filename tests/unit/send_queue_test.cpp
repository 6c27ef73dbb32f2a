#include "network/send_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "support/payload_bytes.h"

namespace Tamsel::Network {
namespace {

using Testing::BytesOf;
using Testing::WholePayloadOf;

TEST(SendQueue, ItemsComeOutInOrderAndTheStopItemStaysAtTheFront) {
  SendQueue queue;
  queue.Push(false, WholePayloadOf("first"));
  queue.Push(false, WholePayloadOf("second"));
  queue.Push(true, {});

  const QueueItem& front = queue.Front();
  EXPECT_EQ(BytesOf(*front.payload), "first");
  EXPECT_EQ(&queue.Front(), &front);  // a look leaves the item where it is
  EXPECT_EQ(BytesOf(*queue.Pop().payload), "first");
  const QueueItem second = queue.Pop();
  EXPECT_FALSE(second.stop);
  EXPECT_EQ(BytesOf(*second.payload), "second");
  for (int look = 0; look < 3; ++look) {
    const QueueItem& stop = queue.Front();
    EXPECT_TRUE(stop.stop);
    EXPECT_FALSE(stop.payload);
  }
}

TEST(SendQueue, FrontWaitsForThePushOfAnotherThread) {
  SendQueue queue;
  std::promise<void> waiting;
  std::future<std::string> looked = std::async(std::launch::async, [&] {
    waiting.set_value();
    return BytesOf(*queue.Front().payload);
  });
  waiting.get_future().wait();
  queue.Push(false, WholePayloadOf(std::string("a\0b", 3)));

  EXPECT_EQ(looked.get(), std::string("a\0b", 3));
  EXPECT_EQ(BytesOf(*queue.Pop().payload), std::string("a\0b", 3));  // still queued until removed
}

TEST(SendQueue, TheFrontStaysWhereItIsWhileMoreArePushed) {
  SendQueue queue;
  queue.Push(false, WholePayloadOf("first"));
  const QueueItem& front = queue.Front();
  // Enough items for the queue to reorganise its blocks more than once.
  for (int i = 0; i < 5000; ++i) queue.Push(false, WholePayloadOf(std::to_string(i)));
  EXPECT_EQ(&queue.Front(), &front);
  EXPECT_EQ(BytesOf(*front.payload), "first");
}

TEST(SendQueue, KeepsItsOwnCopyOfThePayload) {
  SendQueue queue;
  std::string bytes = "original";
  queue.Push(false, WholePayloadOf(bytes));
  bytes = "changed";
  EXPECT_EQ(BytesOf(*queue.Pop().payload), "original");
}

}  // namespace
}  // namespace Tamsel::Network
