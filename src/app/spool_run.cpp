#include "app/spool_run.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/exit_codes.h"
#include "app/spool.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/termination.h"
#include "util/no_destructor.h"
#include "util/quantity_text.h"

namespace Tamsel {

namespace {

using Network::TcpClientSplunk;
using ItemOutcome = TcpClientSplunk::ItemOutcome;

constexpr unsigned kLockRetryMilliseconds = 100;

int KeepOwnEvent(const Spool& spool, const SpooledEvent& event) {
  const std::wstring error = spool.Keep(event);
  if (!error.empty()) {
    LogMessage(LogLevel::Error, L"The event was not delivered; it could not be kept in the spool " +
                                    spool.Folder() + L": " + error);
    return kDeliveryGaveUp;
  }
  LogMessage(LogLevel::Warn, L"The event was not delivered; it is kept in the spool " +
                                 spool.Folder() + L" for a later run");
  return kEventSpooled;
}

// One line when events wait in the spool; whether any do.
bool TellWhatIsLeft(const Spool& spool) {
  const std::size_t left = spool.Waiting().size();
  if (left == 0) return false;
  LogMessage(LogLevel::Info, CountText(left, L"event is", L"events are") + L" left in the spool " +
                                 spool.Folder());
  return true;
}

// What a request to end the run finds. The run's own event, until a server has taken it or it
// is kept, is kept by the request.
struct Interruption {
  std::mutex lock;
  const Spool* spool = nullptr;
  const SpooledEvent* ownEvent = nullptr;
  bool settled = false;  // the run's end is decided: a request changes nothing
};
NoDestructor<Interruption> interruption;

void EndOnRequest() {
  // Held until the process ends, so that the run itself decides nothing more.
  std::unique_lock<std::mutex> guard(interruption->lock);
  if (interruption->settled || !interruption->spool) return;
  int code;
  if (interruption->ownEvent) {
    code = KeepOwnEvent(*interruption->spool, *interruption->ownEvent);
  } else {
    // A drain run ends as one that came to its end: 7 while events are left, else 0.
    code = TellWhatIsLeft(*interruption->spool) ? kEventSpooled : kCommandLineComplete;
  }
  LoggerShutdown();
  std::_Exit(code);
}

// Takes the decision from a request to end the run, which changes nothing from then on. While a
// request keeps the event, this waits, and the process ends there.
void Settle() {
  std::lock_guard<std::mutex> guard(interruption->lock);
  interruption->settled = true;
}

void SetAside(const Spool& spool, const std::wstring& name, const wchar_t* subfolder,
              const std::wstring& why) {
  std::wstring problem;
  const std::optional<std::wstring> path = spool.SetAside(name, subfolder, problem);
  if (!path) {
    LogMessage(LogLevel::Error, L"The spool file " + spool.PathOf(name) + L" " + why +
                                    L"; it could not be moved aside: " + problem);
    return;
  }
  LogMessage(LogLevel::Error, L"The spool file " + spool.PathOf(name) + L" " + why +
                                  L"; it is moved to " + *path);
}

// Delivers the events that wait in the spool, oldest first, also those that come while it does;
// false when the time limit ended a delivery, with the rest left waiting.
bool Drain(TcpClientSplunk& client, const Spool& spool) {
  spool.RemoveAbandonedWrites();
  std::set<std::wstring> handled;  // each once: one that cannot be removed is not sent again
  for (;;) {
    bool anyNew = false;
    for (const std::wstring& name : spool.Waiting()) {
      if (!handled.insert(name).second) continue;
      anyNew = true;
      std::wstring problem;
      std::optional<SpooledEvent> event = spool.Read(name, problem);
      if (!event) {
        SetAside(spool, name, Spool::kDamagedFolder,
                 problem.empty() ? L"is no whole spool file" : L"cannot be read: " + problem);
        continue;
      }
      std::unique_ptr<const Network::Payload> payload =
          client.MakePayload(std::move(event->event), event->host, event->index, event->source,
                             event->sourcetype, event->givenAt);
      switch (client.DeliverAndWait(std::move(payload))) {
        case ItemOutcome::Delivered:
          if (const std::wstring error = spool.Remove(name); !error.empty()) {
            LogMessage(LogLevel::Warn, L"The delivered event " + spool.PathOf(name) +
                                           L" could not be taken out of the spool (" + error +
                                           L"); a later run may deliver it again");
          }
          break;
        case ItemOutcome::Refused:
          SetAside(spool, name, Spool::kRefusedFolder, L"was refused");
          break;
        case ItemOutcome::GaveUp:
          return false;
      }
    }
    if (!anyNew) return true;
  }
}

// The drain lock for a run that drains alone: it waits for another run's drain to end, as long
// as its time limit allows.
std::unique_ptr<Platform::FileLock> WaitForDrainLock(const Spool& spool,
                                                     const CmdLineConfig& config,
                                                     std::chrono::steady_clock::time_point start,
                                                     std::wstring& error) {
  for (;;) {
    std::unique_ptr<Platform::FileLock> lock = spool.TryLockForDrain(error);
    if (lock || !error.empty()) return lock;
    if (config.timeoutSeconds > 0 &&
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockRetryMilliseconds) >=
            start + std::chrono::seconds(config.timeoutSeconds)) {
      error = L"another run delivers its events";
      return nullptr;
    }
    Platform::SleepMilliseconds(kLockRetryMilliseconds);
  }
}

int DrainAlone(TcpClientSplunk& client, const Spool& spool, const CmdLineConfig& config,
               std::chrono::steady_clock::time_point start) {
  if (Platform::InspectFolder(spool.Folder()).state == Platform::FolderState::Missing) {
    Settle();
    return kCommandLineComplete;
  }
  std::wstring error;
  const std::unique_ptr<Platform::FileLock> lock = WaitForDrainLock(spool, config, start, error);
  if (lock) Drain(client, spool);
  Settle();
  if (!lock) {
    LogMessage(LogLevel::Error, L"The spool " + spool.Folder() + L" cannot be drained: " + error);
  }
  return TellWhatIsLeft(spool) ? kEventSpooled : kCommandLineComplete;
}

int DeliverOwnEvent(TcpClientSplunk& client, const Spool& spool, const CmdLineConfig& config,
                    const SpooledEvent& own) {
  bool timeLeft = true;
  if (Platform::InspectFolder(spool.Folder()).state != Platform::FolderState::Missing) {
    // A run that finds another draining leaves the spool to it.
    std::wstring error;
    if (const std::unique_ptr<Platform::FileLock> lock = spool.TryLockForDrain(error)) {
      timeLeft = Drain(client, spool);
    } else if (!error.empty()) {
      LogMessage(LogLevel::Error,
                 L"The spool " + spool.Folder() + L" cannot be drained: " + error);
    }
  }
  ItemOutcome outcome = ItemOutcome::GaveUp;
  if (timeLeft) {
    outcome = client.DeliverAndWait(client.MakePayload(own.event, config.host, config.index,
                                                       config.source, config.sourcetype));
  }
  Settle();
  switch (outcome) {
    case ItemOutcome::Delivered:
      TellWhatIsLeft(spool);
      return kCommandLineComplete;
    case ItemOutcome::Refused:
      return kDeliveryRefused;
    case ItemOutcome::GaveUp:
      break;
  }
  return KeepOwnEvent(spool, own);
}

}  // namespace

int CheckSpoolFolder(const Spool& spool) {
  const Platform::FolderStatus status = Platform::InspectFolder(spool.Folder());
  switch (status.state) {
    case Platform::FolderState::Missing:
    case Platform::FolderState::Usable: return kCommandLineComplete;
    case Platform::FolderState::Unusable:
      LogMessage(LogLevel::Error,
                 L"The spool " + spool.Folder() + L" cannot be used: " + status.error);
      break;
    case Platform::FolderState::OpenToOthers:
      LogMessage(LogLevel::Error, L"The spool " + spool.Folder() +
                                      L" may be written to by other users, who could plant "
                                      L"events in it: let its owner alone write to it (chmod 700)");
      break;
    case Platform::FolderState::OwnedByOther:
      LogMessage(LogLevel::Error, L"The spool " + spool.Folder() +
                                      L" belongs to another user, who could plant events in it: "
                                      L"give the run a folder of its own user's");
      break;
  }
  return kCommandLineInvalid;
}

int RunWithSpool(TcpClientSplunk& client, CmdLineConfig& config,
                 std::chrono::steady_clock::time_point start) {
  const Spool spool(config.spoolFolder);
  if (const int result = CheckSpoolFolder(spool)) return result;
  std::optional<SpooledEvent> own;
  if (!config.drainOnly) {
    own = SpooledEvent{std::move(config.event), config.host, config.index, config.source,
                       config.sourcetype,
                       UnixMillisecondsOfFileTime(Platform::SystemTimeAsFileTime())};
  }
  {
    std::lock_guard<std::mutex> guard(interruption->lock);
    interruption->spool = &spool;
    interruption->ownEvent = own ? &*own : nullptr;
  }
  Platform::WatchTerminationRequests(EndOnRequest);
  if (!own) return DrainAlone(client, spool, config, start);
  return DeliverOwnEvent(client, spool, config, *own);
}

}  // namespace Tamsel
