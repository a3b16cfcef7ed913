#pragma once
// What the editor's property pages have in common: a page built from its
// dialog template (ids, captions and positions in dialog units), controls
// found by id, the configuration singleton, the page's modified mark, and
// an initialisation that runs once, when the page is first shown. Change
// notifications that arise while the page fills its own controls are not
// acted on.
//
// The model holds texts as UTF-8, the encoding the client reads the file
// in, and an edit shows and stores exactly that. An edit bound to a setting
// is one line: it takes no more bytes than its limit and no control
// character, tab and line break included. A change that breaks either is
// undone at once and the user is told, so the field always shows what the
// model holds and nothing is cut without a word. A text the file brought
// in longer than the limit is shown whole and kept as it is (the editor's
// model keeps such texts whole) until the user changes it; the change must
// then fit.

#include "common/Configuration.h"
#include "tray/Log.h"
#include "tray/MessageDialog.h"

#include <QWidget>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace configure {

class CEditorPage : public QWidget {
public:
    CEditorPage(int templateId, const char* caption, int width, int height);
    ~CEditorPage() override;

    int TemplateId() const { return m_templateId; }
    QString Caption() const;

    // Runs OnInitDialog the first time; later calls do nothing.
    void EnsureInitialised();
    bool IsInitialised() const { return m_initialised; }

    // The page's changed mark, which only a sheet that applies its pages
    // would look at.
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified = true) { m_modified = modified; }

    QWidget* Item(int id) const;
    // The template id of one of the page's controls; 0 for any other widget.
    static int IdOf(const QWidget* widget);
    QLineEdit* Edit(int id) const;
    QCheckBox* Check(int id) const;
    QRadioButton* Radio(int id) const;
    QPushButton* Button(int id) const;

protected:
    virtual bool OnInitDialog() = 0;
    void showEvent(QShowEvent* event) override;

    // What an edit takes.
    enum class Holds {
        Setting, // a model text: at most `limit` bytes, one line, no control character
        Free,    // anything typed, up to `limit` characters (the page keeps it)
    };
    // `limit` 0: no limit.
    QLineEdit* AddEdit(int id, int x, int y, int w, int h, int limit,
                       std::function<void()> onChange, Holds holds = Holds::Setting);
    QCheckBox* AddCheck(int id, const char* text, int x, int y, int w, int h,
                        std::function<void()> onClick);
    QRadioButton* AddRadio(int id, const char* text, int x, int y, int w, int h,
                           std::function<void()> onClick);
    QPushButton* AddButton(int id, const char* text, int x, int y, int w, int h,
                           std::function<void()> onClick);
    QLabel* AddLabel(const char* text, int x, int y, int w, int h, bool right = false);
    QGroupBox* AddGroup(const char* text, int x, int y, int w, int h);

    // Runs `fill` with the controls' notifications not acted on.
    void Filling(const std::function<void()>& fill);
    bool IsFilling() const { return m_filling; }
    // Shows a text in an edit whole, as a fill (no change handler runs).
    void ShowText(int id, const QString& text);
    void ShowText(int id, const std::string& modelText) { ShowText(id, FromModel(modelText)); }

    // Model texts are UTF-8.
    static QString FromModel(const std::string& text);
    static std::string ToModel(const QString& text);

    // The controls' order for the Tab key, as the template lists them.
    void SetTabOrder(std::initializer_list<int> ids);

    CConfiguration* Config() const { return m_config; }
    static CLog& Log() { return *CLog::GetInstance(); }

private:
    struct EditRule {
        int limit;
        Holds holds;
        QString shown; // the text last accepted or filled in
    };
    // Undoes a change the edit may not take and says why; false then.
    bool Admit(QLineEdit* edit, EditRule& rule);
    // No control character, no line or paragraph separator.
    static bool IsSingleLine(const QString& text);
    void Accepted(QLineEdit* edit, EditRule& rule);

    void Place(QWidget* widget, int id, int x, int y, int w, int h);
    static void Fit(QWidget* widget, bool growLeft);
    template <class Box>
    Box* AddClickable(int id, const char* text, int x, int y, int w, int h,
                      std::function<void()> onClick);

    int m_templateId;
    bool m_initialised = false;
    bool m_modified = false;
    bool m_filling = false;
    std::map<int, QWidget*> m_items;
    std::map<const QLineEdit*, EditRule> m_editRules;
    CConfiguration* m_config;
};

} // namespace configure
