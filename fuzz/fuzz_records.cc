// The API's records and listings as the client decodes them from a response
// body (support::json::Decode straight from the bytes, as Client::Do does),
// and as --json writes them back. The first byte picks the record type; the
// rest is the body. Each must decode the same whole and in pieces, and what
// decodes must re-encode stably.
#include <cstdint>

#include "fuzz_util.h"
#include "wire/records.h"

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
    one<wire::Listing<T>>(body, seed);
  } else {
    one<T>(body, seed);
  }
}

using Decoder = void (*)(std::string_view, uint32_t, bool);

constexpr Decoder kDecoders[] = {
    &withListing<wire::User>,
    &withListing<wire::Org>,
    &withListing<wire::Credentials>,
    &withListing<wire::TOTPEnrolment>,
    &withListing<wire::TOTPConfirmed>,
    &withListing<wire::MeResponse>,
    &withListing<wire::App>,
    &withListing<wire::HTTPOptions>,
    &withListing<wire::ReplicaUsage>,
    &withListing<wire::Task>,
    &withListing<wire::Schedule>,
    &withListing<wire::Process>,
    &withListing<wire::Container>,
    &withListing<wire::Scaling>,
    &withListing<wire::ScalingEvent>,
    &withListing<wire::Size>,
    &withListing<wire::ScalingEventsResponse>,
    &withListing<wire::SizesResponse>,
    &withListing<wire::Build>,
    &withListing<wire::Deployment>,
    &withListing<wire::Source>,
    &withListing<wire::ConnectedSource>,
    &withListing<wire::Template>,
    &withListing<wire::InstalledService>,
    &withListing<wire::Installed>,
    &withListing<wire::VPNDevice>,
    &withListing<wire::VPN>,
    &withListing<wire::AddedVPNDevice>,
};
constexpr size_t kCount = sizeof kDecoders / sizeof kDecoders[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::View(data, size);
  uint8_t pick = fuzz::TakeByte(body);
  kDecoders[pick % kCount](body, static_cast<uint32_t>(size) * 2246822519u, (pick / kCount) % 2 == 1);
  return 0;
}
