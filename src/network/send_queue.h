#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "network/payload.h"

namespace Tamsel::Network {

struct QueueItem {
  bool stop = false;                      // the item that ends the sender thread
  std::unique_ptr<const Payload> payload;  // an event made ready for its protocol; none to stop
};

// Hands work from the client's callers to its one sender thread, first in, first out.
class SendQueue {
 public:
  // The queue keeps the payload as its own until the consumer takes it out.
  void Push(bool stop, std::unique_ptr<const Payload> payload);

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
