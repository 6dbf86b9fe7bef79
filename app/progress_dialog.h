#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

// The progress window of a long export, fed by the shapefile's loading notices. It has
// nothing to cancel, so Esc and the window's close request leave it open.
class CProgressDlg final : public QDialog {
public:
    explicit CProgressDlg(QWidget* parent);

    void SetPercent(int percent);
    void reject() override {}

private:
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
};
