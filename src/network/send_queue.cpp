#include "network/send_queue.h"

#include <utility>

namespace Tamsel::Network {

void SendQueue::Push(bool stop, std::unique_ptr<const Payload> payload) {
  {
    std::lock_guard<std::mutex> guard(lock);
    items.push_back(QueueItem{stop, std::move(payload)});
  }
  notEmpty.notify_one();
}

const QueueItem& SendQueue::Front() {
  std::unique_lock<std::mutex> guard(lock);
  notEmpty.wait(guard, [this] { return !items.empty(); });
  return items.front();
}

QueueItem SendQueue::Pop() {
  std::unique_lock<std::mutex> guard(lock);
  notEmpty.wait(guard, [this] { return !items.empty(); });
  QueueItem front = std::move(items.front());
  items.pop_front();
  return front;
}

}  // namespace Tamsel::Network
