#include "node/record.h"

#include "node/temp_file.h"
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
  auto tmp = TRY_WRAP("creating a temporary " + name, nodefs::TempFile::Create(dir, "." + name + "-"));
  TRY_WRAP("setting the mode on " + name, tmp.Chmod(0600));
  TRY_WRAP("writing " + name, tmp.Write(data));
  TRY_WRAP("flushing " + name, tmp.Sync());
  TRY_WRAP("closing " + name, tmp.Close());
  TRY_WRAP("installing " + name, tmp.Rename(dir + "/" + name));
  return {};
}

}  // namespace nodeagent
