/*
 * Writes a node record as indented JSON with a final newline to node.json, encoding it first so a
 * failure there touches nothing on disk.
 */
#include "node/record.h"

#include "node/state_file.h"
#include "support/file.h"

namespace nodeagent {

using support::Result;

Result<void> WriteRecord(const std::string& dir, const Record& record) {
  std::string data = TRY_WRAP("encoding the node record", support::json::Encode(record, 2));
  data += '\n';
  TRY_WRAP("creating " + dir, support::MkdirAll(dir, 0700));
  return writeStateFile(dir + "/node.json", data, 0600, ".node.json-");
}

}  // namespace nodeagent
