// Starting the external disc-burning program once per project file.
#include "app/tools/dwcd_dlg.h"

#include "app/desktop/widget_utils.h"
#include "app/shared/library_service_point.h"
#include "common/klog.h"
#include "components/core/settings_store.h"

#include "ui_dwcd_dlg.h"

#include <QFile>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {

namespace {

// The timer checks once a second whether the last run ended and starts the next one.
constexpr int kTickMs = 1000;
constexpr const char* kBurnerKey = "Software\\ZEB";

bool isExecutableFile(const std::string& path)
{
    struct stat st
    {
    };
    // An empty path is rejected before stat; otherwise the path must be a regular file that the
    // current process may execute.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string ReadBurnerValue(const std::string& valueName, const std::string& exeName)
{
    std::string value;
    try {
        // A settings read that raises gives an empty path, as does an empty value.
        value = SettingsStore::CurrentUser().ReadString(kBurnerKey, valueName);
    } catch (const std::exception&) {
        return {};
    }
    if (value.empty()) return {};
    // A value that names an executable file is used as is; otherwise it is taken as a folder, so
    // "/opt/burner" becomes "/opt/burner/" + exeName.
    if (isExecutableFile(value)) return value;
    std::string folder = value;
    // value is not empty here, so back() is valid.
    if (folder.back() != '/') folder += '/';
    const std::string candidate = folder + exeName;
    return isExecutableFile(candidate) ? candidate : std::string();
}

std::string GetDiscwrightPath()
{
    std::string path = ReadBurnerValue("DiscwrightCD", kBurnerExeName);
    // The second value name is read only when the first gives no executable.
    if (path.empty()) path = ReadBurnerValue("Discwright", kBurnerExeName);
    return path;
}

std::vector<std::string> BurnerArguments(const std::string& dataFolder, const std::string& baseName, int k,
                                         bool audioMode, bool isoOnly)
{
    // For dataFolder "/d/", baseName "cd" and k 0, stem is "/d/cd_0", giving "/datafl" and
    // "/d/cd_0.dwc", plus "/isoonly=/d/cd_0.iso" when isoOnly.
    const std::string stem = dataFolder + baseName + "_" + std::to_string(k);
    std::vector<std::string> args{audioMode ? "/cdaudio" : "/datafl", stem + ".dwc"};
    if (isoOnly) args.push_back("/isoonly=" + stem + ".iso");
    return args;
}

TDWCDDlg::TDWCDDlg(QWidget* parent)
    : QDialog(parent), tmr(new QTimer(this)), ui_(std::make_unique<Ui::TDWCDDlg>())
{
    ui_->setupUi(this);
    tmr->setObjectName("tmr");
    tmr->setInterval(kTickMs);
    connect(tmr, &QTimer::timeout, this, [this] { tmrTimer(); });
    connect(ui_->cancel_btn, &QPushButton::clicked, this, [this] { reject(); });
}

TDWCDDlg::~TDWCDDlg() = default;

bool TDWCDDlg::Execute()
{
    program_ = GetDiscwrightPath();
    if (program_.empty() || FileCount < 1 || BaseName.empty()) return false;
    ui_->prog->setRange(0, FileCount);
    ui_->prog->setValue(0);
    // Current counts the runs started so far; resetting it and the process id starts the sequence
    // at the first file.
    Current = 0;
    runningPid_ = 0;
    CentreOverShownOwner(this);
    tmr->start();
    const bool ok = exec() == QDialog::Accepted;
    tmr->stop();
    Launching = false;
    return ok;
}

bool TDWCDDlg::IsBurnerRunning() const
{
    // The started program is detached (its parent is no longer us), so it is reaped by the
    // system once it ends and the id stops answering.
    if (runningPid_ <= 0 || ::kill(runningPid_, 0) != 0) return false;
    // Where nobody reaps it, an ended program lingers as a zombie: that counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(runningPid_));
    // A process whose status cannot be read is counted as running.
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.read(512);
    // The state letter follows the last ')' and one space: in "42 (burn) Z 1" it sits at close +
    // 2. The last ')' is taken because the command name may itself hold one.
    const auto close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'Z';
}

void TDWCDDlg::tmrTimer()
{
    // Nothing happens while a run is still going, so two runs never overlap.
    if (IsBurnerRunning() || Launching) return;
    // Current equals FileCount only once the last run was started, so the dialog is accepted after
    // that run has ended too.
    if (Current == FileCount) {
        tmr->stop();
        accept();
        return;
    }
    ++Current;
    ui_->prog->setValue(Current);
    const int n = Current;
    // The launch is queued to run after this timer slot returns; run n gets project file n - 1, so
    // FileCount 2 starts files 0 and then 1.
    QMetaObject::invokeMethod(
        this, [this, n] { LaunchBurner(n); }, Qt::QueuedConnection);
}

void TDWCDDlg::LaunchBurner(int n)
{
    Launching = true;
    QStringList args;
    for (const std::string& arg : BurnerArguments(DataFolder, BaseName, n - 1, AudioMode, IsoOnly))
        args << QString::fromStdString(arg);
    // On a failed start pid is unused and runningPid_ becomes 0, so IsBurnerRunning answers false
    // and the next tick moves to the next file.
    qint64 pid = 0;
    // A program that does not start is not reported: the sequence goes on at the next tick.
    if (QProcess::startDetached(QString::fromStdString(program_), args, QString(), &pid))
        runningPid_ = static_cast<pid_t>(pid);
    else
        runningPid_ = 0;
    Launching = false;
}

} // namespace sv
