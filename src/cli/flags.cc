#include "cli/flags.h"

#include <string_view>
#include <variant>

namespace cli {
namespace {

// What an option spelling fills.
using Target = std::variant<std::string globalFlags::*, bool globalFlags::*,
                            std::vector<std::string> globalFlags::*>;

struct Option {
  std::string_view spelling;
  Target field;
};

// The one option table of the program: 23 spellings for 19 fields.
constexpr Option kOptions[] = {
    {"--org", &globalFlags::org},
    {"-o", &globalFlags::org},
    {"--json", &globalFlags::json},
    {"--image", &globalFlags::image},
    {"--build", &globalFlags::build},
    {"--branch", &globalFlags::branch},
    {"-b", &globalFlags::branch},
    {"--secret", &globalFlags::secret},
    {"--no-auto-deploy", &globalFlags::noAutoDeploy},
    {"--wait", &globalFlags::wait},
    {"-w", &globalFlags::wait},
    {"--no-wait", &globalFlags::noWait},
    {"--clear", &globalFlags::clear},
    {"--container", &globalFlags::container},
    {"--at", &globalFlags::at},
    {"--timezone", &globalFlags::timezone},
    {"--tz", &globalFlags::timezone},
    {"--overrun", &globalFlags::overrun},
    {"--enable", &globalFlags::enable},
    {"--disable", &globalFlags::disable},
    {"--out", &globalFlags::out},
    {"--set", &globalFlags::set},
    {"--ask", &globalFlags::ask},
};

const Option* lookup(std::string_view name) {
  for (const Option& o : kOptions) {
    if (o.spelling == name) return &o;
  }
  return nullptr;
}

}  // namespace

std::vector<OptionSpelling> globalOptionSpellings() {
  std::vector<OptionSpelling> out;
  for (const Option& o : kOptions) {
    out.push_back({o.spelling, !std::holds_alternative<bool globalFlags::*>(o.field)});
  }
  return out;
}

ParsedFlags parseFlags(const Words& args) {
  ParsedFlags p;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& word = args[i];
    size_t eq = word.find('=');
    std::string_view name = std::string_view(word).substr(0, eq);
    const Option* opt = lookup(name);
    if (opt == nullptr) {
      p.words.push_back(word);
      continue;
    }
    if (auto* sw = std::get_if<bool globalFlags::*>(&opt->field)) {
      p.flags.*(*sw) = true;  // an attached value is ignored: --json=false still sets it
      continue;
    }
    // A value option takes the attached value, else the next word whatever it
    // looks like, else the empty text.
    std::string value;
    if (eq != std::string::npos) {
      value = word.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    }
    if (auto* text = std::get_if<std::string globalFlags::*>(&opt->field)) {
      p.flags.*(*text) = std::move(value);
    } else {
      (p.flags.*std::get<std::vector<std::string> globalFlags::*>(opt->field)).push_back(std::move(value));
    }
  }
  return p;
}

}  // namespace cli
