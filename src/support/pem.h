// PEM, the text form of keys and certificates: base64 between a
// "-----BEGIN LABEL-----" and an "-----END LABEL-----" line.
//
//   std::string_view rest = file_text;
//   while (auto block = support::NextPEMBlock(rest)) {
//     if (block->Label == "CERTIFICATE") use(block->Body);  // DER bytes
//   }
//   std::string pem = support::EncodePEM("CERTIFICATE", der);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

struct PEMBlock {
  std::string Label;  // "CERTIFICATE", "PRIVATE KEY"...
  std::string Body;   // the decoded bytes
};

// The next well-formed block of `rest`, which then starts after it; nullopt
// when none is left. Text between blocks is ignored, "Name: value" header
// lines before a body are skipped, and a malformed block (a label that does
// not end in dashes, no END line with the same label, a body that is not
// base64) is passed over in favour of a later one. The base64 text is wiped
// once decoded: key files pass through here.
std::optional<PEMBlock> NextPEMBlock(std::string_view& rest);

// A block of `label` with `der` as its body, in lines of 64 characters.
std::string EncodePEM(std::string_view label, std::string_view der);

// Overwrites the bytes of `text` with zeros in a way the compiler keeps,
// before memory that held a secret is released.
void Wipe(std::string& text);

}  // namespace support
