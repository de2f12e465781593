#pragma once

// Facts about the running process, and ending processes by name.

#include <string>
#include <string_view>

namespace runse {

// The directory of the running executable, without a trailing separator.
std::string ProgramDirectory();
// The executable's file name with its extension, without a directory.
std::string ExecutableFileName();
// The executable's full path.
std::string ProgramPath();
// Tests make ProgramDirectory, ExecutableFileName and ProgramPath name another file.
void OverrideProgramPathForTesting(std::string path);

// Makes the program directory the current directory, so relative names lie beside the program.
bool EnterProgramDirectory();

// The id of the first process (in process-id order) whose executable file name equals `name`
// (compared in lower case unless `caseSensitive`), or 0.
int FindProcessByName(std::string_view name, bool caseSensitive = false);

// Ends the first process found by FindProcessByName; true when it was ended. An empty name
// means this program's executable file name.
bool TerminateByName(std::string_view name = {}, bool caseSensitive = false);

// Ends this process at once with exit code 0, without the exit clean-up. Used where the program
// means to end itself (declined update, missing token, failed session watch): another copy of
// the program with the same file name is not this one. Returns only when a test has installed a
// hook, which then runs instead.
void TerminateOwnProcess();
void SetTerminateOwnProcessHookForTesting(void (*hook)());

} // namespace runse
