#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress window of a long export, fed by the run's notices: the shapefile's loading,
// then the writing. Cancel, Esc and the window's close request all ask the run to stop; the
// window stays until the run has stopped.
class CProgressDlg final : public QDialog {
public:
    CProgressDlg(QWidget* parent, std::function<void()> onCancel = {});

    // Loading, in percent; 100 ends it.
    void SetPercent(int percent);
    void SetWritePercent(int percent);
    void reject() override;

private:
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    std::function<void()> m_onCancel;
};
