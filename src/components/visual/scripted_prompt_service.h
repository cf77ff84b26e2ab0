// A prompt service that answers from a script instead of asking anybody: tests install it
// (ScopedPromptService) and queue the answers the "user" gives, then look at what was asked.
#pragma once

#include "components/visual/prompt_service.h"

#include <deque>
#include <vector>

namespace sv {

// How the scripted user handles a folder picker.
struct ScriptedFolder
{
    QStringList visited; // folders selected one after the other before the last one
    QString chosen;      // the folder selected (or typed) when OK is pressed
    bool typed = false;  // chosen was typed into the name box instead of selected
    bool cancel = false; // Cancel after visiting
};

class ScriptedPromptService : public PromptService
{
public:
    // Each prompt takes the next queued answer of its own kind. A prompt with nothing queued is
    // counted in unanswered() and treated as closed by the user.
    ScriptedPromptService& answerMessage(MessageAnswer answer);
    ScriptedPromptService& answerText(std::optional<QString> answer);
    ScriptedPromptService& answerFile(FileAnswer answer);
    ScriptedPromptService& chooseFiles(const QStringList& files, int filterIndex = 0);
    ScriptedPromptService& cancelFile();
    ScriptedPromptService& answerFolder(ScriptedFolder answer);

    const std::vector<MessageRequest>& messages() const { return messages_; }
    const std::vector<TextRequest>& texts() const { return texts_; }
    const std::vector<FileRequest>& files() const { return files_; }
    const std::vector<FolderRequest>& folders() const { return folders_; }
    int unanswered() const { return unanswered_; }
    bool allAnswersUsed() const;

    MessageAnswer message(const MessageRequest& request) override;
    std::optional<QString> askText(const TextRequest& request) override;
    FileAnswer chooseFile(const FileRequest& request) override;
    // Runs the hooks as the Qt picker would: initialized, then for each selected folder accept
    // and changed; a typed name that is no folder goes to validateFailed when validation is on.
    FolderAnswer chooseFolder(const FolderRequest& request) override;

private:
    std::deque<MessageAnswer> messageAnswers_;
    std::deque<std::optional<QString>> textAnswers_;
    std::deque<FileAnswer> fileAnswers_;
    std::deque<ScriptedFolder> folderAnswers_;
    std::vector<MessageRequest> messages_;
    std::vector<TextRequest> texts_;
    std::vector<FileRequest> files_;
    std::vector<FolderRequest> folders_;
    int unanswered_ = 0;
};

} // namespace sv
