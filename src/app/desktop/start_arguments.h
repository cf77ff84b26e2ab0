// What a start of the program does with its command line before the single-copy hand-over:
// commands run in the starting process, and what goes to the running copy must mean there
// what it meant here (that copy has another working folder).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sv {

// "register" or "unregister" (exact, case counts) as the first argument: a command-only run
// that changes the desktop entries and ends. It never hands over.
bool IsShellVerbCommand(const std::vector<std::string>& arguments);

// The language-template switch: "-co" or "/co" and whatever follows, any case, as the language
// component reads it; an argument that names an existing file or folder is a path, not a switch.
bool IsLanguageTemplateSwitch(const std::string& argument);
bool HasLanguageTemplateSwitch(const std::vector<std::string>& arguments);

// The arguments a second start hands to the running copy: without the switches it runs itself,
// each relative path made absolute against workingFolder (kept as bytes, not normalised, so a
// link in it means what it meant here). Empty arguments stay empty.
std::vector<std::string> HandOverArguments(const std::vector<std::string>& arguments,
                                           const std::string& workingFolder);

} // namespace sv
