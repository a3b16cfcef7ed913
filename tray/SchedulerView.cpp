/*
 * Builds the schedule form from a per-build table of positions in dialog units and wires every
 * control to a CSchedulerDialog that the form owns. Typed text, arrow keys, up-down clicks, day
 * clicks and buttons each go to the matching model handler. The model answers through
 * onFieldsChanged, which Refresh copies back into the controls, and through onSaveButton, which
 * shows or hides the save button. Refresh sets m_refreshing so that its own text changes are not
 * handed back to the model. Save turns the model's SaveResult into a warning, a message box or, in
 * the tray build, the end of the dialog.
 */
#include "tray/SchedulerView.h"

#include "tray/Warnings.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

using Build = CSchedulerDialog::Build;
using Edit = CSchedulerDialog::Edit;

namespace {

// Where the controls sit in each build, in dialog units.
struct Layout {
    int width, height;
    // This is the top of all six edits and the up-down controls; each time label sits 12 units
    // above it.
    int editY;
    int hourX[3];   // start, end, interval; the minute edit follows
    int minuteX[3];
    int spinX[3];
    int spinWidth[3];
    // These numbers become the controls' object names.
    int editIds[CSchedulerDialog::kEdits];
    int spinIds[3];
    int dayIds[CSchedulerDialog::kDays];
    QRect dayPlaces[CSchedulerDialog::kDays];
    QRect timingGroup, dayGroup;
};

// Any build other than Tray gets the editor table. The three-entry arrays follow Kind order:
// start, end, interval.
const Layout& LayoutOf(Build build) {
    static const Layout tray = {
        260, 183, 40, {30, 104, 179}, {50, 125, 199}, {74, 149, 221}, {11, 10, 10},
        {1034, 1035, 1036, 1037, 1047, 1049}, {1043, 1048, 1050},
        {1038, 1039, 1040, 1041, 1042, 1044, 1045},
        {QRect(30, 100, 60, 10), QRect(30, 114, 60, 10), QRect(30, 128, 60, 10),
         QRect(30, 142, 60, 10), QRect(30, 156, 60, 10), QRect(104, 99, 60, 10),
         QRect(104, 113, 60, 10)},
        QRect(7, 10, 246, 56), QRect(20, 86, 160, 86)};
    static const Layout editor = {
        371, 178, 39, {28, 107, 188}, {50, 129, 210}, {67, 147, 228}, {11, 11, 11},
        {1030, 1031, 1032, 1033, 1034, 1035}, {1036, 1037, 1038},
        {1040, 1041, 1042, 1043, 1044, 1045, 1046},
        {QRect(18, 98, 44, 10), QRect(64, 98, 48, 10), QRect(114, 98, 60, 10),
         QRect(176, 98, 54, 10), QRect(232, 98, 40, 10), QRect(18, 116, 50, 10),
         QRect(70, 116, 46, 10)},
        QRect(10, 12, 255, 52), QRect(10, 80, 264, 56)};
    return build == Build::Tray ? tray : editor;
}

// Scales x and width with DluX, and y and height with DluY.
QRect Dlu(const QRect& units) {
    return QRect(DluX(units.x()), DluY(units.y()), DluX(units.width()), DluY(units.height()));
}

} // namespace

CUpDown::CUpDown(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The up arrow is added first, so it sits on top. Each button only emits its step and leaves
    // the text to the model.
    for (int step : {1, -1}) {
        auto* arrow = new QToolButton(this);
        arrow->setArrowType(step == 1 ? Qt::UpArrow : Qt::DownArrow);
        // While held, the button repeats clicked, so the time keeps stepping.
        arrow->setAutoRepeat(true);
        // The arrows never take focus from the edit, so the hours or minutes mode chosen by
        // OnSetFocus still holds.
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        arrow->setObjectName(step == 1 ? "up" : "down");
        connect(arrow, &QToolButton::clicked, this, [this, step] { emit delta(step); });
        layout->addWidget(arrow);
    }
}

CSchedulerView::CSchedulerView(Build build, QWidget* parent)
    : QWidget(parent), m_model(std::make_unique<CSchedulerDialog>(build)) {
    const Layout& at = LayoutOf(build);
    setFixedSize(DluX(at.width), DluY(at.height));
    runModal = [](QDialog& dialog) { return dialog.exec(); };

    auto* timing = new QGroupBox("Start, End and Interval Timing", this);
    timing->setGeometry(Dlu(at.timingGroup));
    auto* days = new QGroupBox("Day of week", this);
    days->setGeometry(Dlu(at.dayGroup));

    static const char* const kTimeLabels[3] = {"Start Time", "End Time", "Interval"};
    // One validator serves all six edits. It lets in digits only, including the empty text, which
    // the model reads as 0.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    for (int kind = 0; kind < 3; ++kind) {
        auto* label = new QLabel(kTimeLabels[kind], this);
        label->setGeometry(Dlu(QRect(at.hourX[kind], at.editY - 12, 60, 10)));
        for (int part = 0; part < 2; ++part) {
            // kind * 2 + part follows the Edit order: kind 1 with part 1 gives EndMinute.
            const Edit edit = static_cast<Edit>(kind * 2 + part);
            auto* line = new QLineEdit(this);
            line->setAlignment(Qt::AlignRight);
            line->setValidator(digits);
            line->setObjectName(QString::number(at.editIds[edit]));
            line->setGeometry(Dlu(QRect(part == 0 ? at.hourX[kind] : at.minuteX[kind], at.editY, 18, 14)));
            // The view watches each edit's focus and key events; see eventFilter.
            line->installEventFilter(this);
            connect(line, &QLineEdit::textChanged, this, [this, edit](const QString& text) {
                // Text set by Refresh comes from the model and is not handed back to it.
                if (m_refreshing)
                    return;
                // The model needs the new text stored before OnChange compares and checks it.
                m_model->SetText(edit, text.toStdString());
                m_model->OnChange(edit);
            });
            m_edits[edit] = line;
        }
        auto* spin = new CUpDown(this);
        spin->setObjectName(QString::number(at.spinIds[kind]));
        spin->setGeometry(Dlu(QRect(at.spinX[kind], at.editY, at.spinWidth[kind], 14)));
        connect(spin, &CUpDown::delta, this, [this, kind](int step) {
            if (kind == CSchedulerDialog::kStart)
                m_model->StartSpinControl(step);
            else if (kind == CSchedulerDialog::kEnd)
                m_model->EndSpinControl(step);
            else
                m_model->IntervalSpinControl(step);
        });
        m_spins[kind] = spin;
    }

    static const char* const kDayNames[CSchedulerDialog::kDays] = {
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    for (int day = 0; day < CSchedulerDialog::kDays; ++day) {
        auto* box = new QCheckBox(kDayNames[day], this);
        box->setObjectName(QString::number(at.dayIds[day]));
        box->setGeometry(Dlu(at.dayPlaces[day]));
        // clicked fires for user clicks but not for setChecked in Refresh, so redraws never reach
        // the model. In the tray build a tick changes only the flag.
        connect(box, &QCheckBox::clicked, this, [this, day](bool ticked) {
            m_model->SetDay(static_cast<CSchedulerDialog::Day>(day), ticked);
            if (m_model->GetBuild() == Build::EditorPage)
                m_model->OnSetDirty();
        });
        m_days[day] = box;
    }

    auto button = [this](const char* text, QRect place) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(Dlu(place));
        // No button becomes the default when it gets focus, so Enter keeps going to the save
        // button made default below.
        b->setAutoDefault(false);
        return b;
    };
    if (build == Build::Tray) {
        m_save = button("Set Event", QRect(203, 137, 50, 14));
        m_cancel = button("Cancel", QRect(203, 162, 50, 14));
        // Cancel ends the tray dialog without touching the file.
        connect(m_cancel, &QPushButton::clicked, this, [this] { emit finished(kDialogCancel); });
    } else {
        m_save = button("Save Changes", QRect(280, 33, 71, 14));
        m_everyDay = button("Every Day", QRect(280, 94, 50, 14));
        m_clear = button("Clear", QRect(280, 119, 50, 14));
        connect(m_everyDay, &QPushButton::clicked, this, [this] { m_model->OnSetAll(); });
        connect(m_clear, &QPushButton::clicked, this, [this] { m_model->OnClearAll(); });
    }
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] { Save(); });

    // The callbacks are set before OnInitDialog, so reading the file redraws the controls and the
    // page's save button is hidden at once.
    m_model->onFieldsChanged = [this] { Refresh(); };
    m_model->onSaveButton = [this](bool shown) { ShowControl(m_save, shown); };
    m_model->OnInitDialog();
}

CSchedulerView::~CSchedulerView() {
    // Clearing the callbacks that capture this view means the model, destroyed with the members,
    // cannot call back into a view being torn down.
    m_model->onFieldsChanged = nullptr;
    m_model->onSaveButton = nullptr;
}

void CSchedulerView::ShowControl(QWidget* control, bool show) {
    // Enabled and visible always move together, so the save button is usable exactly when it is
    // shown.
    control->setEnabled(show);
    control->setVisible(show);
}

void CSchedulerView::Refresh() {
    // While this is set, the edits' textChanged handlers ignore these updates.
    m_refreshing = true;
    for (int edit = 0; edit < CSchedulerDialog::kEdits; ++edit) {
        const QString text = QString::fromStdString(m_model->Text(static_cast<Edit>(edit)));
        // Only differing texts are set, so an edit that already shows the model's text keeps its
        // cursor.
        if (m_edits[edit]->text() != text)
            m_edits[edit]->setText(text);
    }
    for (int day = 0; day < CSchedulerDialog::kDays; ++day)
        m_days[day]->setChecked(m_model->IsDayTicked(static_cast<CSchedulerDialog::Day>(day)));
    m_refreshing = false;
}

bool CSchedulerView::eventFilter(QObject* watched, QEvent* event) {
    // Only the six edits are watched; the loop finds which of them sent the event.
    for (int edit = 0; edit < CSchedulerDialog::kEdits; ++edit) {
        if (watched != m_edits[edit])
            continue;
        if (event->type() == QEvent::FocusIn) {
            m_model->OnSetFocus(static_cast<Edit>(edit));
        } else if (event->type() == QEvent::KeyPress) {
            // The arrow keys of an edit work its own time's up-down control.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                // edit / 2 is the kind, so the key takes the same path as a click on that up-down
                // control. Returning true keeps the edit from handling the key itself.
                emit m_spins[edit / 2]->delta(key == Qt::Key_Up ? 1 : -1);
                return true;
            }
        }
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CSchedulerView::Save() {
    const DialogBuild warnings =
        m_model->GetBuild() == Build::Tray ? DialogBuild::Tray : DialogBuild::Editor;
    // Warnings leave the form open for another try. The tray dialog ends with kDialogCancel after
    // a failed write and with kDialogOk after a save, while the editor page stays open in both
    // cases.
    switch (m_model->OnOK()) {
    case CSchedulerDialog::SaveResult::TimeWarning: {
        CTimeWarning warning(nullptr, warnings);
        runModal(warning);
        return;
    }
    case CSchedulerDialog::SaveResult::DayWarning: {
        CDayWarning warning(nullptr, warnings);
        runModal(warning);
        return;
    }
    case CSchedulerDialog::SaveResult::CreateFailed: {
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(m_messageCaption),
                        "Could not create the Schedule XML file!", QMessageBox::Ok);
        runModal(box);
        if (m_model->GetBuild() == Build::Tray)
            emit finished(kDialogCancel);
        return;
    }
    case CSchedulerDialog::SaveResult::Saved:
        if (m_model->GetBuild() == Build::Tray)
            emit finished(kDialogOk);
        return;
    }
}

CSchedulerWindow::CSchedulerWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Configure Task Scheduler");
    setObjectName("142");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new CSchedulerView(Build::Tray, this);
    layout->addWidget(m_view);
    // The view's size is fixed by its layout table, so the dialog takes the same fixed size.
    setFixedSize(m_view->size());
    // The view's finished result becomes exec()'s return value through done.
    connect(m_view, &CSchedulerView::finished, this, [this](int result) { done(result); });
}
