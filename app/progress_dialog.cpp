#include "app/progress_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialog_units.h"
#include "app/zorvane_app.h"

CProgressDlg::CProgressDlg(QWidget* parent, std::function<void()> onCancel)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_onCancel(std::move(onCancel)) {
    setObjectName(QStringLiteral("progress"));
    setWindowTitle(app::ApplicationCaption());
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    m_label = new QLabel(QStringLiteral("Reading the shapefile..."), this);
    m_label->setObjectName(QStringLiteral("phase"));
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("IDCANCEL"));
    m_cancel->setAutoDefault(false);
    m_cancel->setEnabled(static_cast<bool>(m_onCancel));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &CProgressDlg::reject);
    setMinimumWidth(CDialogUnits(font()).MapSize(180, 0).width());
}

void CProgressDlg::SetPercent(int percent) {
    if (!m_cancel->isEnabled() && m_onCancel) return;  // stopping; the label says so
    if (percent >= 100) {
        // Loading is done; the writing's own notices take over.
        m_label->setText(QStringLiteral("Writing the KML file..."));
        m_bar->setValue(0);
        return;
    }
    // A run of many layers reads each in turn before it writes any.
    m_label->setText(QStringLiteral("Reading the shapefile..."));
    m_bar->setValue(percent);
}

void CProgressDlg::SetWritePercent(int percent) {
    if (!m_cancel->isEnabled() && m_onCancel) return;  // stopping; the label says so
    if (!m_regionated) {
        m_label->setText(QStringLiteral("Writing the KML file..."));
    } else if (percent < 50) {
        m_label->setText(QStringLiteral("Placing the placemarks in tiles..."));
    } else if (percent < 100) {
        m_label->setText(QStringLiteral("Writing the tiles..."));
    } else {
        // Packing posts no notices of its own.
        m_label->setText(QStringLiteral("Packing the KMZ archive..."));
        m_bar->setRange(0, 0);
        return;
    }
    m_bar->setValue(percent);
}

void CProgressDlg::reject() {
    // The window closes once the run has stopped, not before.
    if (!m_onCancel || !m_cancel->isEnabled()) return;
    m_cancel->setEnabled(false);
    m_label->setText(QStringLiteral("Stopping..."));
    m_onCancel();
}
