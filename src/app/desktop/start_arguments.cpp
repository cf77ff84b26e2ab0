#include "app/desktop/start_arguments.h"

#include <sys/stat.h>

namespace sv {

namespace {

bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

char FoldAsciiCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool IsShellVerbCommand(const std::vector<std::string>& arguments)
{
    return !arguments.empty() && (arguments.front() == "register" || arguments.front() == "unregister");
}

bool IsLanguageTemplateSwitch(const std::string& argument)
{
    if (argument.size() < 3 || (argument[0] != '-' && argument[0] != '/')) return false;
    if (FoldAsciiCase(argument[1]) != 'c' || FoldAsciiCase(argument[2]) != 'o') return false;
    return !Exists(argument);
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
