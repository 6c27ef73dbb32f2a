#include "network/send_queue.h"

#include <utility>

namespace Tamsel::Network {

void SendQueue::Push(bool stop, std::string payload) {
  {
    std::lock_guard<std::mutex> guard(lock);
    items.push_back(QueueItem{stop, std::move(payload)});
  }
  notEmpty.notify_one();
}

QueueItem SendQueue::Pop(bool remove) {
  std::unique_lock<std::mutex> guard(lock);
  notEmpty.wait(guard, [this] { return !items.empty(); });
  if (!remove) return items.front();
  // Taken out anyway, so the item is handed over without a copy of its payload.
  QueueItem front = std::move(items.front());
  items.pop_front();
  return front;
}

}  // namespace Tamsel::Network
