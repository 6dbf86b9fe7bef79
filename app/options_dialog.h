#pragma once

#include <QDialog>
#include <string>

#include "app/run_options.h"
#include "export/source/table_fields.h"

class IMessageNotifier;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// The Options dialog: the command line's options in groups, over the fields of the current
// shapefile's table. It edits a copy of the options; OK hands them back only when they can
// run, and refuses them otherwise in the command line's words through the notifier.
class COptionsDlg final : public QDialog {
    Q_OBJECT

public:
    // projection names the input's projected coordinate system; empty when it has none.
    COptionsDlg(const app::RunOptions& options, const exporter::TableFields& table,
                const std::string& projection, IMessageNotifier& notifier, QWidget* parent);

    [[nodiscard]] const app::RunOptions& Options() const { return m_options; }

    void accept() override;
    // Puts every control back to the defaults for this input.
    void Reset();

private:
    void ShowOptions(const app::RunOptions& options);
    [[nodiscard]] app::RunOptions ReadOptions() const;
    void UpdateEnabled();
    void InsertPlaceholder(int index);

    const exporter::TableFields& m_table;
    const bool m_projected;
    IMessageNotifier& m_notifier;
    app::RunOptions m_options;

    QComboBox* m_geometry = nullptr;
    QComboBox* m_labelPoint = nullptr;
    QComboBox* m_altitude = nullptr;
    QCheckBox* m_extrude = nullptr;
    QComboBox* m_heightField = nullptr;
    QComboBox* m_colorBy = nullptr;
    QSpinBox* m_classes = nullptr;
    QComboBox* m_palette = nullptr;
    QLineEdit* m_color = nullptr;
    QComboBox* m_icon = nullptr;
    QLineEdit* m_labelScale = nullptr;
    QComboBox* m_description = nullptr;
    QLineEdit* m_template = nullptr;
    QComboBox* m_templateField = nullptr;
    QCheckBox* m_attributes = nullptr;
    QComboBox* m_timeField = nullptr;
    QComboBox* m_timeFrom = nullptr;
    QComboBox* m_timeTo = nullptr;
    QComboBox* m_folderBy = nullptr;
    QCheckBox* m_regionate = nullptr;
    QSpinBox* m_tileSize = nullptr;
    QComboBox* m_viewer = nullptr;
    QCheckBox* m_toWgs84 = nullptr;
};
