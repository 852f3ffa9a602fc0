#include "cli/flags.h"

namespace cli {
namespace {

// The one option table of the program: 23 spellings for 19 fields.
constexpr Option<globalFlags> kOptions[] = {
    {{"--org", "-o"}, &globalFlags::org},
    {"--json", &globalFlags::json},
    {"--image", &globalFlags::image},
    {"--build", &globalFlags::build},
    {{"--branch", "-b"}, &globalFlags::branch},
    {"--secret", &globalFlags::secret},
    {"--no-auto-deploy", &globalFlags::noAutoDeploy},
    {{"--wait", "-w"}, &globalFlags::wait},
    {"--no-wait", &globalFlags::noWait},
    {"--clear", &globalFlags::clear},
    {"--container", &globalFlags::container},
    {"--at", &globalFlags::at},
    {{"--timezone", "--tz"}, &globalFlags::timezone},
    {"--overrun", &globalFlags::overrun},
    {"--enable", &globalFlags::enable},
    {"--disable", &globalFlags::disable},
    {"--out", &globalFlags::out},
    {"--set", &globalFlags::set},
    {"--ask", &globalFlags::ask},
};
// Texts, switches and lists: no value is refused, so the scan never fails.
static_assert(alwaysReads(kOptions));

}  // namespace

std::span<const Spelling> globalOptionSpellings() { return kSpellingsOf<kOptions>; }

ParsedFlags parseFlags(const Words& args) {
  ParsedFlags p;
  p.words = *takeOptions(args, kOptions, p.flags, AtEnd::kEmpty);
  return p;
}

}  // namespace cli
