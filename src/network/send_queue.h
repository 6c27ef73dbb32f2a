#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace Tamsel::Network {

struct QueueItem {
  bool stop = false;    // the item that ends the sender thread
  std::string payload;  // a framed event; empty for the stop item
};

// Hands work from the client's callers to its one sender thread, first in, first out.
class SendQueue {
 public:
  // The queue keeps the payload as its own: pass a temporary to hand it over without a copy.
  void Push(bool stop, std::string payload);

  // A copy of the front item, waiting while the queue is empty. With remove false the item stays
  // at the front, so the consumer can look at it, deliver it, and only then take it out.
  QueueItem Pop(bool remove);

 private:
  std::deque<QueueItem> items;
  std::mutex lock;
  std::condition_variable notEmpty;
};

}  // namespace Tamsel::Network
