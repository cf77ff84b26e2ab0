// The jukebox: albums as cover icons, filtered by artist.
#include "app/tools/jukebox_dlg.h"

#include "app/library/fdb.h"
#include "app/library/library_tree.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/cover_picture.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "app/shared/window_placement.h"
#include "app/tools/bitmap_resize.h"
#include "common/klog.h"
#include "components/core/memory_stream.h"
#include "components/core/shell.h"
#include "components/graphics/jpeg_reader.h"
#include "ui_jukebox_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStringList>
#include <QStringListModel>
#include <QThread>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace sv {

namespace {

constexpr int kCollectMs = 50;
constexpr int kDataRole = Qt::UserRole;
constexpr int kHintMargin = 32; // the hint's own border and padding, and a little air
// Albums listed between two turns of the event loop: each item is fresh memory and a row the
// view is told of.
constexpr int kListSliceItems = 512;
// Rows the view lays out at a time: a whole large library's rows at once would hold the window.
constexpr int kLayoutBatchItems = 1024;

std::string folderWithSlash(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

QIcon makePlaceholder()
{
    QPixmap pixmap(kJukeboxIconSize, kJukeboxIconSize);
    pixmap.fill(QColor(0x40, 0x40, 0x48));
    QPainter painter(&pixmap);
    painter.setPen(QColor(0xc0, 0xc0, 0xc8));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPoint(24, 24), 18, 18);
    painter.drawEllipse(QPoint(24, 24), 4, 4);
    return QIcon(pixmap);
}

// An album of the list: its hint is made when the view asks for it, not for every album at once.
class AlbumItem : public QListWidgetItem
{
public:
    AlbumItem(const QIcon& icon, const QString& caption, const Tjukeboxdlg& dlg, const LibraryNode& album)
        : QListWidgetItem(icon, caption), dlg_(dlg), album_(album)
    {
    }
    QVariant data(int role) const override
    {
        if (role == Qt::ToolTipRole) return dlg_.Hint(album_);
        return QListWidgetItem::data(role);
    }

private:
    const Tjukeboxdlg& dlg_;
    const LibraryNode& album_;
};

} // namespace

QImage LoadJukeboxIcon(const std::string& coverPath)
{
    const auto bytes = ReadFileBounded(coverPath, kMaxCoverFileBytes);
    if (!bytes || bytes->empty()) return {};
    try {
        TMemoryStream stream;
        stream.Write(bytes->data(), static_cast<std::int64_t>(bytes->size()));
        stream.SetPosition(0);
        TCustomBitmap32 bitmap;
        bitmap.Assign(ReadJpegPictureForBox(stream, kJukeboxIconSize, kJukeboxIconSize, true));
        TBitmapResize::Resize(bitmap, kJukeboxIconSize, false, kJukeboxIconSize);
        if (bitmap.Width() != kJukeboxIconSize || bitmap.Height() != kJukeboxIconSize) return {};
        QImage icon(kJukeboxIconSize, kJukeboxIconSize, QImage::Format_ARGB32);
        for (int y = 0; y < kJukeboxIconSize; ++y)
            std::memcpy(icon.scanLine(y), bitmap.ScanLine(y), kJukeboxIconSize * sizeof(TColor32));
        return icon;
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

// --- Loader -----------------------------------------------------------------------------------

JukeboxCoverLoader::~JukeboxCoverLoader()
{
    Stop();
}

void JukeboxCoverLoader::Stop()
{
    if (state_) state_->stop = true;
    // A loader inside a look at a mount that stops answering would hold whoever waits for it:
    // it owns its state and its list, and ends on its own.
    if (thread_.joinable()) thread_.detach();
    state_.reset();
}

void JukeboxCoverLoader::Start(std::vector<std::pair<int, std::string>> covers)
{
    Stop();
    state_ = std::make_shared<State>();
    thread_ = std::thread([state = state_, covers = std::move(covers)] {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& [item, path] : covers) {
            if (state->stop) break;
            if (!FileExists(path)) continue;
            found.emplace_back(item, path);
            std::lock_guard lock(state->mutex);
            state->taken.found.push_back(item);
        }
        for (const auto& [item, path] : found) {
            if (state->stop) break;
            QImage icon = LoadJukeboxIcon(path);
            if (icon.isNull()) continue;
            std::lock_guard lock(state->mutex);
            state->taken.done.push_back({item, std::move(icon)});
        }
        state->finished = true;
    });
}

JukeboxCoverLoader::Taken JukeboxCoverLoader::Take()
{
    Taken taken;
    if (!state_) return taken;
    std::lock_guard lock(state_->mutex);
    std::swap(taken, state_->taken);
    return taken;
}

// --- Dialog -----------------------------------------------------------------------------------

Tjukeboxdlg::Tjukeboxdlg(QWidget* parent, TLibraryServicePoint& servicePoint, PlayAlbum play)
    : QDialog(parent), jukebox_ts(this), ui_(std::make_unique<Ui::JukeboxDlg>()), sp_(servicePoint),
      play_(std::move(play))
{
    ui_->setupUi(this);
    artist_cmb = ui_->artist_cmb;
    lst = ui_->lst;
    play_btn = ui_->play_btn;
    placeholder = makePlaceholder();
    lst->setIconSize(QSize(kJukeboxIconSize, kJukeboxIconSize));
    // The albums are listed in caption order already: a sorting list would move each item it is
    // given, and sort every one again.
    lst->setSortingEnabled(false);
    lst->setUniformItemSizes(true);
    lst->setLayoutMode(QListView::Batched);
    lst->setBatchSize(kLayoutBatchItems);
    artists_ = new QStringListModel(this);
    artist_cmb->setModel(artists_);
    // Its width comes from the layout: measuring every artist's name would hold the window.
    artist_cmb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    if (auto* view = qobject_cast<QListView*>(artist_cmb->view())) view->setUniformItemSizes(true);
    jukebox_ts.SetItems({"Artist", "Album", "Songs"});
    jukebox_ts.Loaded();
    collect_ = new QTimer(this);
    collect_->setInterval(kCollectMs);
    connect(collect_, &QTimer::timeout, this, [this] { collectCovers(); });
    connect(artist_cmb, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { guarded([&] { Fill(text.toStdString()); }); });
    connect(play_btn, &QPushButton::clicked, this, [this] { guarded([this] { PlayClick(); }); });
    connect(lst, &QListWidget::itemDoubleClicked, this, [this] { guarded([this] { PlayClick(); }); });
}

Tjukeboxdlg::~Tjukeboxdlg()
{
    loader_.Stop();
}

void Tjukeboxdlg::guarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        TKLog::Add(sp_.Log(), e.what(), llError);
        sp_.CheckErrors();
    }
}

bool Tjukeboxdlg::Execute()
{
    const LibraryTree& tree = sp_.Tree();
    QStringList artists;
    RunBesideEventLoop(
        [&] {
            artists.reserve(static_cast<qsizetype>(tree.Artists().size()) + 1);
            artists << QString();
            for (const auto& artist : tree.Artists())
                artists << QString::fromStdString(artist->text);
        },
        TurnWithoutUserInput);
    {
        const QSignalBlocker block(artist_cmb);
        artists_->setStringList(artists);
        artist_cmb->setCurrentIndex(0);
    }
    Fill(std::string());
    const bool ok = exec() == QDialog::Accepted;
    loader_.Stop();
    collect_->stop();
    clearList();
    return ok;
}

void Tjukeboxdlg::clearList()
{
    lst->clear();
    albums_.clear();
    captions_.clear();
    items_.clear();
}

void Tjukeboxdlg::addItem(int id)
{
    const auto at = static_cast<std::size_t>(id);
    auto* item = new AlbumItem(placeholder, captions_[at], *this, *albums_[at]);
    item->setData(kDataRole, id);
    items_[at] = item;
    lst->addItem(item);
}

void Tjukeboxdlg::Fill(const std::string& artist)
{
    loader_.Stop();
    collect_->stop();
    clearList();
    coversOnly_ = ReadSetting("JukeboxCoversOnly") == "1";
    // The albums are gathered and put in caption order on a thread, the event loop turning
    // without user input: a large library's walk, its captions and their order are fresh memory
    // and work for every album. The list shows them as the view sorts (case-sensitive, by
    // UTF-16 unit), albums of one caption in tree order.
    const LibraryTree& tree = sp_.Tree();
    const TFDB& fdb = sp_.FDB();
    std::vector<std::pair<int, std::string>> covers;
    RunBesideEventLoop(
        [&] {
            std::vector<const LibraryNode*> nodes;
            std::vector<QString> captions;
            std::vector<std::string> coverPaths;
            for (const auto& artistNode : tree.Artists()) {
                if (!artist.empty() && artistNode->text != artist) continue;
                for (const auto& album : artistNode->children) {
                    if (album->children.empty()) continue;
                    const int index = album->children.front()->data;
                    if (index < 0 || index >= fdb.Count()) continue;
                    nodes.push_back(album.get());
                    captions.push_back(QString::fromStdString(album->text));
                    coverPaths.push_back(folderWithSlash(fdb.GetPath(index)) + kCoverFileName);
                }
            }
            std::vector<std::size_t> order(nodes.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return captions[a] < captions[b]; });
            albums_.reserve(order.size());
            captions_.reserve(order.size());
            covers.reserve(order.size());
            for (const std::size_t i : order) {
                covers.emplace_back(static_cast<int>(albums_.size()), std::move(coverPaths[i]));
                albums_.push_back(nodes[i]);
                captions_.push_back(std::move(captions[i]));
            }
            items_.assign(albums_.size(), nullptr);
        },
        TurnWithoutUserInput);
    // Without "JukeboxCoversOnly" every album is listed now; with it, each album as the loader
    // finds its cover (collectCovers), in the same order.
    if (!coversOnly_)
        for (int id = 0; id < static_cast<int>(albums_.size()); ++id) {
            if (id > 0 && id % kListSliceItems == 0) TurnWithoutUserInput();
            addItem(id);
        }
    if (!covers.empty()) {
        loader_.Start(std::move(covers));
        collect_->start();
    }
}

void Tjukeboxdlg::collectCovers()
{
    const bool finished = !loader_.Running();
    const JukeboxCoverLoader::Taken taken = loader_.Take();
    if (coversOnly_)
        for (const int id : taken.found)
            if (id >= 0 && static_cast<std::size_t>(id) < items_.size() &&
                items_[static_cast<std::size_t>(id)] == nullptr)
                addItem(id);
    for (const auto& d : taken.done) {
        if (d.item < 0 || static_cast<std::size_t>(d.item) >= items_.size()) continue;
        if (QListWidgetItem* item = items_[static_cast<std::size_t>(d.item)])
            item->setIcon(QIcon(QPixmap::fromImage(d.icon)));
    }
    if (finished) collect_->stop();
}

void Tjukeboxdlg::WaitForCovers()
{
    while (loader_.Running()) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
    collectCovers();
}

const LibraryNode* Tjukeboxdlg::albumOf(const QListWidgetItem* item) const
{
    if (item == nullptr) return nullptr;
    const int id = item->data(kDataRole).toInt();
    if (id < 0 || id >= static_cast<int>(albums_.size())) return nullptr;
    return albums_[static_cast<std::size_t>(id)];
}

void Tjukeboxdlg::PlayClick()
{
    const LibraryNode* album = albumOf(lst->currentItem());
    if (album == nullptr || album->children.empty() || !play_) return;
    play_(album->children.front().get());
}

QString Tjukeboxdlg::Hint(const LibraryNode& album) const
{
    const auto tr = [this](const char* english) {
        return QString::fromStdString(jukebox_ts.GetText(english));
    };
    QStringList lines;
    lines << tr("Artist") + " : " + QString::fromStdString(album.parent ? album.parent->text : std::string());
    lines << tr("Album") + " : " + QString::fromStdString(album.text);
    lines << tr("Songs") + " : " + QString::number(album.children.size());
    lines << QStringLiteral("-----------");
    lines << QString();
    int number = 0;
    for (const auto& song : album.children)
        lines << QString::asprintf("#%.2d - ", ++number) + QString::fromStdString(song->text);
    // A long title or a long album would make a hint larger than the screen, cut at its edges;
    // and a hint that cannot fit beside the pointer is moved under it and vanishes at once. Half
    // the screen always fits on one side of the pointer.
    const QScreen* screen = lst->screen();
    if (screen == nullptr) return lines.join(QLatin1Char('\n'));
    const QSize room = screen->availableGeometry().size() / 2 - QSize(kHintMargin, kHintMargin);
    return FitLinesInto(lines, QFontMetrics(QToolTip::font()), room).join(QLatin1Char('\n'));
}

} // namespace sv
