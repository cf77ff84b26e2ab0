// Scripted answers for the prompt service.
#include "components/visual/scripted_prompt_service.h"

#include <QFileInfo>

namespace sv {

ScriptedPromptService& ScriptedPromptService::answerMessage(MessageAnswer answer)
{
    messageAnswers_.push_back(answer);
    return *this;
}

// An empty optional queues a cancelled text prompt: askText then returns nullopt, just as with an
// empty queue, but the prompt is not counted in unanswered().
ScriptedPromptService& ScriptedPromptService::answerText(std::optional<QString> answer)
{
    textAnswers_.push_back(std::move(answer));
    return *this;
}

ScriptedPromptService& ScriptedPromptService::answerFile(FileAnswer answer)
{
    fileAnswers_.push_back(std::move(answer));
    return *this;
}

// Shorthand for an accepted file dialog; filterIndex is passed through unchanged, so the default 0
// means the first filter.
ScriptedPromptService& ScriptedPromptService::chooseFiles(const QStringList& files, int filterIndex)
{
    FileAnswer answer;
    answer.accepted = true;
    answer.files = files;
    answer.filterIndex = filterIndex;
    return answerFile(std::move(answer));
}

// Queues a default-constructed FileAnswer, the same value chooseFile returns when its queue is
// empty.
ScriptedPromptService& ScriptedPromptService::cancelFile()
{
    return answerFile(FileAnswer{});
}

ScriptedPromptService& ScriptedPromptService::answerFolder(ScriptedFolder answer)
{
    folderAnswers_.push_back(std::move(answer));
    return *this;
}

// True once every queued answer of all four kinds has been taken, so a test can see that no
// scripted answer was left over.
bool ScriptedPromptService::allAnswersUsed() const
{
    return messageAnswers_.empty() && textAnswers_.empty() && fileAnswers_.empty() && folderAnswers_.empty();
}

MessageAnswer ScriptedPromptService::message(const MessageRequest& request)
{
    // The request is recorded before the queue is looked at, so messages() also lists prompts that
    // found no answer.
    messages_.push_back(request);
    if (messageAnswers_.empty()) {
        ++unanswered_;
        // With nothing queued the box is treated as closed: Ok for a box with only OK, No for
        // Yes/No, Cancel for any other buttons.
        switch (request.buttons) {
        case MessageButtons::Ok:
            return MessageAnswer::Ok;
        case MessageButtons::YesNo:
            return MessageAnswer::No;
        default:
            return MessageAnswer::Cancel;
        }
    }
    const MessageAnswer answer = messageAnswers_.front();
    messageAnswers_.pop_front();
    return answer;
}

std::optional<QString> ScriptedPromptService::askText(const TextRequest& request)
{
    texts_.push_back(request);
    if (textAnswers_.empty()) {
        ++unanswered_;
        return std::nullopt;
    }
    // The front entry is read before pop_front destroys it; given separates a queued cancel from a
    // queued empty string, so answerText(QString()) yields an empty string, not nullopt.
    const bool given = textAnswers_.front().has_value();
    const QString text = textAnswers_.front().value_or(QString());
    textAnswers_.pop_front();
    if (!given) return std::nullopt;
    return text;
}

FileAnswer ScriptedPromptService::chooseFile(const FileRequest& request)
{
    files_.push_back(request);
    if (fileAnswers_.empty()) {
        ++unanswered_;
        return FileAnswer{};
    }
    FileAnswer answer = std::move(fileAnswers_.front());
    fileAnswers_.pop_front();
    return answer;
}

FolderAnswer ScriptedPromptService::chooseFolder(const FolderRequest& request)
{
    folders_.push_back(request);
    if (folderAnswers_.empty()) {
        ++unanswered_;
        return FolderAnswer{};
    }
    const ScriptedFolder script = std::move(folderAnswers_.front());
    folderAnswers_.pop_front();

    const FolderHooks& hooks = request.hooks;
    if (hooks.initialized) hooks.initialized();
    bool lastAccepted = true;
    // Acts like clicking a folder in the picker: accept decides whether OK would be enabled (no
    // accept hook means enabled), then changed is told; lastAccepted keeps only the latest
    // verdict.
    auto select = [&](const QString& folder) {
        lastAccepted = !hooks.accept || hooks.accept(folder);
        if (hooks.changed) hooks.changed(folder);
    };
    for (const QString& folder : script.visited)
        select(folder);
    // A cancel still comes after the visited folders, so their hooks have already run.
    if (script.cancel) return FolderAnswer{};
    if (script.typed) {
        if (!QFileInfo(script.chosen).isDir() && request.validate) {
            // Whether the hook lets it close or not, no folder comes out of a failed name.
            if (hooks.validateFailed) hooks.validateFailed(script.chosen);
            return FolderAnswer{};
        }
        // A typed name is checked by accept only; changed is not told, since typing does not
        // change the selection.
        lastAccepted = !hooks.accept || hooks.accept(script.chosen);
    } else {
        select(script.chosen);
    }
    // A refused folder leaves OK greyed: the scripted user can only cancel.
    if (!lastAccepted || script.chosen.isEmpty()) return FolderAnswer{};
    FolderAnswer answer;
    answer.accepted = true;
    answer.folder = script.chosen;
    // For example "/home/a/music" shows as "music"; a path whose fileName is empty, such as "/",
    // shows in full.
    answer.displayName = QFileInfo(script.chosen).fileName();
    if (answer.displayName.isEmpty()) answer.displayName = script.chosen;
    return answer;
}

} // namespace sv
