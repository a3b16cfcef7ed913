#pragma once
// What the editor's property pages have in common: a page built from its
// dialog template (ids, captions and positions in dialog units), controls
// found by id, the configuration singleton, the page's modified mark, and
// an initialisation that runs once, when the page is first shown. Change
// notifications that arise while the page fills its own controls are not
// acted on.

#include "common/Configuration.h"
#include "tray/Log.h"
#include "tray/MessageDialog.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace configure {

// Dialog units of the templates' 8-point font, in pixels.
int DialogX(int units);
int DialogY(int units);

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
    QLineEdit* Edit(int id) const;
    QCheckBox* Check(int id) const;
    QRadioButton* Radio(int id) const;
    QPushButton* Button(int id) const;

protected:
    virtual bool OnInitDialog() = 0;
    void showEvent(QShowEvent* event) override;

    // `limit` 0: no limit.
    QLineEdit* AddEdit(int id, int x, int y, int w, int h, int limit,
                       std::function<void()> onChange);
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

    CConfiguration* Config() const { return m_config; }
    static CLog& Log() { return *CLog::GetInstance(); }

private:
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
    CConfiguration* m_config;
};

} // namespace configure
