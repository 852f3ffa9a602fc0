// The API's records and listings as the client decodes them from a response
// body (support::json::Decode straight from the bytes, as Client::Do does),
// and as --json writes them back. The first byte picks the record type; the
// rest is the body. Each must decode the same whole and in pieces, and what
// decodes must re-encode stably.
#include <cstdint>

#include "client/records.h"
#include "fuzz_util.h"

namespace {

template <class T>
void one(std::string_view body, uint32_t seed) {
  T value{};
  fuzz::DecodeAndRoundTrip(body, seed, value);
}

// A record and its listing wrapper ({"items": [...], "count": N}).
template <class T>
void withListing(std::string_view body, uint32_t seed, bool listing) {
  if (listing) {
    one<client::list<T>>(body, seed);
  } else {
    one<T>(body, seed);
  }
}

using Decoder = void (*)(std::string_view, uint32_t, bool);

constexpr Decoder kDecoders[] = {
    &withListing<client::User>,
    &withListing<client::Org>,
    &withListing<client::Credentials>,
    &withListing<client::TOTPEnrolment>,
    &withListing<client::TOTPConfirmed>,
    &withListing<client::MeResponse>,
    &withListing<client::App>,
    &withListing<client::HTTPOptions>,
    &withListing<client::ReplicaUsage>,
    &withListing<client::Task>,
    &withListing<client::Schedule>,
    &withListing<client::Process>,
    &withListing<client::Container>,
    &withListing<client::Scaling>,
    &withListing<client::ScalingEvent>,
    &withListing<client::Size>,
    &withListing<client::ScalingEventsResponse>,
    &withListing<client::SizesResponse>,
    &withListing<client::Build>,
    &withListing<client::Deployment>,
    &withListing<client::Source>,
    &withListing<client::ConnectedSource>,
    &withListing<client::Template>,
    &withListing<client::InstalledService>,
    &withListing<client::Installed>,
    &withListing<client::VPNDevice>,
    &withListing<client::VPN>,
    &withListing<client::AddedVPNDevice>,
};
constexpr size_t kCount = sizeof kDecoders / sizeof kDecoders[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::View(data, size);
  uint8_t pick = fuzz::TakeByte(body);
  kDecoders[pick % kCount](body, static_cast<uint32_t>(size) * 2246822519u, (pick / kCount) % 2 == 1);
  return 0;
}
