// The jukebox: albums as cover icons, filtered by artist.
#include "app/tools/jukebox_dlg.h"

#include "app/library/fdb.h"
#include "app/library/library_tree.h"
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
#include <QThread>
#include <QTimer>
#include <QToolTip>

#include <cstring>

namespace sv {

namespace {

constexpr int kCollectMs = 50;
constexpr int kDataRole = Qt::UserRole;
constexpr int kHintMargin = 32; // the hint's own border and padding, and a little air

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
    if (thread_.joinable()) thread_.join();
    state_.reset();
}

void JukeboxCoverLoader::Start(std::vector<std::pair<int, std::string>> covers)
{
    Stop();
    state_ = std::make_shared<State>();
    thread_ = std::thread([state = state_, covers = std::move(covers)] {
        for (const auto& [item, path] : covers) {
            if (state->stop) break;
            QImage icon = LoadJukeboxIcon(path);
            if (icon.isNull()) continue;
            std::lock_guard lock(state->mutex);
            state->done.push_back({item, std::move(icon)});
        }
        state->finished = true;
    });
}

std::vector<JukeboxCoverLoader::Done> JukeboxCoverLoader::Take()
{
    std::vector<Done> done;
    if (!state_) return done;
    std::lock_guard lock(state_->mutex);
    done.swap(state_->done);
    return done;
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
    lst->setSortingEnabled(true);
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
    {
        const QSignalBlocker block(artist_cmb);
        artist_cmb->clear();
        artist_cmb->addItem(QString());
        for (const auto& artist : sp_.Tree().Artists())
            artist_cmb->addItem(QString::fromStdString(artist->text));
        artist_cmb->setCurrentIndex(0);
    }
    Fill(std::string());
    const bool ok = exec() == QDialog::Accepted;
    loader_.Stop();
    collect_->stop();
    lst->clear();
    albums_.clear();
    return ok;
}

void Tjukeboxdlg::Fill(const std::string& artist)
{
    loader_.Stop();
    collect_->stop();
    lst->clear();
    albums_.clear();
    const bool coversOnly = ReadSetting("JukeboxCoversOnly") == "1";
    std::vector<std::pair<int, std::string>> covers;
    lst->setSortingEnabled(false);
    for (const auto& artistNode : sp_.Tree().Artists()) {
        if (!artist.empty() && artistNode->text != artist) continue;
        for (const auto& album : artistNode->children) {
            if (album->children.empty()) continue;
            const int index = album->children.front()->data;
            if (index < 0 || index >= sp_.FDB().Count()) continue;
            const std::string coverPath = folderWithSlash(sp_.FDB().GetPath(index)) + kCoverFileName;
            const bool hasCover = FileExists(coverPath);
            if (coversOnly && !hasCover) continue;
            const int id = static_cast<int>(albums_.size());
            albums_.push_back(album.get());
            auto* item = new QListWidgetItem(placeholder, QString::fromStdString(album->text));
            item->setData(kDataRole, id);
            item->setToolTip(Hint(*album));
            lst->addItem(item);
            if (hasCover) covers.emplace_back(id, coverPath);
        }
    }
    lst->setSortingEnabled(true);
    lst->sortItems();
    if (!covers.empty()) {
        loader_.Start(std::move(covers));
        collect_->start();
    }
}

void Tjukeboxdlg::collectCovers()
{
    const bool finished = !loader_.Running();
    const auto done = loader_.Take();
    if (!done.empty()) {
        for (int row = 0; row < lst->count(); ++row) {
            QListWidgetItem* item = lst->item(row);
            const int id = item->data(kDataRole).toInt();
            for (const auto& d : done)
                if (d.item == id) item->setIcon(QIcon(QPixmap::fromImage(d.icon)));
        }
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
