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
    // Writing, in percent. A regionated archive first places its placemarks in tiles (the
    // first half), then writes the tiles, then packs them: the window names each phase.
    void SetWritePercent(int percent);
    void SetRegionated(bool regionated) { m_regionated = regionated; }
    void reject() override;

private:
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    std::function<void()> m_onCancel;
    bool m_regionated = false;
};
