#include "node/record.h"

#include "support/atomic_file.h"
#include "support/file.h"

namespace nodeagent {

using support::Result;

Result<void> WriteRecord(const std::string& dir, const Record& record) {
  std::string data = TRY_WRAP("encoding the node record", support::json::Encode(record, 2));
  data += '\n';
  return writeFileAtomic(dir, "node.json", data);
}

Result<void> writeFileAtomic(const std::string& dir, const std::string& name, std::string_view data) {
  TRY_WRAP("creating " + dir, support::MkdirAll(dir, 0700));
  return support::WriteFileAtomic(dir + "/" + name, data, {
      .temp = support::TempName::Random("." + name + "-"),
      .mode = 0600,
      .sync = true,
      .messages = {.create = "creating a temporary " + name, .chmod = "setting the mode on " + name,
                   .write = "writing " + name, .sync = "flushing " + name, .close = "closing " + name,
                   .rename = "installing " + name},
  });
}

}  // namespace nodeagent
