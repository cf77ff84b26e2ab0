// The library search.
#include "app/tools/search_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/library/fdb.h"
#include "app/library/library_tree.h"
#include "app/shared/library_service_point.h"
#include "common/klog.h"
#include "components/core/ansi_strings.h"
#include "components/core/safe_file.h"
#include "components/core/shell.h"
#include "components/visual/prompt_service.h"

#include "ui_search_dlg.h"

namespace sv {

namespace {

class TreeSearch
{
public:
    TreeSearch(const std::vector<std::string>& paths, std::string text)
        : paths_(paths), text_(std::move(text))
    {
    }

    void AddSongs(const LibraryNode& node)
    {
        if (node.level == kSongLevel) {
            if (node.data >= 0 && static_cast<std::size_t>(node.data) < paths_.size())
                out.push_back(paths_[static_cast<std::size_t>(node.data)]);
            return;
        }
        for (const auto& child : node.children)
            AddSongs(*child);
    }

    void SearchNode(const LibraryNode& node)
    {
        if (node.level == kSongLevel) {
            // Node texts match case-blind, a file name only where it holds the lowered text.
            if (ContainsText(text_, node.text)) {
                AddSongs(node);
            } else if (node.data >= 0 && static_cast<std::size_t>(node.data) < paths_.size() &&
                       ExtractFileName(paths_[static_cast<std::size_t>(node.data)]).find(text_) !=
                           std::string::npos) {
                AddSongs(node);
            }
            return;
        }
        for (const auto& child : node.children) {
            if (ContainsText(text_, child->text))
                AddSongs(*child);
            else
                SearchNode(*child);
        }
    }

    std::vector<std::string> out;

private:
    const std::vector<std::string>& paths_;
    std::string text_;
};

} // namespace

std::vector<std::string> SearchLibraryTree(const LibraryTree& tree, const std::vector<std::string>& paths,
                                           const std::string& text)
{
    const std::string wanted = LowerText(text);
    if (wanted.empty()) return {};
    TreeSearch search(paths, wanted);
    for (const auto& artist : tree.Artists()) {
        if (ContainsText(wanted, artist->text))
            search.AddSongs(*artist);
        else
            search.SearchNode(*artist);
    }
    return std::move(search.out);
}

TSearchDlg::TSearchDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TSearchDlg>())
{
    ui_->setupUi(this);
    search_txt = ui_->search_txt;
    lst = ui_->lst;
    set_btn = ui_->set_btn;
    play_btn = ui_->play_btn;
    connect(search_txt, &QLineEdit::textChanged, this, [this] { search_txtChange(); });
    connect(lst, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const std::string path = pathFromQt(item->text());
        if (OpenWith)
            OpenWith(path);
        else
            ShellExecEx(path);
    });
    connect(set_btn, &QPushButton::clicked, this, [this] { set_btnClick(); });
    connect(play_btn, &QPushButton::clicked, this, [this] { play_btnClick(); });
}

TSearchDlg::~TSearchDlg() = default;

bool TSearchDlg::Execute()
{
    if (Paths.empty()) return false;
    lst->clear();
    search_txt->clear();
    return exec() == QDialog::Accepted;
}

void TSearchDlg::search_txtChange()
{
    lst->clear();
    TLibraryServicePoint* sp = ServicePoint();
    if (sp == nullptr) return;
    for (const std::string& path : SearchLibraryTree(sp->Tree(), Paths, search_txt->text().toStdString()))
        lst->addItem(pathToQt(path));
}

void TSearchDlg::set_btnClick()
{
    if (lst->count() == 0) return;
    std::vector<std::string> hits;
    for (int i = 0; i < lst->count(); ++i)
        hits.push_back(pathFromQt(lst->item(i)->text()));
    if (TLibraryServicePoint* sp = ServicePoint()) {
        sp->FDB().Clear();
        for (const std::string& path : hits)
            sp->FDB().Add(path);
    }
    accept();
}

void TSearchDlg::play_btnClick()
{
    if (lst->count() == 0) return;
    std::string list;
    const bool all = lst->selectedItems().isEmpty();
    for (int i = 0; i < lst->count(); ++i)
        if (all || lst->item(i)->isSelected()) list += pathFromQt(lst->item(i)->text()) + "\n";
    const std::string playlist = DataFolder + "temp.m3u";
    try {
        ReplaceFileContent(playlist, list);
    } catch (const std::exception& e) {
        if (TLibraryServicePoint* sp = ServicePoint()) {
            TKLog::Add(sp->Log(), "Unable to write file : " + playlist + " [" + e.what() + "]", llError);
            sp->CheckErrors();
        }
        return;
    }
    if (OpenWith)
        OpenWith(playlist);
    else
        ShellExecEx(playlist);
    reject();
}

} // namespace sv
