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

  // The front item, waiting while the queue is empty. It stays at the front, so the consumer can
  // look at it, deliver it, and only then take it out; the reference stays good until then, as
  // pushing at the back moves no item and only the consumer takes items out.
  const QueueItem& Front();
  // Takes the front item out, waiting while the queue is empty.
  QueueItem Pop();

 private:
  std::deque<QueueItem> items;
  std::mutex lock;
  std::condition_variable notEmpty;
};

}  // namespace Tamsel::Network
