// SPDX-License-Identifier: MIT
#include "services/files/file_name.h"

#include <array>
#include <vector>

#include "services/base/upper_case.h"
#include "services/failures/failure_numbers.h"
#include "services/files/file_refusal.h"

namespace subforge {
namespace {

// The bytes that a file name may not hold: the controls, and the
// separators, the colon of a drive and the wildcards, which would let a name
// reach outside the current directory or name several files.
constexpr std::array<bool, 256> kForbidden = [] {
  std::array<bool, 256> forbidden{};
  for (int byte = 0; byte < 0x20; ++byte) forbidden[static_cast<std::size_t>(byte)] = true;
  for (const char byte : std::string_view("\"+,;<=>[]|*?/\\:"))
    forbidden[static_cast<unsigned char>(byte)] = true;
  return forbidden;
}();

}  // namespace

std::string fileNameOf(std::string_view name) {
  std::string fileName;
  checkFileName(name, fileName);
  return fileName;
}

void checkFileName(std::string_view name, std::string& fileName) {
  if (name.empty())
    FileRefusal::of(failure::kBadFileNameOrNumber, name, "an empty file name").raise();
  if (name[0] == '.' && (name.size() == 1 || name == ".."))
    FileRefusal::of(failure::kBadFileName, name, "not the name of a file").raise();
  // Copied, looked at and upper-cased in one pass; the storage of
  // `fileName` is kept. Byte by byte: the names of the distribution are two
  // bytes long, for which a general copy costs more than the bytes.
  fileName.clear();
  bool forbidden = false;
  for (const char byte : name) {
    forbidden |= kForbidden[static_cast<unsigned char>(byte)];
    fileName.push_back(upperCased(byte));
  }
  if (forbidden)
    FileRefusal::of(failure::kBadFileName, name,
                    "a name with a character that a file name may not hold")
        .raise();
}

std::string onlyMatchIgnoringCase(FileSystem& fs, const std::string& fileName) {
  std::vector<std::string> names;
  if (fs.readDirectory(".", names) < 0) return {};
  std::string found;
  for (std::string& entry : names) {
    if (entry == fileName) return {};
    if (upperCase(entry) != fileName) continue;
    if (!found.empty()) return {};
    found = std::move(entry);
  }
  return found;
}

}  // namespace subforge
