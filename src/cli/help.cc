/*
 * Builds the help text as one string from constant tables, one table per topic. helpText appends
 * the tables in a fixed order; appendGroup turns their rows into lines, appendPadded aligns the
 * two columns and appendMore lays out continuation lines. Nothing is wrapped to a width: line
 * breaks come from the rows themselves, so a synopsis has to fit its column or go without a
 * description. A new table shows up once helpText appends it.
 */
#include "cli/help.h"

#include <string_view>

namespace cli {
namespace {

// One line of the help text. A synopsis without description stands alone;
// `options` continues a synopsis on the next line; `more` continues the
// description.
struct Line {
  std::string_view synopsis;
  // Left empty, the synopsis is printed without padding and may be longer than the column.
  std::string_view description = {};
  std::string_view options = {};
  // May hold several lines separated by "\n"; each is indented to the description column.
  std::string_view more = {};
};

// The two-space indent counts towards this, so a synopsis beside a description can have 34
// characters at most: "tarvolin logs APP --container NAME" has 34, fills 36 places and leaves one
// space.
constexpr size_t kDescriptionColumn = 37;  // descriptions start after 37 characters

constexpr Line kAccount[] = {
    {"tarvolin login --api-url URL", "authenticate and store a token"},
    {"tarvolin logout", "revoke the stored session"},
    {"tarvolin whoami", "show the account and its organisations"},
    {"tarvolin totp setup", "turn on a second factor; recovery codes are printed once"},
    {"tarvolin totp off", "turn it off; needs the password and a code"},
};
constexpr Line kOrgs[] = {
    {"tarvolin org list", "the organisations you belong to"},
    {"tarvolin org use SLUG", "set the default organisation"},
};
// The start|stop|restart row fills exactly 37 places with its indent, so a description on it would
// touch the synopsis.
constexpr Line kApps[] = {
    {"tarvolin apps", "list apps"},
    {"tarvolin app create SLUG", "create an app"},
    {"tarvolin app show APP", "show one app"},
    {"tarvolin app delete APP", "delete an app"},
    {"tarvolin app start|stop|restart APP"},
    {"tarvolin logs APP", "stream an app's logs"},
    {"tarvolin logs APP --container NAME", "a sidecar inside the replica, by name"},
    {"tarvolin usage APP", "what each replica is using right now"},
    {"tarvolin run APP CMD [ARGS...]", "run a command once against the release"},
    {"tarvolin tasks APP", "commands that have been run"},
    {"tarvolin release-command APP CMD", "run CMD before each release; --clear removes it"},
};
constexpr Line kSchedules[] = {
    {"tarvolin schedule list APP", "scheduled commands and when they next run"},
    {"tarvolin schedule add APP NAME --at \"0 2 * * *\" -- CMD [ARGS...]"},
    {"tarvolin schedule run APP NAME", "run one now without moving its timetable"},
    {"tarvolin schedule pause|resume APP NAME"},
    {"tarvolin schedule rm APP NAME"},
};
constexpr Line kProcesses[] = {
    {"tarvolin ps APP", "the process types this app runs"},
    {"tarvolin scale APP web=2 worker=3", "set replica counts"},
    {"tarvolin scaling APP", "how this app is sized, and by what"},
    {"tarvolin scaling APP --mode sondrel --min 1 --max 10 --min-size xs --max-size xl"},
    {"tarvolin scaling-events APP", "why it is the size it is"},
    {"tarvolin sizes", "the size ladder and what each rung holds"},
    {"tarvolin ps set APP worker -- CMD", "declare a process type"},
    {"tarvolin ps rm APP worker"},
    {"tarvolin containers APP", "init containers and sidecars in each replica"},
    {"tarvolin containers set APP NAME --role init|sidecar -- CMD [ARGS...]"},
    {"tarvolin containers rm APP NAME"},
    {"tarvolin env set APP NAME VALUE", "set configuration; --secret seals it"},
};
constexpr Line kSource[] = {
    {"tarvolin connect APP REPO", "connect a repository for push-to-deploy"},
    {"tarvolin source APP", "show the app's connected repository"},
    {"tarvolin access APP [MODE]", "who can open it: public, team or private"},
    {"tarvolin vpn", "the team's VPN devices, which reach its private apps"},
    {"tarvolin vpn add NAME [--out FILE]", "add a device; writes its WireGuard configuration"},
    {"tarvolin vpn rm NAME", "remove a device; it is cut off within seconds"},
    {"tarvolin disconnect APP", "remove the connection"},
};
constexpr Line kBuilds[] = {
    {"tarvolin build APP [--wait]", "build the connected repository now"},
    {"tarvolin builds APP", "list builds"},
    {"tarvolin deploy APP --image REF", "release a prebuilt, digest-pinned image"},
    {"tarvolin deploy APP --build ID", "release a build"},
    {"tarvolin releases APP", "list releases"},
    {"tarvolin rollback APP DEPLOYMENT", "return to an earlier release"},
};
// The install row uses all four fields: synopsis and description share a line, the options follow
// on their own, then the two lines of `more`.
constexpr Line kCatalog[] = {
    {"tarvolin catalog", "one-click templates"},
    {"tarvolin install TEMPLATE SLUG", "install a template as a new app", "[--set NAME=VALUE]... [--ask NAME]...",
     "answers the template's questions; --ask prompts\n"
     "without echo, for a password"},
};
// The fields are positional, so the two empty ones hold the places of description and options and
// let the text land in `more`. The synopsis is too long for a description beside it.
constexpr Line kHost[] = {
    {"tarvolin attach-node --token TOKEN --api URL --address ADDR --cpu N --memory N",
     {},
     {},
     "attach this machine as a host of the installation\n"
     "see 'tarvolin attach-node --help' for every flag"},
};

void appendPadded(std::string& out, std::string_view left, size_t column, std::string_view right) {
  out += left;
  // Counts bytes, not displayed characters, so `left` should be plain ASCII to align. When `left`
  // already reaches the column the loop adds nothing, not even one separating space.
  for (size_t n = left.size(); n < column; n++) out.push_back(' ');
  out += right;
  out.push_back('\n');
}

// Each line of `text` on its own line, indented to the description column.
void appendMore(std::string& out, std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    appendPadded(out, "", kDescriptionColumn, text.substr(0, nl));
    // The last line has no newline, and npos + 1 would wrap to 0 and repeat the same text for
    // ever, so that case empties the view instead. A trailing newline also ends the loop, without
    // adding a blank line.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
}

// N is deduced from the array, so tables of different lengths need no separate count.
template <size_t N>
void appendGroup(std::string& out, const Line (&lines)[N]) {
  for (const Line& l : lines) {
    std::string synopsis = "  " + std::string(l.synopsis);
    if (l.description.empty()) {
      out += synopsis + "\n";
    } else {
      appendPadded(out, synopsis, kDescriptionColumn, l.description);
    }
    // Six spaces set the options off from the two-space synopsis above them. They come before
    // `more`, which therefore reads on below the options, not directly below the description.
    if (!l.options.empty()) out += "      " + std::string(l.options) + "\n";
    appendMore(out, l.more);
  }
  // The blank line that separates groups; helpText relies on it and adds none of its own between
  // them.
  out += "\n";
}

}  // namespace

std::string helpText(const std::string& config_path) {
  std::string out = "tarvolin — deploy and run apps on a Tarvolin installation.\n\n";
  appendGroup(out, kAccount);
  appendGroup(out, kOrgs);
  appendGroup(out, kApps);
  appendGroup(out, kSchedules);
  appendGroup(out, kProcesses);
  appendGroup(out, kSource);
  appendGroup(out, kBuilds);
  appendGroup(out, kCatalog);
  out += "Run on a machine rather than against an account:\n";
  appendGroup(out, kHost);
  out += "Global flags:\n";
  // The flags are short, so they use a narrower column of 16: "  --org SLUG" takes 12 places and
  // gets 4 spaces, "  --json" takes 8 and gets 8.
  appendPadded(out, "  --org SLUG", 16, "act in this organisation, overriding the stored default");
  appendPadded(out, "  --json", 16, "print raw JSON instead of a table");
  out += "\n";
  out += "The API URL and token live in " + config_path + ".\n";
  return out;
}

}  // namespace cli
