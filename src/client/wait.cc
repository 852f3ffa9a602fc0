// Following a build or a task to its end: fetch, report a new status, sleep
// on a timer that cancellation cuts short, fetch again.
#include "client/client.h"

namespace client {

using support::Context;
using support::Result;

namespace {

constexpr std::chrono::nanoseconds kDefaultInterval = std::chrono::seconds(2);

// Runs `fetch` at once and then every `interval` until the record's status is
// final. `progress` sees the first status (unless empty) and each change.
template <class R, class Fetch>
Result<R> waitUntilFinal(const Context& ctx, std::chrono::nanoseconds interval, const Progress& progress,
                         Fetch fetch) {
  if (interval <= std::chrono::nanoseconds::zero()) interval = kDefaultInterval;
  std::string last;
  for (;;) {
    R record = TRY(fetch());
    if (record.Status != last) {
      last = record.Status;
      if (progress) progress(record.Status);
    }
    if (record.Terminal()) return record;
    TRY(ctx.Sleep(interval));
  }
}

}  // namespace

Result<wire::Build> Client::GetBuild(const Context& ctx, std::string_view org, std::string_view app,
                                     std::string_view build) const {
  auto builds = TRY(ListBuilds(ctx, org, app));
  for (auto& b : builds) {
    if (b.ID == build) return std::move(b);
  }
  return MakeError(wire::APIError{.Status = 404, .Code = "not_found", .Message = "no such build", .Fields = {}});
}

Result<wire::Build> Client::WaitForBuild(const Context& ctx, std::string_view org, std::string_view app,
                                         std::string_view build, std::chrono::nanoseconds interval,
                                         const Progress& progress) const {
  return waitUntilFinal<wire::Build>(ctx, interval, progress, [&] { return GetBuild(ctx, org, app, build); });
}

Result<wire::Task> Client::WaitForTask(const Context& ctx, std::string_view org, std::string_view app,
                                       std::string_view task, std::chrono::nanoseconds interval,
                                       const Progress& progress) const {
  return waitUntilFinal<wire::Task>(ctx, interval, progress, [&] { return GetTask(ctx, org, app, task); });
}

}  // namespace client
