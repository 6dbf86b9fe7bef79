#include "app/file_chooser.h"

#include <QFileDialog>

std::optional<QString> CFileDialogChooser::Choose(QWidget* parent, const FileChoice& choice) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(choice.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A typed name need not exist: the export run reports a missing shapefile itself.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(choice.nameFilters);
    dialog.setDefaultSuffix(choice.defaultSuffix);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.front();
}
