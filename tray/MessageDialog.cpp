/*
 * Builds a fixed-size modal dialog from a DialogTemplate. The constructor turns the template's
 * caption, icon, texts and buttons into child widgets, placing them in dialog units converted to
 * pixels, and each button ends the dialog with its own result. DoModal runs it through exec;
 * reject maps the close box and Esc to kDialogCancel. paintEvent draws the optional header bitmap
 * after the dialog's own painting.
 */
#include "tray/MessageDialog.h"

#include "tray/Picture.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

CMessageDialog::CMessageDialog(DialogTemplate dialogTemplate, QWidget* parent)
    : QDialog(parent), m_template(std::move(dialogTemplate)) {
    setWindowTitle(QString::fromStdString(m_template.caption));
    // A 200 x 100 unit template gives 300 x 162 pixels (200*3/2, and 100*13/8 = 162.5 truncated).
    setFixedSize(DluX(m_template.width), DluY(m_template.height));
    // The resource id becomes the object name as a number string; texts that carry an id are named
    // the same way.
    setObjectName(QString::number(m_template.resourceId));
    if (!m_template.icon.isNull()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(m_template.icon.pixmap(32, 32));
        icon->setGeometry(DluX(7), DluY(7), 32, 32);
    }
    for (const DialogText& text : m_template.texts) {
        auto* label = new QLabel(QString::fromStdString(text.text), this);
        label->setWordWrap(true);
        label->setAlignment((text.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        label->setGeometry(DluX(text.x), DluY(text.y), DluX(text.width), DluY(text.height));
        if (text.id >= 0)
            label->setObjectName(QString::number(text.id));
    }
    for (const DialogButton& spec : m_template.buttons) {
        auto* button = new QPushButton(QString::fromStdString(spec.text), this);
        button->setGeometry(DluX(spec.x), DluY(spec.y), DluX(spec.width), DluY(spec.height));
        // With auto-default on, a button that took the focus would become the default; this way
        // only the template's isDefault button is.
        button->setAutoDefault(false);
        button->setDefault(spec.isDefault);
        // Copied into the lambda by value, so each button ends the dialog with its own result.
        const int result = spec.result;
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        m_buttons.push_back(button);
    }
    // The default button has the focus, so Enter and Space both answer it.
    for (QPushButton* button : m_buttons)
        if (button->isDefault())
            button->setFocus();
}

CMessageDialog::~CMessageDialog() = default;

int CMessageDialog::DoModal() { return exec(); }

void CMessageDialog::reject() { done(kDialogCancel); }

QPushButton* CMessageDialog::Button(const std::string& text) const {
    const QString wanted = QString::fromStdString(text);
    for (QPushButton* button : m_buttons)
        if (button->text() == wanted)
            return button;
    return nullptr;
}

void CMessageDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // Zero means no header, so only the plain dialog is painted.
    if (m_template.headerBitmap == 0)
        return;
    QPainter dc(this);
    // Drawn after the base painting so the banner lies on the background. For a 300-pixel-wide
    // dialog, HeaderX gives 300/2 - 80 = 70.
    CPicture().DrawBitmap(dc, m_template.headerBitmap, CPicture::HeaderX(width()), 0);
}
