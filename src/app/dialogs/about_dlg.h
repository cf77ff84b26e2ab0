// TAboutDlg: the program's name and version, and the maker's mail address, site and forums.
#pragma once

#include "common/text_storage.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;

namespace Ui {
class AboutDlg;
}

namespace sv {

class TAboutDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr const char* kMakerMail = "mailto:support@pellmoor.com";
    static constexpr const char* kMakerSite = "https://www.pellmoor.com";
    static constexpr const char* kMakerForum = "https://www.pellmoor.com/forum";

    explicit TAboutDlg(QWidget* parent);
    ~TAboutDlg() override;

    // Fills the texts and shows the box; true on Ok.
    bool Execute();
    // The texts Execute shows: title is the application's name.
    void Fill(const std::string& title, const std::string& version);

    // The running program's four-part version ("1.2.3.4"); empty when it carries none.
    static std::string GetFileVersionText();

    QLabel* appname_lbl;
    QLabel* version_lbl;
    QPushButton* email_btn;
    QPushButton* web_btn;
    QPushButton* forum_btn;
    QPushButton* ok_btn;
    TTextStorage TS_about;
    // Opens the mail address, site or forums while the window answers (the main window's
    // OpenWith); without it the box starts the opener beside the event loop itself.
    std::function<void(const std::string& target)> OpenWith;

private:
    void openAddress(const char* address);

    std::unique_ptr<Ui::AboutDlg> ui_;
};

} // namespace sv
