// TLanguageChoice: the list of installed language packs, each row with its flag, the applied
// pack's second header text as a title; a click switches the program's language.
// LanguageChoiceController holds the behaviour so that a list widget placed on a form by
// other means (the settings dialog's) can be bound the same way.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QWidget>

#include <functional>

class QFrame;

namespace sv {

class TLangList;

class LanguageChoiceController : public QObject
{
    Q_OBJECT
public:
    // Owned by list; title may be null.
    LanguageChoiceController(QListWidget* list, QLabel* title);

    TLangList* LanguageList() const { return languageList_; }
    // Lists the packs of languageList and follows its switches; null empties the rows.
    void SetLanguageList(TLangList* languageList);

    // The flag image framed as a row shows it; a missing flag gives an empty 2 x 2 frame.
    static QPixmap FramedFlag(const TLangList& languageList, int row);

signals:
    void clicked();
    // A pack could not be applied (the message says why).
    void failed(const QString& message);

private:
    void ListClick(QListWidgetItem* item);

    QListWidget* list_;
    QPointer<QLabel> title_;
    TLangList* languageList_ = nullptr;
};

class TLanguageChoice : public QWidget
{
    Q_OBJECT
public:
    explicit TLanguageChoice(QWidget* parent = nullptr);

    TLangList* LanguageList() const { return controller_->LanguageList(); }
    void SetLanguageList(TLangList* languageList) { controller_->SetLanguageList(languageList); }
    QListWidget* List() const { return list_; }
    QLabel* Title() const { return title_; }

signals:
    void clicked();

private:
    QLabel* title_;
    QFrame* bevel_;
    QListWidget* list_;
    LanguageChoiceController* controller_;
};

} // namespace sv
