// SPDX-License-Identifier: MIT
// The rules for the names of the program's files: a name is one plain file
// name in the current directory. Letters a to z become A to Z. An empty name
// fails with 52; a name holding a byte below 20h, one of
// " + , ; < = > [ ] | * ? / \ or a colon, or the names . and .., fails with
// 64, so that no name reaches outside the current directory. A name opened
// for reading that no entry bears exactly is found ignoring letter case,
// when exactly one entry matches it so (states.txt for STATES.TXT).
#pragma once

#include <string>
#include <string_view>

#include "services/files/file_system.h"

namespace subforge {

// The checked, upper-cased file name of `name`; raises 52 or 64 as above.
std::string fileNameOf(std::string_view name);
// The same into `fileName`, whose storage is kept: the distribution pass
// opens a file for every record.
void checkFileName(std::string_view name, std::string& fileName);

// The one entry of the current directory whose name is `fileName` when
// letter case is ignored; empty when there is none or more than one, and
// when an entry bears the name exactly (a link that leads nowhere, say): the
// exact name always wins. A file system that ignores case would find that
// one entry under the name.
std::string onlyMatchIgnoringCase(FileSystem& fs, const std::string& fileName);

}  // namespace subforge
