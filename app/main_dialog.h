#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/run_options.h"
#include "export/run_request.h"
#include "export/source/table_fields.h"

class CProgressDlg;
class IFileChooser;
class IMessageNotifier;
class QCheckBox;
class QComboBox;
class QLineEdit;

// The main dialog: the shapefile and KML paths with their browse buttons, the field list of
// the shapefile's table, "Use Label", OK and Close. It keeps no state beyond its controls;
// messages go through the notifier and file choices through the chooser, both non-owned.
class CZorvaneDlg final : public QDialog {
    Q_OBJECT

public:
    CZorvaneDlg(IMessageNotifier& notifier, IFileChooser& chooser, QWidget* parent = nullptr);

    // Runs the export from the controls' values and shows the message for how it ended.
    void OnOK();
    void OnShapeBrowse();
    void OnKmlBrowse();
    // Opens the Options dialog over the current shapefile's fields; its options hold for
    // every run until changed, and are kept nowhere once the program ends.
    void OnOptions();
    // Empties the field list and lists the fields of the table beside the shapefile path
    // once they are read, with nothing selected. The table is read on a worker thread:
    // telling its code page from its text can take a while on a large table.
    void RefreshFields();
    // True from a change of the shapefile path until its fields are listed.
    [[nodiscard]] bool ListingFields() const { return m_listingFields; }
    // Puts the shapefile's full path in the SHP File field and lists its fields, nothing
    // selected, as a choice through the browse button does: for a file named on the command
    // line or dropped onto the dialog.
    void OpenShapefile(const QString& path);
    // Puts a dropped folder's full path in the SHP File field: until the field is edited, the
    // folder is an input of many shapefiles, listed and converted as the command line does.
    void OpenFolder(const QString& path);
    void ShowAbout();

    void setVisible(bool visible) override;

    // How long an export runs before the progress window appears.
    void SetProgressDelay(std::chrono::milliseconds delay) { m_progressDelay = delay; }

Q_SIGNALS:
    // A loading-progress notice reached the dialog while an export runs.
    void LayerProgress(int percent);
    // The progress window appeared.
    void ProgressShown();
    // The fields of the current shapefile path are listed.
    void FieldsListed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ShowFocusedButtonAsDefault();
    [[nodiscard]] exporter::ExportReport RunExportWithProgress(exporter::ExportRequest request);
    void OnLayerProgress(int percent);
    void ShowListedFields();
    // Whether the shapefile path is read as the command line reads many inputs: a .zip, or
    // the folder dropped.
    [[nodiscard]] bool ListsLayers(const std::string& shapePath) const;
    void ShowCompleted(const exporter::ExportReport& report, const app::PreparedRun& prepared,
                       const std::optional<std::string>& wkt);

    IMessageNotifier& m_notifier;
    IFileChooser& m_chooser;
    QLineEdit* m_shpPath = nullptr;
    QComboBox* m_fields = nullptr;
    QCheckBox* m_useLabel = nullptr;
    QLineEdit* m_kmlPath = nullptr;
    CProgressDlg* m_progress = nullptr;  // only while an export runs
    bool m_running = false;
    // What the options need to know of the input: its table, and the projection its .prj
    // names (empty for longitude/latitude or none).
    struct ListedInput {
        exporter::TableFields table;
        std::string projection;
    };
    // Reads the table of the latest path; results of earlier paths are dropped unseen.
    QFutureWatcher<ListedInput>* m_fieldListing = nullptr;
    ListedInput m_input;
    // The folder last dropped, while the SHP File field still shows it; a folder typed there
    // is read as a shapefile, and refused as one.
    QString m_droppedFolder;
    app::RunOptions m_options;
    bool m_listingFields = false;
    std::chrono::milliseconds m_progressDelay{500};
};
