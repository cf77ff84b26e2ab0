// The library listing.
#include "app/tools/lister_dlg.h"

#include "app/desktop/folder_walk.h"
#include "app/library/fdb.h"
#include "app/library/library_file.h"
#include "app/library/library_tree.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "app/shared/window_placement.h"
#include "common/klog.h"
#include "components/core/ansi_strings.h"
#include "components/core/safe_file.h"
#include "components/visual/prompt_service.h"

#include "ui_lister_dlg.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace sv {

namespace {
// The type values are the type combo's indexes and index kFilters and kExtensions; the callers
// below read any index other than kTypeCsv as plain, so an unexpected index never reaches past
// either array.
constexpr int kTypePlain = 0;
constexpr int kTypeCsv = 1;
constexpr const char* kFilters[] = {"Text files (*.txt)", "Coma Separated Values files (*.csv)"};
constexpr const char* kExtensions[] = {".txt", ".csv"};
} // namespace

namespace {

constexpr char kCsvSeparator = ';';

// Every CR and LF becomes one blank each, so "a\r\nb" turns into "a  b" with two blanks, and a CSV
// row stays on one line.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// One field of a CSV line (RFC 4180, with kCsvSeparator between fields): quoted, its quotes
// doubled, when it holds the separator or a quote.
std::string csvField(const std::string& text)
{
    // A text without the separator or a quote passes unchanged; otherwise each quote is doubled
    // inside outer quotes, so ab"c becomes "ab""c" and x;y becomes "x;y".
    if (text.find_first_of(std::string{kCsvSeparator, '"'}) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A text from the tags as a cell a spreadsheet shows as text: one that begins as a formula
// would (=, +, -, @, TAB) gets a leading apostrophe, which the spreadsheet reads as "text".
std::string csvTextField(const std::string& text)
{
    const std::string line = oneLine(text);
    // Empty text is never taken as a formula. For example, "=SUM(A1)" becomes '=SUM(A1), which
    // holds neither separator nor quote and so stays unquoted.
    const bool formula =
        !line.empty() && std::string_view("=+-@\t").find(line.front()) != std::string_view::npos;
    return csvField(formula ? "'" + line : line);
}

} // namespace

std::vector<std::string> ListLines(const LibraryTree& tree, const TFDB& fdb, int type, TKLog* log)
{
    std::vector<std::string> lines;
    // Artists, albums and songs are walked in tree order; each song's data is its index into fdb,
    // which gives the path.
    for (const auto& artist : tree.Artists())
        for (const auto& album : artist->children)
            for (const auto& song : album->children) {
                const std::string& path = fdb.GetPath(song->data);
                // Such a song is only logged and skipped, since its path would split its own line
                // in either listing type.
                if (PathBreaksLine(path)) {
                    TKLog::Add(log, LineBreakingPathMessage("Left out of the listing", path), llError);
                    continue;
                }
                // The path goes through csvField alone: it is neither flattened nor guarded with
                // an apostrophe, because paths with line breaks were already left out above.
                if (type == kTypeCsv)
                    lines.push_back(csvField(path) + kCsvSeparator + csvTextField(artist->text) +
                                    kCsvSeparator + csvTextField(album->text) + kCsvSeparator +
                                    csvTextField(song->text));
                else
                    lines.push_back(path);
            }
    return lines;
}

std::string ListingFileName(const std::string& output, int type)
{
    // Any type other than kTypeCsv gets ".txt". For example, "list" with type 1 becomes
    // "list.csv", while "list.CSV" is kept as it is.
    const std::string_view extension = kExtensions[type == kTypeCsv ? kTypeCsv : kTypePlain];
    if (EndsText(output, extension)) return output;
    return output + std::string(extension);
}

TListerDlg::TListerDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TListerDlg>())
{
    ui_->setupUi(this);
    type_cmb = ui_->type_cmb;
    output_txt = ui_->output_txt;
    Browse_btn = ui_->Browse_btn;
    create_btn = ui_->create_btn;
    close_btn = ui_->close_btn;
    connect(Browse_btn, &QPushButton::clicked, this, [this] { Browse_btnClick(); });
    // An exception from creating the listing is shown in a message box instead of leaving the
    // slot.
    connect(create_btn, &QPushButton::clicked, this, [this] {
        try {
            create_btnClick();
        } catch (const std::exception& e) {
            ShowMsgBox(this, e.what(), 0, 2);
        }
    });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
}

TListerDlg::~TListerDlg() = default;

bool TListerDlg::Execute()
{
    TLibraryServicePoint* sp = ServicePoint();
    // Also false when there is no service point.
    if (sp == nullptr || sp->Tree().Artists().empty()) return false;
    type_cmb->setCurrentIndex(kTypePlain);
    return exec() == QDialog::Accepted;
}

void TListerDlg::Browse_btnClick()
{
    const int type = type_cmb->currentIndex() == kTypeCsv ? kTypeCsv : kTypePlain;
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.parent = this;
    request.filters = {QString::fromUtf8(kFilters[type])};
    request.directory = StartFolder(ReadSetting(kLastFileFolderSetting));
    const FileAnswer answer = prompts().chooseFile(request);
    // A cancelled or empty answer leaves the output field and the remembered folder as they were.
    if (!answer.accepted || answer.files.isEmpty()) return;
    output_txt->setText(answer.files.front());
    RememberFileFolder(pathFromQt(answer.files.front()));
}

void TListerDlg::create_btnClick()
{
    TLibraryServicePoint* sp = ServicePoint();
    if (sp == nullptr) return;
    const std::string output = pathFromQt(output_txt->text());
    // The folder is everything before the last slash: "/tmp/a.txt" gives "/tmp", and "/a.txt"
    // gives an empty folder, which is checked as "/".
    const auto slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash);
    if (output.empty() || !IsFolder(folder.empty() ? "/" : folder)) {
        ShowMsgBox(this, sp->Text("Invalid output directory"), 0, 2);
        return;
    }
    const int type = type_cmb->currentIndex() == kTypeCsv ? kTypeCsv : kTypePlain;
    // The extension is added here, so the file written and later opened may be named differently
    // from the typed text.
    const std::string fileName = ListingFileName(output, type);
    // A large library's lines are fresh memory for every song, and the file a while to write
    // and sync: on a thread, the event loop turning without user input (the dialog is modal,
    // so nothing changes the library meanwhile).
    RunBesideEventLoop(
        [&] {
            std::string content;
            for (const auto& line : ListLines(sp->Tree(), sp->FDB(), type, sp->Log()))
                content += line + "\r\n";
            ReplaceFileContent(fileName, content);
        },
        TurnWithoutUserInput);
    // The file is opened only when the answer is Yes.
    if (ShowMsgBox(this, sp->Text("Done ! Do you want to open the generated file ?"), 1, 3) == kIdYes)
        OpenBesideEventLoop(OpenWith, fileName);
}

} // namespace sv
