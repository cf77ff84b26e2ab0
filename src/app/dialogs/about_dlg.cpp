// The about box.
#include "app/dialogs/about_dlg.h"

#include "app/language/qt_lang_tree.h"
#include "app/shared/beside_event_loop.h"
#include "components/core/version_info.h"
#include "ui_about_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace sv {

// The public pointers copy the generated widgets after setupUi, so callers and Fill reach the
// labels and buttons without ui_.
TAboutDlg::TAboutDlg(QWidget* parent) : QDialog(parent), TS_about(this), ui_(std::make_unique<Ui::AboutDlg>())
{
    ui_->setupUi(this);
    appname_lbl = ui_->appname_lbl;
    version_lbl = ui_->version_lbl;
    email_btn = ui_->email_btn;
    web_btn = ui_->web_btn;
    forum_btn = ui_->forum_btn;
    ok_btn = ui_->ok_btn;
    // Fill looks these captions up by exactly these texts, so a key renamed here must be renamed
    // there too.
    TS_about.SetItems({"About", "Application Name :", "Version :"});
    TS_about.Loaded();
    // Language packs reach the messages as "AboutDlg.TS_about".
    new TextStorageAnchor(this, &TS_about, QStringLiteral("TS_about"));
    // Without a window icon the box shows the style's play icon, at the same 48-pixel size.
    ui_->image->setPixmap(QApplication::windowIcon().isNull()
                              ? style()->standardIcon(QStyle::SP_MediaPlay).pixmap(48, 48)
                              : QApplication::windowIcon().pixmap(48, 48));
    connect(ok_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(email_btn, &QPushButton::clicked, this, [this] { openAddress(kMakerMail); });
    connect(web_btn, &QPushButton::clicked, this, [this] { openAddress(kMakerSite); });
    connect(forum_btn, &QPushButton::clicked, this, [this] { openAddress(kMakerForum); });
}

void TAboutDlg::openAddress(const char* address)
{
    try {
        // The OpenWith hook goes along as it is, empty unless a caller set it.
        OpenBesideEventLoop(OpenWith, address);
    } catch (const std::exception&) {
        // Nothing to open it with: the box stays as it is.
    }
}

TAboutDlg::~TAboutDlg() = default;

std::string TAboutDlg::GetFileVersionText()
{
    // A lookup that throws gives an empty text, so the box shows the "Version :" caption with
    // nothing after it.
    try {
        return ProgramVersionInfo().FileVersionText();
    } catch (const std::exception&) {
        return {};
    }
}

void TAboutDlg::Fill(const std::string& title, const std::string& version)
{
    setWindowTitle(QString::fromStdString(TS_about.GetText("About") + " " + title));
    appname_lbl->setText(QString::fromStdString(TS_about.GetText("Application Name :") + " " + title));
    version_lbl->setText(QString::fromStdString(TS_about.GetText("Version :") + " " + version));
}

bool TAboutDlg::Execute()
{
    QString title = QApplication::applicationDisplayName();
    // Only the Ok button's accept makes exec return Accepted; closing the box any other way gives
    // false.
    if (title.isEmpty()) title = QStringLiteral("Sonovault");
    Fill(title.toStdString(), GetFileVersionText());
    return exec() == QDialog::Accepted;
}

} // namespace sv
