// The program's permission documents, compiled in from the JSON files of the permissions folder.
#pragma once

#include <shell/permissions.h>

namespace tovenmark {

// The six permissions of the program's commands and the two permission lists (local and remote),
// each document named after its file.
shell::Permissions permission_documents();

}  // namespace tovenmark
