// A main window for tests: its own settings, data and music folders, prompts answered by a
// script, the shell's openings recorded, and songs read from their paths ("<artist>/<album>/
// <title>.mp3") unless the real audio layer is asked for.
#pragma once

#include "app/library/fdb.h"
#include "app/library/library_jobs.h"
#include "app/mainwindow/main_dlg.h"
#include "app/path_tag_reader.h"
#include "app/shared/program_functions.h"
#include "common/klog.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sv {

namespace fs = std::filesystem;

// Acts on the next modal dialog of type T once it is shown.
template <typename T> void whenModal(std::function<void(T*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dlg);
        }
    });
    timer->start();
}

struct Fixture
{
    // readerFactory, when set, reads the songs' tags in place of the path (or the audio layer).
    explicit Fixture(std::vector<std::string> arguments = {}, bool fakeReader = true,
                     std::function<std::unique_ptr<SongTagReader>()> readerFactory = {})
    {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "share").string()));
        fs::create_directories(dir / "data");
        // No update check that could leave this machine: nothing listens there.
        WriteSetting("UpdateServiceHost", "127.0.0.1:9");
        TMainDlg::Options options;
        options.arguments = std::move(arguments);
        options.dataDir = (dir / "data").string();
        options.singleInstance = false;
        if (fakeReader) options.readerFactory = [] { return std::make_unique<PathTagReader>(); };
        if (readerFactory) options.readerFactory = std::move(readerFactory);
        dlg = std::make_unique<TMainDlg>(std::move(options));
        dlg->ShellOpen = [this](const std::string& target) { opened.push_back(target); };
        // The real check would end in a log error and an error prompt; tests set their own.
        dlg->SetHook(TMainHook::UpdateCheck, [](TMainHookCall&) { return false; });
    }

    // Empty files named .../music/<artist>/<album>/<title>.mp3.
    std::string song(const std::string& artist, const std::string& album, const std::string& title)
    {
        const fs::path p = dir / "music" / artist / album / (title + ".mp3");
        fs::create_directories(p.parent_path());
        test::writeFile(p, "");
        return p.string();
    }
    void loadMusic() { dlg->LoadFiles({(dir / "music").string()}); }
    std::string music() const { return (dir / "music").string(); }
    std::string libraryFile() const { return (dir / "data" / "sv.sel").string(); }

    const LibraryNode* find(const std::string& text, int level)
    {
        const LibraryNode* found = nullptr;
        dlg->Tree().ForEach([&](const LibraryNode& n) {
            if (found == nullptr && n.level == level && n.text == text) found = &n;
        });
        return found;
    }

    test::TempDir dir;
    ScriptedPromptService script;
    ScopedPromptService scoped{script};
    std::vector<std::string> opened;
    std::unique_ptr<TMainDlg> dlg;
};

} // namespace sv
