#pragma once

#include <QDialog>

// The About box: the icon, the program's name and version, one line about it, and "확인".
class CAboutDlg final : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
