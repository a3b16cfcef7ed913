/*
 * Gives each editor page its controls, laid out in dialog units and found again by template id,
 * and guards its edits. Place registers each control under its id and writes the id into the
 * object name, so IdOf can read it back. Change and click handlers check m_filling, which Filling
 * sets while the page writes its own controls. Edit texts pass Admit before the page's handler
 * runs and are then recorded by Accepted as the text to restore.
 */
#include "configure/EditorPage.h"

#include "configure/EditorDialogs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace configure {

CEditorPage::CEditorPage(int templateId, const char* caption, int width, int height)
    : m_templateId(templateId), m_config(CConfiguration::GetInstance()) {
    setWindowTitle(QString::fromLatin1(caption));
    setFixedSize(DluX(width), DluY(height));
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
}

CEditorPage::~CEditorPage() = default;

QString CEditorPage::Caption() const {
    return windowTitle();
}

void CEditorPage::EnsureInitialised() {
    if (m_initialised)
        return;
    // The mark is set before OnInitDialog runs, so a show or call made from inside it does not
    // start a second initialisation; OnInitDialog's result is not used.
    m_initialised = true;
    OnInitDialog();
}

void CEditorPage::showEvent(QShowEvent* event) {
    EnsureInitialised();
    QWidget::showEvent(event);
}

QWidget* CEditorPage::Item(int id) const {
    auto found = m_items.find(id);
    return found == m_items.end() ? nullptr : found->second;
}

// Reads back the id Place wrote into the object name: a name of 1060 gives 1060, and a widget that
// Place gave no id has no number and gives 0.
int CEditorPage::IdOf(const QWidget* widget) {
    if (!widget)
        return 0;
    bool number = false;
    const int id = widget->objectName().toInt(&number);
    return number ? id : 0;
}

QLineEdit* CEditorPage::Edit(int id) const {
    return qobject_cast<QLineEdit*>(Item(id));
}

QCheckBox* CEditorPage::Check(int id) const {
    return qobject_cast<QCheckBox*>(Item(id));
}

QRadioButton* CEditorPage::Radio(int id) const {
    return qobject_cast<QRadioButton*>(Item(id));
}

QPushButton* CEditorPage::Button(int id) const {
    return qobject_cast<QPushButton*>(Item(id));
}

void CEditorPage::Place(QWidget* widget, int id, int x, int y, int w, int h) {
    widget->setGeometry(DluX(x), DluY(y), DluX(w), DluY(h));
    // Id 0 marks labels and groups, which are never looked up; a repeated id replaces the earlier
    // control in the map.
    if (id != 0) {
        widget->setObjectName(QString::number(id));
        m_items[id] = widget;
    }
}

// The layouts were measured for a narrower font than the desktop's: a
// caption that would be cut grows, right-aligned ones to the left.
void CEditorPage::Fit(QWidget* widget, bool growLeft) {
    const int wanted = widget->sizeHint().width();
    QRect place = widget->geometry();
    if (wanted <= place.width())
        return;
    // Growing left moves the left edge to the right edge less the wanted width, but never past the
    // page's left side.
    if (growLeft)
        place.setLeft(std::max(0, place.right() - wanted));
    else
        place.setWidth(wanted);
    widget->setGeometry(place);
}

QLineEdit* CEditorPage::AddEdit(int id, int x, int y, int w, int h, int limit,
                                std::function<void()> onChange, Holds holds) {
    auto* edit = new QLineEdit(this);
    // A setting's limit is the page's to keep, with a word to the user: the
    // edit's own limit would cut a longer paste without one.
    if (limit > 0 && holds == Holds::Free)
        edit->setMaxLength(limit);
    Place(edit, id, x, y, w, h);
    // Every edit, Setting or Free, gets a rule; ShowText and the change handler look it up by the
    // edit.
    m_editRules[edit] = EditRule{limit, holds, QString()};
    connect(edit, &QLineEdit::textChanged, this, [this, edit, onChange] {
        EditRule& rule = m_editRules[edit];
        // During a fill the text is taken as it is, with no check and no page handler, but it is
        // still recorded as shown.
        if (!m_filling && !Admit(edit, rule))
            return;
        // Recorded only after Admit, so shown stays the last good text that a refused change is
        // undone to.
        Accepted(edit, rule);
        if (!m_filling && onChange)
            onChange();
    });
    return edit;
}

bool CEditorPage::IsSingleLine(const QString& text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
}

bool CEditorPage::Admit(QLineEdit* edit, EditRule& rule) {
    if (rule.holds != Holds::Setting)
        return true;
    std::string why;
    // The file could carry a tab or a line break, but no setting edited
    // here means one: a host or a folder with a line break only fails the
    // client's every run later.
    if (!IsSingleLine(edit->text())) {
        why = "The text holds a control character (a tab or a line break, for instance), which "
              "this one-line field does not take; the field keeps its value.";
    } else if (rule.limit > 0 && ToModel(edit->text()).size() > static_cast<size_t>(rule.limit)) {
        // Counted in UTF-8 bytes: with a limit of 3, é1 (three bytes) passes and é12 (four bytes)
        // is refused.
        why = "The text is longer than this field holds (" + std::to_string(rule.limit) +
              " bytes, where an accented letter takes two and other signs up to four); the "
              "field keeps its value.";
    }
    if (why.empty())
        return true;
    // The undo goes through a fill, so the textChanged it raises records the old text again
    // without running Admit or the page's handler. The cursor goes back where it was, or to the
    // end if the old text is shorter.
    const int cursor = edit->cursorPosition();
    Filling([&] { edit->setText(rule.shown); });
    edit->setCursorPosition(std::min(cursor, static_cast<int>(rule.shown.size())));
    Log().Error("A change of field [%d] was refused", IdOf(edit));
    Prompts().Message(why, kAppTitle);
    return false;
}

// Records the text as the one to restore. For a Free edit with a limit, it raises the edit's
// maximum to the text's length, so a limit of 3 and a text of 1234 give a maximum of 4.
void CEditorPage::Accepted(QLineEdit* edit, EditRule& rule) {
    rule.shown = edit->text();
    // A longer text that the file brought in is shown whole.
    if (rule.limit > 0 && rule.holds == Holds::Free)
        edit->setMaxLength(std::max(rule.limit, static_cast<int>(rule.shown.size())));
}

void CEditorPage::ShowText(int id, const QString& text) {
    QLineEdit* edit = Edit(id);
    EditRule& rule = m_editRules[edit];
    // The maximum is raised before setText, which would otherwise cut a longer text.
    if (rule.limit > 0 && rule.holds == Holds::Free)
        edit->setMaxLength(std::max(rule.limit, static_cast<int>(text.size())));
    Filling([&] { edit->setText(text); });
    // Called directly as well, so the rule is recorded even when setText raises no textChanged.
    Accepted(edit, rule);
}

QString CEditorPage::FromModel(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string CEditorPage::ToModel(const QString& text) {
    return text.toUtf8().toStdString();
}

void CEditorPage::SetTabOrder(std::initializer_list<int> ids) {
    QWidget* previous = nullptr;
    // An id with no control breaks the chain: the control after it is not linked to those before
    // it.
    for (int id : ids) {
        QWidget* widget = Item(id);
        if (previous && widget)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

template <class Box>
Box* CEditorPage::AddClickable(int id, const char* text, int x, int y, int w, int h,
                               std::function<void()> onClick) {
    auto* box = new Box(QString::fromLatin1(text), this);
    Place(box, id, x, y, w, h);
    Fit(box, false);
    // The handler is skipped while the page fills, so a box the page sets itself runs no click
    // handler.
    if (onClick)
        connect(box, &Box::clicked, this, [this, onClick] {
            if (!m_filling)
                onClick();
        });
    return box;
}

QCheckBox* CEditorPage::AddCheck(int id, const char* text, int x, int y, int w, int h,
                                 std::function<void()> onClick) {
    return AddClickable<QCheckBox>(id, text, x, y, w, h, std::move(onClick));
}

QRadioButton* CEditorPage::AddRadio(int id, const char* text, int x, int y, int w, int h,
                                    std::function<void()> onClick) {
    auto* radio = AddClickable<QRadioButton>(id, text, x, y, w, h, std::move(onClick));
    // The page decides which radio is on, also "neither".
    radio->setAutoExclusive(false);
    return radio;
}

QPushButton* CEditorPage::AddButton(int id, const char* text, int x, int y, int w, int h,
                                    std::function<void()> onClick) {
    auto* button = new QPushButton(QString::fromLatin1(text), this);
    // Enter does nothing on the editor's pages.
    button->setAutoDefault(false);
    Place(button, id, x, y, w, h);
    if (onClick)
        connect(button, &QPushButton::clicked, this, [onClick] { onClick(); });
    return button;
}

QLabel* CEditorPage::AddLabel(const char* text, int x, int y, int w, int h, bool right) {
    auto* label = new QLabel(QString::fromLatin1(text), this);
    // Labels taller than one 10-unit line wrap; one-line labels are widened to fit their text
    // instead.
    label->setWordWrap(h > 10);
    if (right)
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Place(label, 0, x, y, w, h);
    if (h <= 10)
        Fit(label, right);
    return label;
}

QGroupBox* CEditorPage::AddGroup(const char* text, int x, int y, int w, int h) {
    auto* group = new QGroupBox(QString::fromLatin1(text), this);
    Place(group, 0, x, y, w, h);
    // Lowered beneath its sibling controls so the frame is drawn behind the controls it encloses,
    // whatever order they were added in.
    group->lower();
    return group;
}

void CEditorPage::Filling(const std::function<void()>& fill) {
    // The earlier state is restored rather than cleared, so a fill nested inside another leaves
    // the outer one still filling.
    const bool was = m_filling;
    m_filling = true;
    fill();
    m_filling = was;
}

} // namespace configure
