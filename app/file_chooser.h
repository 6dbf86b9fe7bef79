#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// What a browse button asks of the file chooser.
struct FileChoice {
    bool save = false;        // a file to create, with a prompt before overwriting
    QStringList nameFilters;  // "SHP Files (*.shp)", ...
    QString defaultSuffix;    // appended when the chosen name has no extension
};

// Lets the user pick a file. The program shows the desktop's file dialog; tests answer
// directly, since native dialogs cannot be driven without a screen.
class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // The full chosen path, or none when the user cancels.
    [[nodiscard]] virtual std::optional<QString> Choose(QWidget* parent,
                                                        const FileChoice& choice) = 0;
};

class CFileDialogChooser final : public IFileChooser {
public:
    [[nodiscard]] std::optional<QString> Choose(QWidget* parent, const FileChoice& choice) override;
};
