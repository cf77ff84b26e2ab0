/*
 * Sorts a start's arguments into a command-only run, language-template switches and the list
 * handed to the running copy. The switch test comes from the language component, and hand-over
 * drops those switches and makes relative paths absolute.
 */
#include "app/desktop/start_arguments.h"

#include "common/lang_list.h"

namespace sv {

bool IsShellVerbCommand(const std::vector<std::string>& arguments)
{
    return !arguments.empty() && (arguments.front() == "register" || arguments.front() == "unregister");
}

bool IsLanguageTemplateSwitch(const std::string& argument)
{
    return IsTemplateSwitch(argument);
}

bool HasLanguageTemplateSwitch(const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments)
        if (IsLanguageTemplateSwitch(argument)) return true;
    return false;
}

std::vector<std::string> HandOverArguments(const std::vector<std::string>& arguments,
                                           const std::string& workingFolder)
{
    std::vector<std::string> result;
    for (const auto& argument : arguments) {
        if (IsLanguageTemplateSwitch(argument)) continue;
        // Empty arguments, ones starting with '/' and any argument when the working folder is
        // unknown pass unchanged. For example, "a.mp3" in "/home/u" becomes "/home/u/a.mp3", and
        // in "/home/u/" no second slash is added.
        if (argument.empty() || argument.front() == '/' || workingFolder.empty())
            result.push_back(argument);
        else if (workingFolder.back() == '/')
            result.push_back(workingFolder + argument);
        else
            result.push_back(workingFolder + "/" + argument);
    }
    return result;
}

} // namespace sv
